/*
 * Accepts local connections, tells SOCKS5 from HTTP by the first byte, dials the requested target
 * and relays bytes both ways. TcpStream signals drive a session through m_stage, and client bytes
 * collect in m_buffer until the dial has succeeded. A long queue on one side pauses reading on the
 * other until it drains. Sessions end in maybeFinish, which takes them off the owner's list and
 * schedules their deletion. MixedProxy holds the sessions and the traffic totals and reports both
 * as JSON.
 */
#include "MixedProxy.h"

#include "CoreConfig.h"
#include "CoreLog.h"
#include "HttpHead.h"

#include <QDateTime>
#include <QHostAddress>
#include <QUrl>
#include <QUuid>
#include <QtEndian>

namespace {
constexpr int dialTimeoutMs = 10000;
// A threshold rather than a hard cap: it is compared after data has been queued, so a queue can
// pass it by the size of the last read.
constexpr qint64 maxQueuedBytes = 1024 * 1024;
const QByteArray badGateway = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const QByteArray badRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
} // namespace

ProxySession::ProxySession(qintptr clientFd, MixedProxy* owner)
    : QObject(owner), m_owner(owner), m_client(new TcpStream(this)) {
    id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    startMs = QDateTime::currentMSecsSinceEpoch();
    m_dialTimer.setSingleShot(true);
    // A dial that times out takes the same path as one that fails.
    connect(&m_dialTimer, &QTimer::timeout, this, &ProxySession::onUpstreamFailed);
    // Until the client has said where to go; also bounds a refused session that is not read.
    m_headTimer.setSingleShot(true);
    m_headTimer.setInterval(owner->headTimeoutMs());
    connect(&m_headTimer, &QTimer::timeout, this, &ProxySession::close);
    m_headTimer.start();
    connect(m_client, &TcpStream::readyRead, this, &ProxySession::onClientData);
    connect(m_client, &TcpStream::peerClosed, this, &ProxySession::onClientEnd);
    connect(m_client, &TcpStream::failed, this, &ProxySession::close);
    // The client has taken what was queued for it, so the upstream may be read again. There is no
    // upstream yet when an early reply, such as the SOCKS greeting, drains.
    connect(m_client, &TcpStream::drained, this, [this]() {
        if (m_upstream)
            m_upstream->setReading(true);
        maybeFinish();
    });
    // Comes last, so the handlers are connected before the stream has a descriptor to report on.
    m_client->adopt(clientFd);
}

qint64 ProxySession::heldBytes() const {
    return m_buffer.size() + m_sendOnConnect.size() + m_client->pendingBytes() +
           (m_upstream ? m_upstream->pendingBytes() : 0);
}

void ProxySession::close() {
    m_client->close();
    if (m_upstream)
        m_upstream->close();
    maybeFinish();
}

// The stage checks below are separate ifs, not an else chain: each handler may advance m_stage, so
// a greeting and a request that arrive in one read are both handled in this call. A handler that
// lacks bytes returns with the stage unchanged and runs again on the next read.
void ProxySession::onClientData() {
    if (m_stage == Stage::relay) {
        forward(m_client, m_upstream, &upload, true);
        return;
    }
    m_buffer += m_client->readAll();
    // What comes while the dial is under way waits here; past the limit the client waits instead.
    if (m_stage == Stage::connecting && m_buffer.size() > maxQueuedBytes)
        m_client->setReading(false);
    if (m_stage == Stage::detect && !m_buffer.isEmpty()) {
        // 0x05 is the SOCKS version byte. An HTTP method starts with a letter, so one byte is
        // enough to decide.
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

// During a dial the end is only remembered; onUpstreamConnected passes it on once the early bytes
// are written.
void ProxySession::onClientEnd() {
    m_clientEnded = true;
    if (m_stage == Stage::relay)
        m_upstream->shutdownWrite();
    else if (m_stage != Stage::connecting)
        // Ended before saying where to go: nothing to relay.
        m_client->closeAfterWrite();
    maybeFinish();
}

void ProxySession::refuse(const QByteArray& reply) {
    // Set before anything else, so that no later stage check handles the buffer. It also keeps
    // maybeFinish from taking a closed upstream as the end of the session while the client still
    // has to receive the reply.
    m_stage = Stage::closed;
    // Nothing more is read; a client that does not take the reply is dropped after the head time-out.
    m_client->setReading(false);
    // dial() stopped this timer, so it has to be started again here.
    m_headTimer.start();
    m_client->write(reply);
    m_client->closeAfterWrite();
    maybeFinish();
}

void ProxySession::handleSocksGreeting() {
    // The greeting is a version byte, a count and that many method bytes: 05 01 00 is complete at
    // 3 bytes. The cast keeps counts above 127 positive.
    if (m_buffer.size() < 2 || m_buffer.size() < 2 + quint8(m_buffer.at(1)))
        return;
    const QByteArray methods = m_buffer.mid(2, quint8(m_buffer.at(1)));
    m_buffer.remove(0, 2 + methods.size());
    // Method 0 means no authentication. The replies give their length because one of them contains
    // a zero byte, which would end a plain C string.
    if (!methods.contains('\0'))
        return refuse(QByteArray("\x05\xff", 2));
    m_client->write(QByteArray("\x05\x00", 2));
    m_stage = Stage::socksRequest;
}

void ProxySession::handleSocksRequest() {
    // Five bytes reach as far as b[4], the length byte of a domain name. The shortest request is
    // longer than that, so the wait cannot hold up a complete one.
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
    // Four fixed bytes, the address and a two-byte port. For the domain example.com, addrLen is 1
    // + 11 = 12 and need is 18. A request of the wrong kind is refused before its remaining bytes
    // are awaited.
    const int need = 4 + addrLen + 2;
    // Only CONNECT: UDP ASSOCIATE and BIND are not offered.
    if (addrLen == 0 || b[0] != 0x05 || b[1] != 0x01)
        return refuse(QByteArray("\x05\x07\x00\x01\x00\x00\x00\x00\x00\x00", 10));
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
    // `b` points into m_buffer, so address and port must be read before this removal. What is left
    // was sent ahead of the reply and goes out after the dial.
    m_buffer.remove(0, need);
    type = QStringLiteral("Socks5");
    dial(target, targetPort);
}

void ProxySession::handleHttpHead() {
    bool bad = false;
    const auto head = parseHttpHead(m_buffer, &bad);
    // Tested first, because an incomplete head and a bad one both come back empty.
    if (bad)
        return refuse(badRequest);
    if (!head)
        return;
    const QByteArray rest = m_buffer.mid(head->size);
    m_buffer.clear();
    if (head->method.compare("CONNECT", Qt::CaseInsensitive) == 0) {
        QString h;
        int p = 0;
        if (!parseHostPort(QString::fromUtf8(head->target), &h, &p))
            return refuse(badRequest);
        type = QStringLiteral("HTTPConnect");
        // Bytes after a CONNECT head already belong to the tunnel and are sent on unchanged.
        m_sendOnConnect = rest;
        dial(h, quint16(p));
        return;
    }
    const QUrl url(QString::fromUtf8(head->target));
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty())
        return refuse(badRequest);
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
    // Replaces the client's own Connection header, dropped above, and asks the server to end the
    // stream after its reply.
    forward += "Connection: close\r\n\r\n" + rest;
    type = QStringLiteral("HTTP");
    m_sendOnConnect = forward;
    dial(url.host(), quint16(url.port(80)));
}

void ProxySession::dial(const QString& targetHost, quint16 targetPort) {
    // From here on connectionsJson lists the session, as it skips those without a host.
    host = targetHost;
    port = targetPort;
    m_headTimer.stop();
    m_stage = Stage::connecting;
    m_upstream = new TcpStream(this);
    connect(m_upstream, &TcpStream::connected, this, &ProxySession::onUpstreamConnected);
    // Before the connection stands the client still gets an error reply; afterwards the reply
    // would land in the relayed data, so the session is just closed.
    connect(m_upstream, &TcpStream::failed, this, [this]() {
        if (m_stage == Stage::connecting)
            return onUpstreamFailed();
        close();
    });
    connect(m_upstream, &TcpStream::readyRead, this,
            [this]() { forward(m_upstream, m_client, &download, false); });
    connect(m_upstream, &TcpStream::peerClosed, this, [this]() {
        m_client->shutdownWrite();
        maybeFinish();
    });
    connect(m_upstream, &TcpStream::drained, this, [this]() {
        m_client->setReading(true);
        maybeFinish();
    });
    CoreLog::debug(QStringLiteral("[TCP] %1 --> %2:%3 using DIRECT").arg(type, host).arg(port));
    m_dialTimer.start(dialTimeoutMs);
    // Stage, handlers and timer are in place before this call, so an immediate result finds them
    // ready.
    m_upstream->connectTo(targetHost, targetPort);
}

void ProxySession::onUpstreamConnected() {
    m_dialTimer.stop();
    m_stage = Stage::relay;
    // The success reply must precede relayed data. A plain HTTP request gets none: the server's
    // response is the first thing its client sees.
    if (m_socks)
        m_client->write(QByteArray("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    else if (type == QLatin1String("HTTPConnect"))
        m_client->write("HTTP/1.1 200 Connection established\r\n\r\n");
    // Joined in order of arrival: what followed the request head, what came during the dial, then
    // what the stream still holds.
    const QByteArray early = m_sendOnConnect + m_buffer + m_client->readAll();
    m_sendOnConnect.clear();
    m_buffer.clear();
    if (!early.isEmpty()) {
        upload += early.size();
        m_owner->addTraffic(early.size(), 0);
        m_upstream->write(early);
    }
    // Reading the client again waits for the upstream to take what came early.
    m_client->setReading(m_upstream->pendingBytes() <= maxQueuedBytes);
    // The client may have finished sending while the dial was under way.
    if (m_clientEnded)
        m_upstream->shutdownWrite();
}

void ProxySession::onUpstreamFailed() {
    // Time-out and failure can both arrive; refuse() leaves the connecting stage, so the second is
    // ignored.
    if (m_stage != Stage::connecting)
        return;
    m_dialTimer.stop();
    CoreLog::warning(QStringLiteral("[TCP] dial DIRECT %1:%2 error: %3")
                         .arg(host)
                         .arg(port)
                         .arg(m_upstream->errorString().isEmpty() ? QStringLiteral("i/o timeout")
                                                                  : m_upstream->errorString()));
    m_upstream->close();
    refuse(m_socks ? QByteArray("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10) : badGateway);
}

void ProxySession::forward(TcpStream* from, TcpStream* to, qint64* counter, bool upstream) {
    const QByteArray data = from->readAll();
    if (data.isEmpty() || !to)
        return;
    *counter += data.size();
    m_owner->addTraffic(upstream ? data.size() : 0, upstream ? 0 : data.size());
    to->write(data);
    // Back-pressure: stop reading while the other side has a lot queued.
    if (to->pendingBytes() > maxQueuedBytes)
        from->setReading(false);
}

// Can be called at any time and does nothing while the session is still in use.
void ProxySession::maybeFinish() {
    // Done when both directions have ended, or when either side is gone.
    const bool bothEnded = m_upstream && m_client->peerFinished() && m_upstream->peerFinished() &&
                           m_client->writeFinished() && m_upstream->writeFinished();
    const bool gone = !m_client->isOpen() || (m_upstream && !m_upstream->isOpen() && m_stage == Stage::relay);
    if (!bothEnded && !gone)
        return;
    if (m_stage == Stage::connecting && m_client->isOpen())
        return;
    m_dialTimer.stop();
    m_headTimer.stop();
    m_client->close();
    if (m_upstream)
        m_upstream->close();
    m_stage = Stage::closed;
    m_owner->forget(this);
    // Deferred, because this often runs inside a signal from one of the session's own streams.
    deleteLater();
}

// Sessions are children of the proxy. The list holds QPointers, which turn null when a session is
// deleted, hence the null checks in the loops.
MixedProxy::MixedProxy(QObject* parent) : QObject(parent) {
    m_server.onConnection = [this](qintptr fd) { m_sessions.append(new ProxySession(fd, this)); };
}

bool MixedProxy::listen(int port, QString* error) {
    // Bound to the loopback address only. With port 0 the system picks one, and port() tells
    // which.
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
    // The memory that depends on the peers: what the relays hold queued.
    qint64 held = 0;
    // Counts sessions that have not named a target yet, although the list below leaves them out.
    for (const auto& s : m_sessions) {
        if (s)
            held += s->heldBytes();
    }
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
            {"memory", held}};
}

void MixedProxy::closeAll() {
    // A copy, because close() can reach forget(), which removes entries from m_sessions during the
    // loop.
    const auto sessions = m_sessions;
    for (const auto& s : sessions) {
        if (s)
            s->close();
    }
}

bool MixedProxy::closeOne(const QString& id) {
    for (const auto& s : m_sessions) {
        if (s && s->id == id) {
            // Returning right after this matters, since close() may have changed the list being
            // walked.
            s->close();
            return true;
        }
    }
    return false;
}
