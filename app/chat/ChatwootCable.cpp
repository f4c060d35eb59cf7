#include "chat/ChatwootCable.h"

#include "base/AppLog.h"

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
    m_origin = base.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                             QUrl::RemoveUserInfo | QUrl::StripTrailingSlash)
                   .toString();
    m_identifier = identifierFor(m_token);
    m_stale = new QTimer(this);
    m_stale->setSingleShot(true);
    connect(m_stale, &QTimer::timeout, this, [this]() {
        logLine(QStringLiteral("⚠️ 实时连接无响应，重新连接"));
        if (m_socket)
            m_socket->abort();
    });
    m_presence = new QTimer(this);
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
    url.setScheme(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
                      ? QStringLiteral("wss")
                      : QStringLiteral("ws"));
    QString path = url.path();
    while (path.endsWith('/'))
        path.chop(1);
    url.setPath(path + QStringLiteral("/cable"));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QString ChatwootCable::identifierFor(const QString& token) {
    return QString::fromStdString(
        Json({{"channel", "RoomChannel"}, {"pubsub_token", token.toStdString()}}).dump());
}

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

void ChatwootCable::send(const Json& frame) {
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->sendTextMessage(QString::fromStdString(frame.dump()));
}

void ChatwootCable::onText(const QString& text) {
    m_stale->start(m_timings.staleMs);
    const std::optional<Json> frame = json::parse(text);
    if (!frame || !frame->is_object())
        return;
    const std::string type = frame->value("type", std::string());
    if (type == "welcome") {
        send({{"command", "subscribe"}, {"identifier", m_identifier.toStdString()}});
        m_confirm->start(m_timings.subscribeTimeoutMs);
        return;
    }
    if (type == "ping")
        return;
    if (type == "confirm_subscription") {
        if (frame->value("identifier", std::string()) != m_identifier.toStdString())
            return;
        m_subscribed = true;
        m_attempt = 0;
        m_confirm->stop();
        m_presence->start(m_timings.presenceMs);
        logLine(QStringLiteral("✅ 实时连接已订阅"));
        if (onSubscribed)
            onSubscribed();
        return;
    }
    if (type == "reject_subscription") {
        logLine(QStringLiteral("⚠️ 实时连接订阅被拒绝"));
        return;
    }
    if (type == "disconnect") {
        const bool again = frame->value("reconnect", true);
        logLine(QStringLiteral("实时连接被服务器断开, reconnect=%1")
                    .arg(again ? QStringLiteral("true") : QStringLiteral("false")));
        if (!again)
            m_running = false;
        if (m_socket)
            m_socket->abort();
        return;
    }
    const auto message = frame->find("message");
    if (frame->value("identifier", std::string()) != m_identifier.toStdString() || message == frame->end() ||
        !message->is_object())
        return;
    const std::string event = message->value("event", std::string());
    const auto data = message->find("data");
    if (!event.empty() && onEvent)
        onEvent(QString::fromStdString(event), data != message->end() ? *data : Json::object());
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

void ChatwootCable::scheduleReconnect() {
    qint64 wait = m_timings.reconnectFirstMs;
    for (int i = 0; i < m_attempt && wait < m_timings.reconnectMaxMs; ++i)
        wait *= 2;
    wait = qMin<qint64>(wait, m_timings.reconnectMaxMs);
    ++m_attempt;
    logLine(QStringLiteral("🔄 实时连接断开，%1 ms 后重连（第 %2 次）").arg(wait).arg(m_attempt));
    m_retry->start(int(wait));
}
