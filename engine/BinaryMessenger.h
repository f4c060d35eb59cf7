#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>

// Byte transport between the host and App. Both sides talk only in encoded messages; a message
// that reaches a channel without a handler is answered with an empty reply.
class BinaryMessenger {
public:
    using Reply = std::function<void(const QByteArray& reply)>;
    using Handler = std::function<void(const QByteArray& message, Reply reply)>;

    virtual ~BinaryMessenger() = default;
    virtual void send(const QString& channel, const QByteArray& message, Reply reply) = 0;
    virtual void setMessageHandler(const QString& channel, Handler handler) = 0;
};

// The engine: two messenger endpoints wired to each other. Delivery is queued on the event loop,
// so a send never re-enters the receiver, and every message and reply is copied across.
class Engine {
public:
    Engine();
    ~Engine();
    BinaryMessenger* hostMessenger();
    BinaryMessenger* appMessenger();

private:
    class Endpoint;
    std::unique_ptr<Endpoint> m_host;
    std::unique_ptr<Endpoint> m_app;
};
