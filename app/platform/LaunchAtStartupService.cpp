/*
 * Asks the host over a method channel whether launch at login is on, and switches it. Both
 * operations are coroutines that share m_cache through store, which also announces each write. A
 * query returns the cached value when there is one; otherwise the channel's reply races a clock
 * timer and whichever comes second is ignored. A switch has no such limit and does not consult the
 * cache first.
 */
#include "platform/LaunchAtStartupService.h"

#include "base/AppLog.h"
#include "base/Clock.h"
#include "platform/AppEngine.h"

#include <MethodChannel.h>

#include <QCoroSignal>

#include <stdexcept>

namespace {
// The first of the channel's answer and the query limit.
class QueryRace : public QObject {
    Q_OBJECT
public:
    void answer(const MethodResponse& response) {
        if (m_done)
            return;
        // The state is filled in before the signal, since a direct connection runs its receiver
        // inside the emit and isEnabled reads these fields as soon as it resumes.
        m_done = true;
        m_response = response;
        emit finished();
    }
    void expire() {
        if (m_done)
            return;
        m_done = true;
        m_timedOut = true;
        emit finished();
    }
    bool done() const { return m_done; }
    bool timedOut() const { return m_timedOut; }
    const MethodResponse& response() const { return m_response; }

signals:
    void finished();

private:
    bool m_done = false;
    bool m_timedOut = false;
    MethodResponse m_response;
};

// The message is preferred and the code is the fallback: an errorCode of "E1" with an empty
// errorMessage gives "E1".
QString failureText(const MethodResponse& response) {
    if (response.kind == MethodResponse::Kind::notImplemented)
        return QStringLiteral("login item not available");
    return response.errorMessage.isEmpty() ? response.errorCode : response.errorMessage;
}
} // namespace

LaunchAtStartupService::LaunchAtStartupService(Clock& clock, BinaryMessenger* messenger, QObject* parent)
    : QObject(parent), m_clock(clock), m_messenger(messenger) {}

BinaryMessenger* LaunchAtStartupService::messenger() const {
    return m_messenger ? m_messenger : AppEngine::messenger();
}

// Emits even when the value equals the old one, so a listener cannot take the signal as proof of a
// change.
void LaunchAtStartupService::store(std::optional<bool> value) {
    m_cache = value;
    emit changed();
}

QCoro::Task<bool> LaunchAtStartupService::isEnabled() {
    // An empty cache means "not known", which differs from a cached false: that one is answered
    // here without asking the host.
    if (m_cache)
        co_return bool(*m_cache);
    QString error;
    try {
        BinaryMessenger* channelMessenger = messenger();
        if (!channelMessenger)
            throw std::runtime_error("no engine");
        // Shared, because the channel's reply may arrive after the limit, when this coroutine has
        // already returned; the callback's copy keeps the object alive for it.
        auto race = std::make_shared<QueryRace>();
        const std::unique_ptr<ClockTimer> limit =
            m_clock.startTimer(kQueryLimitMs, [race] { race->expire(); });
        MethodChannel(channelMessenger, kChannel)
            .invokeMethod(QStringLiteral("launchAtStartupIsEnabled"), {},
                          [race](const MethodResponse& response) { race->answer(response); });
        // A reply delivered during invokeMethod has already emitted finished, and expire would not
        // emit it again, so waiting now would never end.
        if (!race->done())
            co_await qCoro(race.get(), &QueryRace::finished);
        if (race->timedOut()) {
            // Slow is not "off": the next query asks again.
            appLog(
                QStringLiteral("[LaunchAtStartupService] 查询超时（%1ms），按未开启处理").arg(kQueryLimitMs));
            co_return false;
        }
        const MethodResponse response = race->response();
        if (!response.isSuccess())
            throw std::runtime_error(failureText(response).toStdString());
        // The type is checked first because toBool converts other types too: the string "no" would
        // count as true.
        if (response.result.metaType().id() != QMetaType::Bool)
            throw std::runtime_error("no answer");
        const bool enabled = response.result.toBool();
        store(enabled);
        co_return enabled;
    } catch (const std::exception& e) {
        error = errorText(e);
    }
    appLog(QStringLiteral("[LaunchAtStartupService] 查询失败: ") + error);
    store(false);
    co_return false;
}

QCoro::Task<> LaunchAtStartupService::setEnabled(bool enabled) {
    QString error;
    try {
        BinaryMessenger* channelMessenger = messenger();
        if (!channelMessenger)
            throw std::runtime_error("no engine");
        const MethodChannel channel(channelMessenger, kChannel);
        const QString method = QStringLiteral("launchAtStartupSetEnabled");
        QVariantMap args;
        args.insert(QStringLiteral("setEnabledValue"), enabled);
        QCoro::Task<MethodResponse> call = channel.invokeMethod(method, args);
        const MethodResponse response = co_await std::move(call);
        if (!response.isSuccess())
            throw std::runtime_error(failureText(response).toStdString());
        // The requested value is cached once the host reports success, without reading the state
        // back.
        store(enabled);
        co_return;
    } catch (const std::exception& e) {
        error = errorText(e);
    }
    appLog(QStringLiteral("[LaunchAtStartupService] 切换失败: ") + error);
    // After a failure the host's real state is unknown, so the cache is emptied and the next
    // isEnabled asks again.
    store(std::nullopt);
    throw std::runtime_error(error.toStdString());
}

#include "LaunchAtStartupService.moc"
