#include "BinaryMessenger.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

class Engine::Endpoint : public BinaryMessenger {
public:
    Endpoint* peer = nullptr;
    QHash<QString, Handler> handlers;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    ~Endpoint() override { *alive = false; }

    void send(const QString& channel, const QByteArray& message, Reply reply) override {
        const QByteArray copy(message.constData(), message.size());
        Endpoint* target = peer;
        std::weak_ptr<bool> targetAlive = target->alive;
        std::weak_ptr<bool> selfAlive = alive;
        QTimer::singleShot(0, QCoreApplication::instance(), [=]() {
            auto deliverReply = [=](const QByteArray& answer) {
                if (!reply)
                    return;
                const QByteArray answerCopy(answer.constData(), answer.size());
                QTimer::singleShot(0, QCoreApplication::instance(), [=]() {
                    if (!selfAlive.expired())
                        reply(answerCopy);
                });
            };
            if (targetAlive.expired()) {
                deliverReply({});
                return;
            }
            // A copy: the handler may replace or remove itself (or others) while it runs.
            const Handler handler = target->handlers.value(channel);
            if (!handler) {
                deliverReply({});
                return;
            }
            handler(copy, deliverReply);
        });
    }

    void setMessageHandler(const QString& channel, Handler handler) override {
        if (handler)
            handlers.insert(channel, std::move(handler));
        else
            handlers.remove(channel);
    }
};

Engine::Engine() : m_host(std::make_unique<Endpoint>()), m_app(std::make_unique<Endpoint>()) {
    m_host->peer = m_app.get();
    m_app->peer = m_host.get();
}

Engine::~Engine() = default;

BinaryMessenger* Engine::hostMessenger() {
    return m_host.get();
}
BinaryMessenger* Engine::appMessenger() {
    return m_app.get();
}
