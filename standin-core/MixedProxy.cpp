#include "MixedProxy.h"

#include "CoreConfig.h"
#include "CoreLog.h"
#include "HttpHead.h"

#include <QDateTime>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QUrl>
#include <QUuid>
#include <QtEndian>

namespace {
constexpr int dialTimeoutMs = 10000;
const QByteArray badGateway = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const QByteArray badRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
} // namespace

ProxySession::ProxySession(QTcpSocket* client, MixedProxy* owner)
    : QObject(owner), m_owner(owner), m_client(client) {
    id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    startMs = QDateTime::currentMSecsSinceEpoch();
    client->setParent(this);
    m_dialTimer.setSingleShot(true);
    connect(&m_dialTimer, &QTimer::timeout, this, &ProxySession::onUpstreamFailed);
    connect(client, &QTcpSocket::readyRead, this, &ProxySession::onClientData);
    connect(client, &QTcpSocket::disconnected, this, [this]() {
        forwardClient();
        if (m_upstream)
            m_upstream->disconnectFromHost();
        maybeFinish();
    });
}

void ProxySession::close() {
    m_client->abort();
    if (m_upstream)
        m_upstream->abort();
    maybeFinish();
}

void ProxySession::onClientData() {
    if (m_stage == Stage::relay) {
        forwardClient();
        return;
    }
    m_buffer += m_client->readAll();
    if (m_stage == Stage::detect && !m_buffer.isEmpty()) {
        m_socks = quint8(m_buffer.at(0)) == 0x05;
        m_stage = m_socks ? Stage::socksGreeting : Stage::httpHead;
    }
    if (m_stage == Stage::socksGreeting)
        handleSocksGreeting();
    if (m_stage == Stage::socksRequest)
        handleSocksRequest();
    if (m_stage == Stage::httpHead)
        handleHttpHead();
}

void ProxySession::handleSocksGreeting() {
    if (m_buffer.size() < 2 || m_buffer.size() < 2 + quint8(m_buffer.at(1)))
        return;
    const QByteArray methods = m_buffer.mid(2, quint8(m_buffer.at(1)));
    m_buffer.remove(0, 2 + methods.size());
    if (!methods.contains('\0')) {
        m_client->write(QByteArray("\x05\xff", 2));
        m_client->disconnectFromHost();
        m_stage = Stage::closed;
        return;
    }
    m_client->write(QByteArray("\x05\x00", 2));
    m_stage = Stage::socksRequest;
}

void ProxySession::handleSocksRequest() {
    if (m_buffer.size() < 5)
        return;
    const auto* b = reinterpret_cast<const uchar*>(m_buffer.constData());
    const int atyp = b[3];
    int addrLen = 0;
    if (atyp == 0x01)
        addrLen = 4;
    else if (atyp == 0x04)
        addrLen = 16;
    else if (atyp == 0x03)
        addrLen = 1 + b[4];
    const int need = 4 + addrLen + 2;
    if (addrLen == 0 || b[0] != 0x05 || b[1] != 0x01) {
        // Only CONNECT: UDP ASSOCIATE and BIND are not offered.
        m_client->write(QByteArray("\x05\x07\x00\x01\x00\x00\x00\x00\x00\x00", 10));
        m_client->disconnectFromHost();
        m_stage = Stage::closed;
        return;
    }
    if (m_buffer.size() < need)
        return;
    QString target;
    if (atyp == 0x01)
        target = QHostAddress(qFromBigEndian<quint32>(b + 4)).toString();
    else if (atyp == 0x04)
        target = QHostAddress(reinterpret_cast<const quint8*>(b + 4)).toString();
    else
        target = QString::fromUtf8(m_buffer.mid(5, b[4]));
    const quint16 targetPort = qFromBigEndian<quint16>(b + 4 + addrLen);
    m_buffer.remove(0, need);
    type = QStringLiteral("Socks5");
    dial(target, targetPort);
}

void ProxySession::handleHttpHead() {
    bool bad = false;
    const auto head = parseHttpHead(m_buffer, &bad);
    if (bad) {
        m_client->write(badRequest);
        m_client->disconnectFromHost();
        m_stage = Stage::closed;
        return;
    }
    if (!head)
        return;
    const QByteArray rest = m_buffer.mid(head->size);
    m_buffer.clear();
    if (head->method.compare("CONNECT", Qt::CaseInsensitive) == 0) {
        QString h;
        int p = 0;
        if (!parseHostPort(QString::fromUtf8(head->target), &h, &p)) {
            m_client->write(badRequest);
            m_client->disconnectFromHost();
            m_stage = Stage::closed;
            return;
        }
        type = QStringLiteral("HTTPConnect");
        m_sendOnConnect = rest;
        dial(h, quint16(p));
        return;
    }
    const QUrl url(QString::fromUtf8(head->target));
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty()) {
        m_client->write(badRequest);
        m_client->disconnectFromHost();
        m_stage = Stage::closed;
        return;
    }
    // Origin-form request line; hop-by-hop and proxy headers stay here. One request per connection.
    QByteArray forward = head->method + ' ' + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    if (url.path().isEmpty())
        forward = head->method + " /" +
                  (url.hasQuery() ? "?" + url.query(QUrl::FullyEncoded).toUtf8() : QByteArray());
    forward += ' ' + head->version + "\r\n";
    for (const auto& [name, value] : head->headers) {
        const QByteArray lower = name.toLower();
        if (lower.startsWith("proxy-") || lower == "connection" || lower == "keep-alive")
            continue;
        forward += name + ": " + value + "\r\n";
    }
    forward += "Connection: close\r\n\r\n" + rest;
    type = QStringLiteral("HTTP");
    m_sendOnConnect = forward;
    dial(url.host(), quint16(url.port(80)));
}

void ProxySession::dial(const QString& targetHost, quint16 targetPort) {
    host = targetHost;
    port = targetPort;
    m_stage = Stage::connecting;
    m_upstream = new QTcpSocket(this);
    m_upstream->setProxy(QNetworkProxy::NoProxy);
    connect(m_upstream, &QTcpSocket::connected, this, &ProxySession::onUpstreamConnected);
    connect(m_upstream, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (m_stage == Stage::connecting)
            onUpstreamFailed();
    });
    connect(m_upstream, &QTcpSocket::readyRead, this, &ProxySession::forwardUpstream);
    connect(m_upstream, &QTcpSocket::disconnected, this, [this]() {
        forwardUpstream();
        m_client->disconnectFromHost();
        maybeFinish();
    });
    CoreLog::debug(QStringLiteral("[TCP] %1 --> %2:%3 using DIRECT").arg(type, host).arg(port));
    m_dialTimer.start(dialTimeoutMs);
    m_upstream->connectToHost(targetHost, targetPort);
}

void ProxySession::onUpstreamConnected() {
    m_dialTimer.stop();
    m_stage = Stage::relay;
    if (m_socks) {
        m_client->write(QByteArray("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    } else if (type == QLatin1String("HTTPConnect")) {
        m_client->write("HTTP/1.1 200 Connection established\r\n\r\n");
    }
    if (!m_sendOnConnect.isEmpty()) {
        upload += m_sendOnConnect.size();
        m_owner->addTraffic(m_sendOnConnect.size(), 0);
        m_upstream->write(m_sendOnConnect);
        m_sendOnConnect.clear();
    }
    if (!m_buffer.isEmpty()) {
        upload += m_buffer.size();
        m_owner->addTraffic(m_buffer.size(), 0);
        m_upstream->write(m_buffer);
        m_buffer.clear();
    }
    forwardClient();
}

void ProxySession::onUpstreamFailed() {
    if (m_stage != Stage::connecting)
        return;
    m_dialTimer.stop();
    m_stage = Stage::closed;
    CoreLog::warning(QStringLiteral("[TCP] dial DIRECT %1:%2 error: %3")
                         .arg(host)
                         .arg(port)
                         .arg(m_upstream ? m_upstream->errorString() : QStringLiteral("timeout")));
    if (m_socks)
        m_client->write(QByteArray("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    else
        m_client->write(badGateway);
    m_client->disconnectFromHost();
    if (m_upstream)
        m_upstream->abort();
    maybeFinish();
}

void ProxySession::forwardClient() {
    if (m_stage != Stage::relay || !m_upstream)
        return;
    const QByteArray data = m_client->readAll();
    if (data.isEmpty())
        return;
    upload += data.size();
    m_owner->addTraffic(data.size(), 0);
    m_upstream->write(data);
}

void ProxySession::forwardUpstream() {
    if (!m_upstream)
        return;
    const QByteArray data = m_upstream->readAll();
    if (data.isEmpty())
        return;
    download += data.size();
    m_owner->addTraffic(0, data.size());
    m_client->write(data);
}

void ProxySession::maybeFinish() {
    const bool clientGone = m_client->state() == QAbstractSocket::UnconnectedState;
    const bool upstreamGone = !m_upstream || m_upstream->state() == QAbstractSocket::UnconnectedState;
    if (clientGone && (upstreamGone || m_stage != Stage::relay)) {
        if (m_upstream)
            m_upstream->abort();
        m_stage = Stage::closed;
        m_owner->forget(this);
        deleteLater();
    }
}

MixedProxy::MixedProxy(QObject* parent) : QObject(parent) {
    connect(&m_server, &QTcpServer::newConnection, this, [this]() {
        while (QTcpSocket* socket = m_server.nextPendingConnection())
            m_sessions.append(new ProxySession(socket, this));
    });
}

bool MixedProxy::listen(int port, QString* error) {
    if (m_server.listen(QHostAddress::LocalHost, quint16(port)))
        return true;
    *error = m_server.errorString();
    return false;
}

void MixedProxy::close() {
    m_server.close();
    closeAll();
}

nlohmann::ordered_json MixedProxy::connectionsJson() const {
    auto list = nlohmann::ordered_json::array();
    for (const auto& s : m_sessions) {
        if (!s || s->host.isEmpty())
            continue;
        nlohmann::ordered_json entry;
        entry["id"] = s->id.toStdString();
        entry["metadata"] = {{"network", "tcp"},
                             {"type", s->type.toStdString()},
                             {"host", s->host.toStdString()},
                             {"destinationPort", std::to_string(s->port)}};
        entry["upload"] = s->upload;
        entry["download"] = s->download;
        entry["start"] =
            QDateTime::fromMSecsSinceEpoch(s->startMs, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
        entry["chains"] = nlohmann::ordered_json::array({"DIRECT"});
        entry["rule"] = "Match";
        entry["rulePayload"] = "";
        list.push_back(entry);
    }
    return {{"downloadTotal", m_downloadTotal},
            {"uploadTotal", m_uploadTotal},
            {"connections", list},
            {"memory", 0}};
}

void MixedProxy::closeAll() {
    const auto sessions = m_sessions;
    for (const auto& s : sessions) {
        if (s)
            s->close();
    }
}

bool MixedProxy::closeOne(const QString& id) {
    for (const auto& s : m_sessions) {
        if (s && s->id == id) {
            s->close();
            return true;
        }
    }
    return false;
}
