/*
 * Keeps one WebSocket subscribed to a contact's channel and turns its frames into callbacks.
 * start() calls open(), which replaces the socket; onText() then answers the welcome with a
 * subscribe, reports the confirmation and passes events on. A lost socket leads through onClosed()
 * to scheduleReconnect(), whose timer calls open() again. m_running decides whether a lost link is
 * retried, and it must be cleared before a socket is dropped for good.
 */
#include "chat/ChatwootCable.h"

#include "base/AppLog.h"
#include "chat/ChatwootTypes.h"

#include <QNetworkProxy>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

namespace {
void logLine(const QString& line) {
    appLog(QStringLiteral("[ChatwootClient] ") + line);
}
} // namespace

ChatwootCable::ChatwootCable(const QString& baseUrl, QString pubsubToken, ChatwootCableTimings timings,
                             QObject* parent)
    : QObject(parent), m_url(cableUrl(baseUrl)), m_token(std::move(pubsubToken)), m_timings(timings) {
    const QUrl base(baseUrl);
    // The handshake's Origin is scheme, host and port only: a base ending in host:8443/app/ leaves
    // host:8443 after its scheme.
    m_origin = base.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                             QUrl::RemoveUserInfo | QUrl::StripTrailingSlash)
                   .toString();
    m_identifier = identifierFor(m_token);
    m_stale = new QTimer(this);
    m_stale->setSingleShot(true);
    // This handler only aborts the socket; the retry is scheduled by onClosed(), which the
    // socket's signals call.
    connect(m_stale, &QTimer::timeout, this, [this]() {
        logLine(QStringLiteral("⚠️ 实时连接无响应，重新连接"));
        if (m_socket)
            m_socket->abort();
    });
    m_presence = new QTimer(this);
    // The data member is a JSON text inside the JSON frame, hence the inner dump().
    connect(m_presence, &QTimer::timeout, this, [this]() {
        send({{"command", "message"},
              {"identifier", m_identifier.toStdString()},
              {"data", Json({{"action", "update_presence"}}).dump()}});
    });
    m_retry = new QTimer(this);
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, [this]() { open(); });
    m_confirm = new QTimer(this);
    m_confirm->setSingleShot(true);
    // The socket stays open here; the owner may answer with resubscribeWith(), which replaces it.
    connect(m_confirm, &QTimer::timeout, this, [this]() {
        logLine(QStringLiteral("⚠️ 实时连接订阅未确认"));
        if (onSubscribeTimeout)
            onSubscribeTimeout();
    });
}

ChatwootCable::~ChatwootCable() {
    stop();
}

QUrl ChatwootCable::cableUrl(const QString& baseUrl) {
    QUrl url(baseUrl);
    // Only https, in any letter case, maps to wss; any other scheme becomes ws.
    url.setScheme(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
                      ? QStringLiteral("wss")
                      : QStringLiteral("ws"));
    // A base path of "/app//" is cut to "/app" and gives "/app/cable"; an empty one gives
    // "/cable".
    QString path = url.path();
    while (path.endsWith('/'))
        path.chop(1);
    url.setPath(path + QStringLiteral("/cable"));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

// onText() compares the identifier of incoming frames with this text character by character, so a
// change of key order or spacing here stops confirmations and events from matching.
QString ChatwootCable::identifierFor(const QString& token) {
    return QString::fromStdString(
        Json({{"channel", "RoomChannel"}, {"pubsub_token", token.toStdString()}}).dump());
}

// When stopped, this only stores the token for the next start(). A pending retry is cancelled
// first, or it would fire later and replace the socket opened here.
void ChatwootCable::resubscribeWith(const QString& token) {
    m_token = token;
    m_identifier = identifierFor(token);
    if (m_running) {
        m_retry->stop();
        open();
    }
}

void ChatwootCable::start() {
    if (m_running)
        return;
    m_running = true;
    m_attempt = 0;
    open();
}

void ChatwootCable::stop() {
    m_running = false;
    m_subscribed = false;
    m_stale->stop();
    m_presence->stop();
    m_retry->stop();
    m_confirm->stop();
    // The signals are cut before abort(), so dropping the socket can't reach onClosed().
    // deleteLater() is needed because stop() may be called from a callback that this very socket
    // is delivering.
    if (m_socket) {
        QWebSocket* socket = m_socket;
        m_socket = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

void ChatwootCable::open() {
    if (!m_running)
        return;
    // Without the disconnect, closing the old socket would run onClosed() and schedule a reconnect
    // over the new one.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
    m_subscribed = false;
    // The server refuses an upgrade from an origin other than its own.
    m_socket = new QWebSocket(m_origin, QWebSocketProtocol::VersionLatest, this);
    m_socket->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    connect(m_socket, &QWebSocket::textMessageReceived, this, &ChatwootCable::onText);
    connect(m_socket, &QWebSocket::disconnected, this, &ChatwootCable::onClosed);
    // A refused or failed handshake ends without a disconnected signal.
    connect(m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, [this]() {
        // An error on a socket that is still up is left to the disconnected signal. If both
        // signals arrive for one failure, onClosed() counts it once.
        if (m_socket && m_socket->state() == QAbstractSocket::UnconnectedState)
            onClosed();
    });
    QWebSocketHandshakeOptions options;
    options.setSubprotocols(
        {QStringLiteral("actioncable-v1-json"), QStringLiteral("actioncable-unsupported")});
    // A handshake that never completes is a dead link as well.
    m_stale->start(m_timings.staleMs);
    m_socket->open(QNetworkRequest(m_url), options);
}

// A frame for a socket that isn't connected is dropped, not queued; the subscribe is sent anew
// after each welcome.
void ChatwootCable::send(const Json& frame) {
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->sendTextMessage(QString::fromStdString(frame.dump()));
}

std::optional<ChatwootCableFrame> ChatwootCable::readFrame(const QString& text, QString& why) {
    const std::optional<Json> doc = json::parse(text);
    if (!doc || !doc->is_object()) {
        why = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    try {
        ChatwootCableFrame frame;
        frame.type = jsonread::optText(*doc, "type").value_or(QString());
        frame.identifier = jsonread::optText(*doc, "identifier").value_or(QString());
        // A disconnect that doesn't say otherwise allows reconnecting.
        if (frame.type == QLatin1String("disconnect"))
            frame.reconnect = chatwootFlag(*doc, "reconnect", true);
        // A ping carries a number as its message; only channel messages carry an event.
        if (frame.type.isEmpty()) {
            if (const Json* message = jsonread::member(*doc, "message")) {
                if (!message->is_object())
                    throw JsonFormatError("\"message\" is not an object");
                frame.event = jsonread::optText(*message, "event").value_or(QString());
                if (const Json* data = jsonread::member(*message, "data"))
                    frame.data = *data;
            }
        }
        return frame;
    } catch (const JsonFormatError& e) {
        why = QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

void ChatwootCable::onText(const QString& text) {
    // Restarted before the text is read, so even an unreadable frame counts as a sign of life.
    m_stale->start(m_timings.staleMs);
    QString why;
    const std::optional<ChatwootCableFrame> frame = readFrame(text, why);
    if (!frame) {
        logLine(QStringLiteral("⚠️ 实时连接收到无法识别的帧，已跳过: ") + why);
        return;
    }
    if (frame->type == QLatin1String("welcome")) {
        send({{"command", "subscribe"}, {"identifier", m_identifier.toStdString()}});
        m_confirm->start(m_timings.subscribeTimeoutMs);
        return;
    }
    if (frame->type == QLatin1String("ping"))
        return;
    if (frame->type == QLatin1String("confirm_subscription")) {
        if (frame->identifier != m_identifier)
            return;
        m_subscribed = true;
        // The back-off resets on a confirmed subscription, not on a mere connection, so a server
        // that accepts sockets but confirms nothing is retried ever more slowly.
        m_attempt = 0;
        m_confirm->stop();
        m_presence->start(m_timings.presenceMs);
        logLine(QStringLiteral("✅ 实时连接已订阅"));
        if (onSubscribed)
            onSubscribed();
        return;
    }
    // m_confirm keeps running after a rejection, so onSubscribeTimeout still follows if the socket
    // stays up.
    if (frame->type == QLatin1String("reject_subscription")) {
        logLine(QStringLiteral("⚠️ 实时连接订阅被拒绝"));
        return;
    }
    if (frame->type == QLatin1String("disconnect")) {
        logLine(QStringLiteral("实时连接被服务器断开, reconnect=%1")
                    .arg(frame->reconnect ? QStringLiteral("true") : QStringLiteral("false")));
        // Cleared before abort(), because onClosed() reads m_running to decide whether to
        // reconnect.
        if (!frame->reconnect)
            m_running = false;
        if (m_socket)
            m_socket->abort();
        return;
    }
    if (!frame->type.isEmpty() || frame->identifier != m_identifier || frame->event.isEmpty() || !onEvent)
        return;
    // What the event does with its data is the client's; nothing it raises may leave this slot.
    try {
        onEvent(frame->event, frame->data);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("⚠️ 实时事件处理失败，已跳过: ") +
                QString::fromUtf8(e.what()));
    }
}

void ChatwootCable::onClosed() {
    if (m_retry->isActive())
        return; // already counted for this socket
    m_subscribed = false;
    m_stale->stop();
    m_presence->stop();
    m_confirm->stop();
    if (m_running)
        scheduleReconnect();
}

// With the default timings the waits are 1000, 2000, 4000, 8000 and 16000 ms; the sixth doubles to
// 32000 and is cut to 30000, as are later ones. The loop ends once the limit is reached, so a
// large m_attempt can't overflow the wait.
void ChatwootCable::scheduleReconnect() {
    qint64 wait = m_timings.reconnectFirstMs;
    for (int i = 0; i < m_attempt && wait < m_timings.reconnectMaxMs; ++i)
        wait *= 2;
    wait = qMin<qint64>(wait, m_timings.reconnectMaxMs);
    ++m_attempt;
    logLine(QStringLiteral("🔄 实时连接断开，%1 ms 后重连（第 %2 次）").arg(wait).arg(m_attempt));
    m_retry->start(int(wait));
}
