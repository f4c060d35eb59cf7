#include "support/StandinCore.h"
#include "base/ConfigHandoff.h"
#include "base/Json.h"
#include "core/ControllerHttp.h"
#include "core/MihomoCoreService.h"
#include "support/AsyncTest.h"
#include "support/TestHttpServer.h"
#include "support/TestMain.h"

#include <BuildSettings.h>

#include <QCoroAbstractSocket>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Compares a JSON value and shows it when it differs.
#define JCOMPARE(actual, expected) QVERIFY2(Json(actual) == Json(expected), Json(actual).dump().c_str())

namespace {
// Shared by the configurations built below and by the default bearer of call(), so the two match
// unless a test passes another bearer on purpose.
const QString secret = QStringLiteral("t0p-secret");

// A controller answer reduced to what the tests compare. The body stays a null JSON value when the
// reply has none, as with the 204 answers.
struct Reply {
    int status = 0;
    Json body;
};

// Makes one controller request on a fresh ControllerHttp and returns once runTask has finished it,
// so tests can be written as plain sequences. The call goes through the event loop, which also
// gives servers and sockets of this process a chance to move on in the meantime.
Reply call(int port, const QByteArray& method, const QString& path, const QByteArray& body = {},
           const QString& bearer = secret) {
    ControllerHttp http;
    ControllerEndpoint::Headers headers = {{"Content-Type", "application/json"}};
    // Null and empty differ here: a null QString sends no Authorization header at all, while an
    // empty but non-null one would send "Bearer " with nothing behind it. The default argument
    // sends the right secret.
    if (!bearer.isNull())
        headers.append({"Authorization", "Bearer " + bearer.toUtf8()});
    const ControllerReply r = runTask(
        http.send(method, QStringLiteral("http://127.0.0.1:%1").arg(port) + path, headers, body, 10000));
    Reply out;
    out.status = r.status;
    // Parsing is told not to throw, so a body that is not JSON gives a discarded value that fails
    // the caller's comparison instead of ending the test with an exception.
    if (!r.body.isEmpty())
        out.body = Json::parse(r.body.toStdString(), nullptr, false);
    return out;
}

// Sends a request through the mixed port (the target server runs in this process, so every wait
// goes through the event loop) and returns all that came back.
QCoro::Task<QByteArray> exchange(QNetworkProxy::ProxyType type, int mixedPort, int targetPort,
                                 QByteArray request) {
    // With a proxy type set, Qt does the CONNECT or SOCKS5 handshake itself and `request` goes to
    // the target through the tunnel. With NoProxy the socket connects straight to the mixed port
    // and `targetPort` is ignored, so the request must name its target itself. The request is
    // taken by value because the coroutine keeps using it after it has suspended.
    QTcpSocket socket;
    socket.setProxy(type == QNetworkProxy::NoProxy
                        ? QNetworkProxy(QNetworkProxy::NoProxy)
                        : QNetworkProxy(type, QStringLiteral("127.0.0.1"), quint16(mixedPort)));
    socket.connectToHost(QStringLiteral("127.0.0.1"),
                         quint16(type == QNetworkProxy::NoProxy ? mixedPort : targetPort));
    if (!co_await qCoro(socket).waitForConnected(std::chrono::milliseconds(5000)))
        co_return "connect failed: " + socket.errorString().toUtf8();
    socket.write(request);
    QByteArray reply;
    // Ends when the connection closes or when five seconds pass without new data, so a reply on a
    // connection that is kept open still comes back, only later. The last readAll() picks up bytes
    // that arrived together with the close.
    while (socket.state() == QAbstractSocket::ConnectedState &&
           co_await qCoro(socket).waitForReadyRead(std::chrono::milliseconds(5000)))
        reply += socket.readAll();
    co_return reply + socket.readAll();
}

// An upstream that answers only once the client has finished sending, as a server reading a
// request to its end does: it sends back what it got behind a fixed prefix, then closes.
class AnswerAfterEof : public QTcpServer {
protected:
    // Works on the raw descriptor, because a QTcpSocket takes the peer's end of stream as the end
    // of the whole connection, while this server has to go on writing after it. Nothing else owns
    // the descriptor, so the handler below must close it.
    void incomingConnection(qintptr fd) override {
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        // Collects the request across several activations. The lambda's copy of the pointer keeps
        // it alive, and it goes away with the connection once the notifier is deleted.
        auto received = std::make_shared<QByteArray>();
        connect(notifier, &QSocketNotifier::activated, this, [notifier, received, fd]() {
            char chunk[4096];
            const ssize_t n = ::recv(int(fd), chunk, sizeof chunk, 0);
            // Data is appended, and an interrupted or would-block read counts as zero bytes and
            // waits for the next activation. What falls through is either the end of the stream (n
            // == 0) or a real error.
            if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) {
                received->append(chunk, qsizetype(qMax<ssize_t>(n, 0)));
                return;
            }
            // The notifier is switched off before the descriptor is closed, so that it does not
            // watch a closed or reused number. It is deleted later rather than at once because
            // this code runs inside its own signal.
            notifier->setEnabled(false);
            notifier->deleteLater();
            const QByteArray reply = "after EOF: " + *received;
            // The n == 0 condition sends the answer after a proper end of stream and skips it
            // after a read error, which just closes. A short send moves `sent` on by what was
            // taken, and a would-block or interrupted one adds 0 and is tried again.
            for (qsizetype sent = 0; n == 0 && sent < reply.size();) {
                const ssize_t w = ::send(int(fd), reply.constData() + sent, size_t(reply.size() - sent), 0);
                if (w < 0 && errno != EAGAIN && errno != EINTR)
                    break;
                sent += qMax<ssize_t>(w, 0);
            }
            ::close(int(fd));
        });
    }
};

// A listener whose accept queue is full and never served: a further connection attempt gets no
// answer, so a dial to it runs into its time-out.
class UnansweredListener {
public:
    // Sets up the listener with plain socket calls so that the backlog can be 0 and no accept ever
    // happens. After construction `port` is ready to be used as a target.
    UnansweredListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port field stays 0 from the value initialisation, so the system picks a free
        // loopback port, which getsockname() then writes back into `address`.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(m_fd, 0);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        // These connections exist to take up the queue and are never accepted. They must live as
        // long as the listener is in use, which is why they are members and not locals of the
        // constructor.
        for (QTcpSocket& filler : m_fillers) {
            filler.setProxy(QNetworkProxy::NoProxy);
            filler.connectToHost(QHostAddress::LocalHost, port);
        }
        // Waits until the first filler is established, so the queue is occupied before a test
        // dials the port. Without the wait a test's own dial could take that place and succeed.
        m_fillers[0].waitForConnected(2000);
    }
    ~UnansweredListener() { ::close(m_fd); }
    quint16 port = 0;

private:
    int m_fd = -1;
    QTcpSocket m_fillers[2];
};

// Opens a tunnel through the mixed port (SOCKS5, CONNECT or one absolute-URI request), sends
// `payload`, shuts the write side and returns all that came back until the proxy closed.
// `pipelined` sends everything at once, before the proxy has answered the handshake.
QCoro::Task<QByteArray> halfClosedExchange(QByteArray kind, int mixedPort, int targetPort, QByteArray payload,
                                           bool pipelined) {
    // In all three kinds the bytes go out by hand on an unproxied socket, because Qt's own proxy
    // support would wait for the handshake and could not send the payload ahead of it. The
    // returned bytes include the proxy's handshake answer, so callers have to look at the end of a
    // tunnel reply.
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(mixedPort));
    if (!co_await qCoro(socket).waitForConnected(std::chrono::milliseconds(5000)))
        co_return "connect failed";
    const QByteArray target = "127.0.0.1:" + QByteArray::number(targetPort);
    QByteArray handshake;
    qsizetype handshakeReply = 0;
    if (kind == "socks5") {
        handshake = QByteArray("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11);
        // The port follows in network byte order, high byte first: port 8080 is 0x1F90 and goes
        // out as 0x1F, 0x90.
        handshake += char(targetPort >> 8);
        handshake += char(targetPort & 0xff);
        // Two bytes answer the greeting, and ten answer a request with an IPv4 address: four fixed
        // bytes, four of address and two of port.
        handshakeReply = 2 + 10;
    } else if (kind == "connect") {
        handshake = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
        // The expected answer head is 39 bytes long. The wait below counts bytes and does not
        // parse, so a core that answered with a shorter text would cost the five-second wait
        // before the payload goes out.
        handshakeReply = QByteArray("HTTP/1.1 200 Connection established\r\n\r\n").size();
    } else {
        // An absolute-URI request has no handshake of its own. The head is put in front of the
        // payload, `handshake` stays empty and `handshakeReply` stays 0, so the wait below ends at
        // once whether or not `pipelined` is set.
        payload = "GET http://" + target + "/upload HTTP/1.1\r\nHost: " + target + "\r\n\r\n" + payload;
    }
    QByteArray reply;
    socket.write(handshake);
    // Not folded into one condition: g++ 12 runs a co_await behind a false && operand.
    while (!pipelined && reply.size() < handshakeReply) {
        // If the proxy stays silent, the loop gives up but the payload is still sent. The caller
        // then sees the missing answer in the reply it compares.
        if (!co_await qCoro(socket).waitForReadyRead(std::chrono::milliseconds(5000)))
            break;
        reply += socket.readAll();
    }
    // The order matters: flush() hands Qt's buffered bytes to the system before the raw shutdown,
    // since nothing can be written after it. The shutdown goes past Qt because closing through
    // QTcpSocket would end the reading side as well.
    socket.write(payload);
    socket.flush();
    ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
    while (socket.state() == QAbstractSocket::ConnectedState &&
           co_await qCoro(socket).waitForReadyRead(std::chrono::milliseconds(5000)))
        reply += socket.readAll();
    co_return reply + socket.readAll();
}

// One proxies or groups list entry from its lines; later lines are indented under the first.
QString entry(const QStringList& lines) {
    // Expects at least one line. {"name: a", "type: b"} becomes "  - name: a" followed by "
    // type: b", so the later keys line up with the first one behind its dash and belong to the
    // same mapping.
    QString out = QStringLiteral("  - ") + lines.first() + QLatin1Char('\n');
    for (qsizetype i = 1; i < lines.size(); ++i)
        out += QStringLiteral("    ") + lines[i] + QLatin1Char('\n');
    return out;
}

// The small test configuration with `proxies` after its two nodes (so they are proxies 2, 3, ...),
// `groups` after its groups, `rules` ahead of its rules and `top` as further top-level keys.
QString configWith(const QString& proxies, const QString& groups = {}, const QString& rules = {},
                   const QString& top = {}) {
    // Works by inserting text in front of known section headers, so it depends on those headers
    // standing in the generated configuration exactly as spelled here. A header that is not found
    // leaves the text unchanged without an error.
    QString text = standin::config(standin::freePorts(), secret, 1);
    text.replace(QStringLiteral("proxy-groups:\n"), proxies + QStringLiteral("proxy-groups:\n"));
    text.replace(QStringLiteral("rules:\n"), groups + QStringLiteral("rules:\n") + rules);
    // `top` is appended after the replacements and is therefore not touched by them. That matters
    // for "sub-rules:", whose ending would match the "rules:" header replaced above.
    return text + top;
}

// Well-formed values for entries that need a UUID or a REALITY key. The refusal rows spoil them on
// purpose, for instance by adding a padding character to the key.
const QString uuid = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");
const QString realityKey = QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");

// Starts the core on `bytes` and checks that it refused them with the core's fatal line.
void expectRefused(const QByteArray& bytes, const QString& reason) {
    // Expects start() to report failure, exit code 1 and exactly one fatal line that contains
    // `reason`. QVERIFY and QCOMPARE return from this helper and not from the test that called it,
    // so call it as the last step of a test.
    standin::Process core;
    QVERIFY(!core.start(bytes));
    QVERIFY(core.waitForExit());
    QCOMPARE(core.exitCode(), 1);
    const QStringList fatal = core.lines().filter(QStringLiteral("level=fatal"));
    QCOMPARE(fatal.size(), 1);
    QVERIFY2(fatal[0].contains(QLatin1String("msg=\"parse config error: ")), qPrintable(fatal[0]));
    QVERIFY2(fatal[0].contains(reason), qPrintable(fatal[0]));
    // The fatal line quotes parts of the configuration, so this checks that a node's password does
    // not end up among them.
    QVERIFY(!fatal[0].contains(QLatin1String("pw-secret")));
}

// "Connection: close" asks the target to end the connection after its answer, so exchange() can
// finish without sitting out its idle time.
QByteArray fetchThrough(QNetworkProxy::ProxyType type, int mixedPort, int targetPort,
                        const QByteArray& path) {
    return runTask(exchange(type, mixedPort, targetPort,
                            "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
}

// An upstream that sends `total` bytes as fast as the connection takes them, counting what the
// connection has taken so far.
class Firehose : public QTcpServer {
public:
    explicit Firehose(qint64 total) : m_total(total), m_chunk(1024 * 1024, 'f') {}
    // What was queued minus what still waits in Qt's write buffer is what the system has accepted.
    // With 10 MiB queued and 4 MiB waiting it is 6 MiB. Before a client has connected it is 0.
    qint64 handedOver() const { return m_socket ? m_queued - m_socket->bytesToWrite() : 0; }
    bool allHandedOver() const { return m_socket && handedOver() == m_total; }

protected:
    // Serves a single connection per instance: m_socket and m_queued are not kept per connection,
    // so a second client would take over the counters of the first.
    void incomingConnection(qintptr fd) override {
        m_socket = new QTcpSocket(this);
        m_socket->setSocketDescriptor(fd);
        connect(m_socket, &QTcpSocket::bytesWritten, this, [this]() { topUp(); });
        topUp();
    }

private:
    // Refills while fewer than four chunks wait in Qt's buffer, which keeps the test process small
    // however large the total is. A refill runs on accept and then after bytes have been written,
    // so sending stalls when the reader stalls, and that stall is what the tests measure.
    void topUp() {
        while (m_queued < m_total && m_socket->bytesToWrite() < 4 * m_chunk.size()) {
            // The size is worked out from m_queued before the next line raises it, so both lines
            // use the same amount. A total of 2.5 MiB goes out as 1, 1 and 0.5 MiB.
            m_socket->write(m_chunk.left(qsizetype(qMin<qint64>(m_chunk.size(), m_total - m_queued))));
            m_queued += qMin<qint64>(m_chunk.size(), m_total - m_queued);
        }
    }
    qint64 m_total;
    qint64 m_queued = 0;
    QByteArray m_chunk;
    QTcpSocket* m_socket = nullptr;
};

// The resident memory of a process, from /proc (the stand-in runs on Linux here).
qint64 residentBytes(qint64 pid) {
    // Returns -1 when the file cannot be opened or has no such line, so a caller should check that
    // its first reading is positive.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The value stands in kB behind the label and some blanks: from "VmRSS:   12345 kB" the label
    // is cut off, "12345" is taken and multiplied by 1024, which gives 12641280 bytes.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// Waits, through the event loop, until the peer has closed `socket`; false after `guardMs`.
bool closedByPeer(QTcpSocket& socket, int guardMs) {
    // Whatever arrives in the meantime is thrown away, since the callers care about the close and
    // not about the content. Events are processed in short turns, so the guard is looked at again
    // and again.
    QDeadlineTimer guard(guardMs);
    while (socket.state() != QAbstractSocket::UnconnectedState && !guard.hasExpired()) {
        socket.readAll();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return socket.state() == QAbstractSocket::UnconnectedState;
}
} // namespace

// The stand-in core as a real process, fed with frames from the app's own hand-off code.
class StandinCoreTest : public QObject {
    Q_OBJECT
private slots:
    // A port picked for a core, then let go until the core binds it, must not be one that a
    // connection made meanwhile (by any test running beside this one) can take as its own.
    void pickedPortsStayOutOfTheOutgoingRange() {
        // Linux lists the lowest and the highest port it hands to outgoing connections in this
        // file. Without the file there is nothing to compare with, so the test is skipped and does
        // not fail.
        QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
        if (!range.open(QIODevice::ReadOnly))
            QSKIP("the system does not tell its outgoing range");
        const QList<QByteArray> parts = range.readAll().simplified().split(' ');
        const int low = parts.value(0).toInt();
        const int high = parts.value(1).toInt();
        // Needs a stretch of at least 1000 ports below or above the range. For 32768 to 60999 the
        // two stretches are 31744 and 4535, so the test runs; for 1024 to 65535 they are 0 and -1,
        // and it is skipped.
        if (std::max(low - 1024, 65534 - high) < 1000)
            QSKIP("the outgoing range leaves no room outside it");
        const auto outside = [&](int port) { return port > 0 && (port < low || port > high); };
        // Repeated because one good pick could be luck. The ports come from both freePort() and
        // freePorts(), and the server that tests the bind is destroyed at the end of each round,
        // which lets the port go again.
        for (int i = 0; i < 40; ++i) {
            const int port = standin::freePort();
            QVERIFY2(outside(port), qPrintable(QString::number(port)));
            const standin::Ports ports = standin::freePorts();
            // The port after the mixed one is held to the same rule as the other two, and the
            // controller port must differ from both of them.
            QVERIFY2(outside(ports.mixed) && outside(ports.mixed + 1) && outside(ports.controller),
                     qPrintable(QStringLiteral("%1 %2").arg(ports.mixed).arg(ports.controller)));
            QVERIFY(ports.mixed != ports.controller && ports.mixed + 1 != ports.controller);
            QTcpServer server; // and free to bind
            QVERIFY(server.listen(QHostAddress::LocalHost, quint16(ports.controller)));
        }
    }

    void clientAcceptsTheBuiltCore() {
        QProcess v;
        v.start(standin::corePath(), {QStringLiteral("-v")});
        QVERIFY(v.waitForFinished(5000));
        const QString line = QString::fromUtf8(v.readAllStandardOutput()).trimmed();
        QVERIFY2(line.startsWith(QLatin1String("OrvaneCore stand-in 1.19.2 linux ")), qPrintable(line));
        QCOMPARE(MihomoCoreService::versionFromOutput(line),
                 std::optional<QString>(QStringLiteral("1.19.2")));
        // The check returns an optional text: empty means accepted, and otherwise it holds the
        // reason, which is shown when the test fails.
        const auto invalid = runTask(
            MihomoCoreService::validateCoreExecutable(standin::corePath(), MihomoCoreService::machineArch()));
        QVERIFY2(!invalid, qPrintable(invalid.value_or(QString())));
    }

    void refusesBadHandoff_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        // Not const, because the "unknown member" row below replaces text in it. That row has to
        // stay the last one to use it, or later rows would be built from the altered
        // configuration.
        QString good = standin::config(standin::freePorts(), secret, 1);
        const QByteArray sealed = ConfigHandoff::seal(good).bytes;
        // The sealed bytes begin with a key frame of 88 bytes, followed by the cipher frame.
        // Offsets 10 and 60 both fall inside the key frame, and flipping one bit there must
        // already fail the authentication.
        QByteArray tampered = sealed;
        tampered[60] = char(tampered[60] ^ 0x01);
        QByteArray otherMaterial = sealed;
        otherMaterial[10] = char(otherMaterial[10] ^ 0x01); // key material changed, HMAC not
        // Built with the app's own key and IV texts and a properly encrypted body, but with a
        // different authentication key. Nothing except the authentication check can tell it from a
        // good hand-off.
        const QByteArray foreignKey =
            OrvaneHandoff::buildKeyFrame(QString::fromLatin1(BuildSettings::aesKeyText),
                                         QString::fromLatin1(BuildSettings::aesIvText), QByteArray(32, 'x')) +
            OrvaneCrypto::encryptString(good);
        QTest::newRow("empty") << QByteArray() << "empty hand-off";
        QTest::newRow("plain yaml") << good.toUtf8() << "missing key frame";
        QTest::newRow("tampered mac") << tampered << "authentication failed";
        QTest::newRow("tampered key material") << otherMaterial << "authentication failed";
        QTest::newRow("foreign auth key") << foreignKey << "authentication failed";
        // 88 bytes are exactly the key frame with nothing behind it, and 88 + 10 leave ten bytes
        // of cipher frame. The two cases have different messages: a missing frame and one that is
        // too short.
        QTest::newRow("key frame only") << sealed.left(88) << "missing cipher frame";
        QTest::newRow("short cipher") << sealed.left(88 + 10) << "cipher frame too short";
        // Correctly sealed, so the bytes pass the frame and authentication checks and the refusal
        // comes from the YAML parser, which meets a list that is never closed.
        QTest::newRow("bad yaml") << ConfigHandoff::seal(QStringLiteral("mixed-port: [1\n")).bytes << "yaml";
        QTest::newRow("unknown member")
            << ConfigHandoff::seal(
                   good.replace(QStringLiteral("      - DIRECT\n"), QStringLiteral("      - nope\n")))
                   .bytes
            << "'nope' not found";
        // The rule is appended to the end of the configuration, so its rules list must come last.
        // In a rule with three fields the third is the policy, so "no-resolve" is looked up as a
        // proxy name here instead of being read as an option.
        QTest::newRow("rule target") << ConfigHandoff::seal(
                                            standin::config({1, 2}, secret, 1) +
                                            QStringLiteral("  - IP-CIDR,1.2.3.4/32,no-resolve\n"))
                                            .bytes
                                     << "proxy [no-resolve] not found";
    }
    void refusesBadHandoff() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        expectRefused(bytes, reason);
    }

    // Entries the core reads as written must start; each row is one protocol or block family.
    void acceptsWhatTheCoreRuns_data() {
        QTest::addColumn<QString>("config");
        // Wraps one proxy entry into a whole configuration, for the rows that need nothing besides
        // that entry.
        const auto proxy = [](const QStringList& lines) { return configWith(entry(lines)); };
        QTest::newRow("vless reality, xhttp, vision")
            << proxy({"name: v1", "type: vless", "server: 127.0.0.1", "port: 443", "uuid: " + uuid,
                      "network: xhttp", "tls: true", "servername: v.example", "flow: xtls-rprx-vision-udp443",
                      "client-fingerprint: chrome", "fingerprint: \"ab:cd\"", "alpn: [h2, http/1.1]",
                      "xhttp-opts: {path: /x, host: v.example, mode: auto}",
                      "reality-opts: {public-key: " + realityKey + ", short-id: \"0123abcd\"}"});
        QTest::newRow("vmess transports") << configWith(
            entry({"name: ws", "type: vmess", "server: a.example", "port: 443", "uuid: " + uuid, "alterId: 0",
                   "cipher: auto", "network: ws",
                   "ws-opts: {path: /ws, headers: {Host: a.example}, v2ray-http-upgrade: true}"}) +
            entry({"name: h2", "type: vmess", "server: a.example", "port: 443", "uuid: " + uuid, "alterId: 0",
                   "cipher: auto", "network: h2", "tls: true", "h2-opts: {host: [a.example], path: /h2}"}) +
            entry({"name: http", "type: vmess", "server: a.example", "port: 80", "uuid: " + uuid,
                   "alterId: 0", "cipher: none", "network: http",
                   "http-opts: {method: GET, path: [/], headers: {Host: [a.example]}}"}) +
            entry({"name: grpc", "type: vless", "server: a.example", "port: 443", "uuid: " + uuid,
                   "network: grpc", "grpc-opts: {grpc-service-name: svc}"}));
        // The plugin named in the last entry is not one the core knows, and the configuration must
        // still start. The 2022 entry joins two keys with a colon, each 16 bytes long as its
        // AES-128 cipher needs.
        QTest::newRow("shadowsocks plugins and 2022 keys") << configWith(
            entry({"name: v2", "type: ss", "server: a.example", "port: 443", "cipher: aes-256-gcm",
                   "password: pw", "udp-over-tcp: true", "udp-over-tcp-version: 2", "plugin: v2ray-plugin",
                   "plugin-opts: {mode: websocket, host: a.example, path: /p, tls: true, mux: false}"}) +
            entry({"name: stls", "type: ss", "server: a.example", "port: 443", "cipher: aes-128-gcm",
                   "password: pw", "client-fingerprint: chrome", "plugin: shadow-tls",
                   "plugin-opts: {host: cloud.example, password: x, version: 3}"}) +
            entry({"name: obfs", "type: ss", "server: a.example", "port: 443",
                   "cipher: chacha20-ietf-poly1305", "password: pw", "plugin: obfs",
                   "plugin-opts: {mode: tls, host: bing.com}"}) +
            entry({"name: s2022", "type: ss", "server: a.example", "port: 443",
                   "cipher: 2022-blake3-aes-128-gcm",
                   "password: \"AAECAwQFBgcICQoLDA0ODw==:AAECAwQFBgcICQoLDA0ODw==\""}) +
            entry({"name: unknown-plugin", "type: ss", "server: a.example", "port: 443",
                   "cipher: aes-128-gcm", "password: pw", "plugin: simple-obfs"}));
        // The first entry gives `ports` and no `port`, which is enough. Bandwidths may be bare
        // numbers or texts with a unit, and tuic takes either a token or a UUID with a password.
        QTest::newRow("quic family") << configWith(
            entry({"name: hy2", "type: hysteria2", "server: a.example", "ports: \"443,8000-9000\"",
                   "hop-interval: \"15-30\"", "password: pw", "up: 30 Mbps", "down: 100", "obfs: salamander",
                   "obfs-password: o", "sni: a.example", "alpn: [h3]"}) +
            entry({"name: hy1", "type: hysteria", "server: a.example", "port: 443", "up: 30",
                   "down: \"10 MBps\"", "auth-str: a", "protocol: udp"}) +
            entry({"name: tuic4", "type: tuic", "server: a.example", "port: 443", "token: t"}) +
            entry({"name: tuic5", "type: tuic", "server: a.example", "port: 443", "uuid: " + uuid,
                   "password: p", "congestion-controller: bbr", "reduce-rtt: true"}));
        // The second wireguard entry has no server or port of its own because its peers bring
        // them, and it gives the reserved bytes as a text where the first gives a list of three
        // numbers. The direct entry needs no server at all.
        QTest::newRow("other types") << configWith(
            entry({"name: wg", "type: wireguard", "server: a.example", "port: 51820", "private-key: k",
                   "public-key: p", "ip: 172.16.0.2", "reserved: [1, 2, 3]",
                   "allowed-ips: [\"0.0.0.0/0\"]"}) +
            entry({"name: wg-peers", "type: wireguard", "private-key: k", "ipv6: \"fd00::2\"",
                   "peers: [{server: a.example, port: 51820, public-key: p, reserved: AQID, "
                   "allowed-ips: [\"0.0.0.0/0\"]}]"}) +
            entry({"name: snell", "type: snell", "server: a.example", "port: 443", "psk: k", "version: 3",
                   "obfs-opts: {mode: http, host: bing.com}"}) +
            entry({"name: anytls", "type: anytls", "server: a.example", "port: 443", "password: p",
                   "alpn: [h2]", "client-fingerprint: chrome"}) +
            entry({"name: trojan", "type: trojan", "server: a.example", "port: 443", "password: p",
                   "network: grpc", "grpc-opts: {grpc-service-name: g}", "sni: a.example"}) +
            entry({"name: socks", "type: socks5", "server: a.example", "port: 1080"}) +
            entry({"name: web", "type: http", "server: a.example", "port: 8080", "headers: {X-Token: t}"}) +
            entry({"name: out", "type: direct"}));
        // The decoder converts weakly, matches keys regardless of case and '_', and skips keys it
        // does not read.
        QTest::newRow("weak values and unread keys")
            << proxy({"name: 123", "type: vmess", "server: a.example", "port: \"443\"", "uuid: " + uuid,
                      "AlterId: \"0\"", "cipher: auto", "udp: 1", "skip_cert_verify: true", "sni: [ignored]",
                      "something-new: {any: [thing]}"});
        // Shows the three forms of a hosts value: one address, a list of addresses, and another
        // name. A nameserver may have a scheme and a port as long as its host is an address.
        QTest::newRow("top-level blocks")
            << configWith({}, {}, {},
                          QStringLiteral("interface-name: eth0\n"
                                         "hosts:\n  a.example: 10.0.0.1\n  b.example: [10.0.0.2, \"::1\"]\n"
                                         "  c.example: a.example\n"
                                         "profile: {store-selected: false}\n"
                                         "tun:\n  enable: false\n  stack: Mixed\n  dns-hijack: [\"any:53\"]\n"
                                         "  route-exclude-address: [10.0.0.1/32, \"fd00::/8\"]\n"
                                         "dns:\n  enable: true\n  enhanced-mode: fake-ip\n"
                                         "  default-nameserver: [223.5.5.5, \"tls://1.1.1.1:853\", system]\n"
                                         "  nameserver: [\"https://doh.example/dns-query\"]\n"));
        // "ahead" names a group that is declared after it, so members have to be looked up once
        // the whole list is known. The regular expression contains a comma of its own in "{1,3}",
        // so the rule cannot simply be cut at commas to find its policy. The rule set and the
        // sub-rule named here are defined in the last argument.
        QTest::newRow("groups, providers and rules") << configWith(
            {},
            entry({"name: every", "type: url-test", "include-all: true", "filter: \"节点|clo\"",
                   "exclude-type: Shadowsocks", "tolerance: 50"}) +
                entry({"name: pooled", "type: fallback", "use: [inline]", "Lazy: false"}) +
                entry({"name: ahead", "type: select", "proxies: [later, GLOBAL, REJECT-DROP, PASS]"}) +
                entry({"name: later", "type: load-balance", "proxies: [closed]", "strategy: round-robin"}),
            QStringLiteral("  - AND,((DOMAIN,a.example),(NETWORK,UDP)),REJECT\n"
                           "  - DOMAIN-REGEX,^a{1,3}\\.example$,telvo\n"
                           "  - RULE-SET,ads,REJECT\n"
                           "  - SUB-RULE,(NETWORK,tcp),inner\n"
                           "  - IP-CIDR , 10.0.0.0/8 , DIRECT , no-resolve\n"),
            QStringLiteral(
                "proxy-providers:\n  inline:\n    type: inline\n    payload:\n"
                "      - {name: p1, type: socks5, server: 127.0.0.1, port: 1080}\n"
                "  remote:\n    type: http\n    url: https://sub.example/s\n"
                "    path: ./providers/remote.yaml\n    header: {User-Agent: [telvo]}\n"
                "rule-providers:\n  ads: {type: http, behavior: domain, url: https://r.example/a}\n"
                "sub-rules:\n  inner:\n    - DOMAIN,b.example,PASS-RULE\n    - MATCH,auto\n"));
    }
    // Only the start is checked. The rows tell that the parser takes these entries, not that
    // traffic would pass through them, and their servers need not exist.
    void acceptsWhatTheCoreRuns() {
        QFETCH(QString, config);
        standin::Process core;
        QVERIFY2(core.startConfig(config), qPrintable(core.lines().join('\n')));
    }

    void refusesWhatTheCoreRefuses_data() {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("reason");
        const auto proxy = [](const QStringList& lines) { return configWith(entry(lines)); };
        // One valid entry as a base, its lines joined with '|'. Each row changes a single thing
        // about it, so the refusal can be traced to that change.
        const QString ss =
            QStringLiteral("name: s|type: ss|server: a.example|port: 443|cipher: aes-128-gcm|password: pw");
        // Drops the line whose key is `drop`, if one is given, and adds `extra` at the end.
        // ssWith("port", {"port: 70000"}) removes "port: 443" first, so the key occurs once with
        // the new value. The colon in the comparison keeps a key from matching a longer one.
        const auto ssWith = [&](const QString& drop, const QStringList& extra) {
            QStringList lines = ss.split('|');
            lines.removeIf([&](const QString& l) { return !drop.isEmpty() && l.startsWith(drop + ':'); });
            return configWith(entry(lines + extra));
        };
        const QString vmess =
            "name: v|type: vmess|server: a.example|port: 443|uuid: " + uuid + "|alterId: 0|cipher: auto";
        // Adds to the base entry without taking lines away. Rows that need a key to be missing
        // write their entry out in full instead.
        const auto vmessWith = [&](const QStringList& extra) {
            return configWith(entry(vmess.split('|') + extra));
        };

        // Types and required keys.
        QTest::newRow("unknown type")
            << ssWith("type", {"type: shadowsocks"}) << "proxy 2: unsupport proxy type: shadowsocks";
        QTest::newRow("no server") << ssWith("server", {}) << "proxy 2: key 'server' missing";
        QTest::newRow("no port") << ssWith("port", {}) << "proxy 2: key 'port' missing";
        QTest::newRow("port out of range")
            << ssWith("port", {"port: 70000"}) << "proxy 2: invalid port: 70000";
        // The value is far outside any integer type. The expected text stops after the colon, so
        // the row does not depend on how the number is printed.
        QTest::newRow("port beyond any integer")
            << ssWith("port", {"port: 7.8e91"}) << "proxy 2: invalid port: ";
        QTest::newRow("ss without password") << ssWith("password", {}) << "proxy 2: key 'password' missing";
        QTest::newRow("vmess without uuid")
            << proxy({"name: v", "type: vmess", "server: a", "port: 1", "alterId: 0", "cipher: auto"})
            << "key 'uuid' missing";
        QTest::newRow("vmess without alterId")
            << proxy({"name: v", "type: vmess", "server: a", "port: 1", "uuid: " + uuid, "cipher: auto"})
            << "key 'alterId' missing";
        QTest::newRow("trojan without password")
            << proxy({"name: t", "type: trojan", "server: a", "port: 1"}) << "key 'password' missing";
        QTest::newRow("snell without psk")
            << proxy({"name: n", "type: snell", "server: a", "port: 1"}) << "key 'psk' missing";
        QTest::newRow("wireguard without key")
            << proxy({"name: w", "type: wireguard", "server: a", "port: 1", "ip: 10.0.0.2"})
            << "key 'private-key' missing";
        QTest::newRow("wireguard without address")
            << proxy({"name: w", "type: wireguard", "server: a", "port: 1", "private-key: k"})
            << "missing local address";
        QTest::newRow("tuic without credential")
            << proxy({"name: u", "type: tuic", "server: a", "port: 1"}) << "tuic needs a token";
        QTest::newRow("hysteria without bandwidth")
            << proxy({"name: h", "type: hysteria", "server: a", "port: 1", "down: 10"}) << "key 'up' missing";
        QTest::newRow("hysteria2 without port or ports")
            << proxy({"name: h", "type: hysteria2", "server: a", "password: p"}) << "key 'port' missing";
        // The index counts from 0 and the base configuration already has two groups, so the added
        // one is number 2.
        QTest::newRow("group without name")
            << configWith({}, QStringLiteral("  - type: select\n    proxies: [DIRECT]\n"))
            << "proxy group[2]: missing name";
        // Value types.
        QTest::newRow("h2 host as a text")
            << vmessWith({"network: h2", "h2-opts: {host: a.example}"}) << "'h2-opts.host' is not a slice";
        QTest::newRow("http path as a text")
            << vmessWith({"network: http", "http-opts: {path: /}"}) << "'http-opts.path' is not a slice";
        QTest::newRow("alpn as a text") << vmessWith({"tls: true", "alpn: h2"}) << "'alpn' is not a slice";
        QTest::newRow("ws header as a list")
            << vmessWith({"network: ws", "ws-opts: {headers: {Host: [a.example]}}"})
            << "'ws-opts.headers.Host' expected type 'string', got unconvertible type '[]interface {}'";
        QTest::newRow("ws-opts as a list")
            << vmessWith({"network: ws", "ws-opts: [a]"}) << "'ws-opts' expected a map";
        // The weak conversion has limits: a number is taken as a bool, as "udp: 1" above shows,
        // but the quoted text "true" is not.
        QTest::newRow("bool as a text")
            << ssWith({}, {"udp: \"true\""}) << "'udp' expected type 'bool', got unconvertible type 'string'";
        QTest::newRow("port as a word") << ssWith("port", {"port: https"}) << "cannot parse 'port' as int";
        QTest::newRow("password as a list")
            << ssWith("password", {"password: [a]"}) << "'password' expected type 'string'";
        // Top-level keys are stricter than those of a proxy. A quoted port is converted inside a
        // proxy entry ("443" above) but refused here.
        QTest::newRow("top-level port as a text")
            << configWith({}, {}, {}, QStringLiteral("socks-port: \"7891\"\n"))
            << "socks-port: cannot unmarshal !!str `7891` into int";
        QTest::newRow("provider header as a text")
            << configWith(
                   {}, {}, {},
                   QStringLiteral("proxy-providers:\n  p:\n    type: http\n    url: https://s.example/\n"
                                  "    header: {User-Agent: telvo}\n"))
            << "proxy provider p: 'header.User-Agent' is not a slice";
        // Values the parser refuses.
        QTest::newRow("unknown network")
            << vmessWith({"network: httpupgrade"}) << "network httpupgrade is not a transport of vmess";
        QTest::newRow("trojan over h2")
            << proxy({"name: t", "type: trojan", "server: a", "port: 1", "password: p", "network: h2"})
            << "network h2 is not a transport of trojan";
        QTest::newRow("unknown cipher")
            << ssWith("cipher", {"cipher: aes-128-gcm-x"}) << "unsupported cipher: aes-128-gcm-x";
        // The single key has 16 bytes, which suits the AES-128 cipher above, whereas the AES-256
        // variant asks for 32.
        QTest::newRow("2022 key length")
            << ssWith("cipher", {"cipher: 2022-blake3-aes-256-gcm", "password: \"AAECAwQFBgcICQoLDA0ODw==\""})
            << "bad key length, required 32, got 16";
        QTest::newRow("obfs mode") << ssWith({}, {"plugin: obfs", "plugin-opts: {mode: websocket}"})
                                   << "obfs mode error: websocket";
        QTest::newRow("v2ray-plugin without mode")
            << ssWith({}, {"plugin: v2ray-plugin", "plugin-opts: {host: a}"}) << "v2ray-plugin mode error: ";
        QTest::newRow("vmess uuid") << proxy({"name: v", "type: vmess", "server: a", "port: 1",
                                              "uuid: not-a-uuid", "alterId: 0", "cipher: auto"})
                                    << "invalid uuid";
        QTest::newRow("vmess cipher")
            << vmessWith({"security: x", "cipher: aes-256-cfb"}) << "unsupported security type: aes-256-cfb";
        // The same key is accepted without the trailing "=", so the padding alone makes this one
        // invalid.
        QTest::newRow("reality key in standard base64")
            << vmessWith({"tls: true", "reality-opts: {public-key: \"" + realityKey + "=\"}"})
            << "invalid REALITY public key";
        QTest::newRow("reality short id")
            << vmessWith({"tls: true", "reality-opts: {public-key: " + realityKey + ", short-id: xyz}"})
            << "invalid REALITY short ID";
        QTest::newRow("vless flow") << proxy({"name: l", "type: vless", "server: a", "port: 1",
                                              "uuid: " + uuid, "flow: xtls-rprx-direct-udp443"})
                                    << "unsupported xtls flow type: xtls-rprx-direct-udp443";
        // Units are matched with their case, so "30 mbps" fails where "30 Mbps" and "10 MBps" pass
        // elsewhere. The spelling of the message, like "unsupport" in others, is compared letter
        // by letter and must stay as it is.
        QTest::newRow("hysteria speed")
            << proxy({"name: h", "type: hysteria", "server: a", "port: 1", "up: 30 mbps", "down: 10"})
            << "invaild upload speed: 30 mbps";
        QTest::newRow("hysteria2 obfs without password")
            << proxy({"name: h", "type: hysteria2", "server: a", "port: 1", "obfs: salamander"})
            << "missing obfs password";
        // The range runs backwards, from 9000 down to 80. The accepted row has the lower end
        // first.
        QTest::newRow("hysteria2 ports")
            << proxy({"name: h", "type: hysteria2", "server: a", "ports: \"9000-80\""})
            << "invalid ports: 9000-80";
        QTest::newRow("wireguard reserved") << proxy({"name: w", "type: wireguard", "server: a", "port: 1",
                                                      "private-key: k", "ip: 10.0.0.2", "reserved: [1, 2]"})
                                            << "invalid reserved value, required 3 bytes, got 2";
        QTest::newRow("tun stack") << configWith({}, {}, {},
                                                 QStringLiteral("tun: {enable: true, stack: lwip}\n"))
                                   << "tun: invalid stack: lwip";
        QTest::newRow("tun route without length")
            << configWith({}, {}, {}, QStringLiteral("tun: {route-exclude-address: [10.0.0.1]}\n"))
            << "tun: route-exclude-address: netip.ParsePrefix(";
        QTest::newRow("dns without nameserver")
            << configWith({}, {}, {}, QStringLiteral("dns: {enable: true, default-nameserver: [1.1.1.1]}\n"))
            << "NameServer cannot be empty";
        // The first resolver is needed to look up the names of the others, so it must itself be
        // given by address.
        QTest::newRow("dns bootstrap by name")
            << configWith({}, {}, {},
                          QStringLiteral("dns: {enable: true, nameserver: [1.1.1.1], "
                                         "default-nameserver: [\"tls://dns.example:853\"]}\n"))
            << "default nameserver should be pure IP";
        QTest::newRow("hosts list of names")
            << configWith({}, {}, {}, QStringLiteral("hosts: {a.example: [b.example]}\n"))
            << "a list may hold IP addresses only";
        QTest::newRow("provider type")
            << configWith({}, {}, {}, QStringLiteral("proxy-providers: {p: {type: ftp, url: x}}\n"))
            << "proxy provider p: unsupport vehicle type: ftp";
        QTest::newRow("provider called default")
            << configWith({}, {}, {},
                          QStringLiteral("proxy-providers: {default: {type: file, path: ./p.yaml}}\n"))
            << "can not defined a provider called `default`";
        // A relative path that climbs out of the core's home directory is refused, while
        // "./providers/remote.yaml" above is accepted.
        QTest::newRow("provider outside home")
            << configWith({}, {}, {},
                          QStringLiteral("proxy-providers: {p: {type: http, url: https://s.example/, "
                                         "path: ../elsewhere/p.yaml}}\n"))
            << "path is not subpath of home directory: ../elsewhere/p.yaml";
        // An absolute path outside the home directory. The key is written "Path", so the row also
        // shows that the check applies whatever the case of the key.
        QTest::newRow("rule provider outside home")
            << configWith(
                   {}, {}, {},
                   QStringLiteral("rule-providers: {r: {type: file, behavior: domain, Path: /etc/hosts}}\n"))
            << "rule provider r: path is not subpath of home directory: /etc/hosts";
        // Names: proxies, groups and the builtins share one namespace.
        QTest::newRow("proxy twice") << ssWith("name", {"name: closed"})
                                     << "proxy closed is the duplicate name";
        QTest::newRow("proxy named like a builtin")
            << ssWith("name", {"name: REJECT-DROP"}) << "proxy REJECT-DROP is the duplicate name";
        QTest::newRow("proxy named GLOBAL")
            << ssWith("name", {"name: GLOBAL"}) << "proxy GLOBAL is the duplicate name";
        // "closed" is one of the nodes of the base configuration and "auto" in the next row one of
        // its groups, so the added group collides with each in turn.
        QTest::newRow("group named like a proxy")
            << configWith({}, entry({"name: closed", "type: select", "proxies: [DIRECT]"}))
            << "proxy group closed: the duplicate name";
        QTest::newRow("group twice") << configWith({},
                                                   entry({"name: auto", "type: select", "proxies: [DIRECT]"}))
                                     << "proxy group auto: the duplicate name";
        QTest::newRow("group named like a builtin")
            << configWith({}, entry({"name: DIRECT", "type: select", "proxies: [closed]"}))
            << "proxy group DIRECT: the duplicate name";
        // Policies and members that name nothing.
        QTest::newRow("rule policy")
            << configWith({}, {}, QStringLiteral("  - DOMAIN,a.example,nowhere\n"))
            << "rules[0] [DOMAIN,a.example,nowhere] error: proxy [nowhere] not found";
        // With four fields the last one is the option and the third is the policy, unlike the
        // three-field rule in the hand-off rows, where "no-resolve" itself became the policy.
        QTest::newRow("rule policy before no-resolve")
            << configWith({}, {}, QStringLiteral("  - IP-CIDR,10.0.0.0/8,nowhere,no-resolve\n"))
            << "proxy [nowhere] not found";
        // The commas inside the brackets belong to the conditions, and the policy is what follows
        // the outer closing bracket.
        QTest::newRow("logic rule policy")
            << configWith({}, {}, QStringLiteral("  - OR,((DOMAIN,a.example),(DOMAIN,b.example)),nowhere\n"))
            << "proxy [nowhere] not found";
        // Names are compared with their case: the base configuration has a group of this name in
        // lower case.
        QTest::newRow("match policy")
            << configWith({}, {}, QStringLiteral("  - MATCH,Telvo\n")) << "proxy [Telvo] not found";
        QTest::newRow("rule without policy")
            << configWith({}, {}, QStringLiteral("  - GEOIP\n")) << "rules[0] [GEOIP] error: format invalid";
        QTest::newRow("sub-rule") << configWith({}, {}, QStringLiteral("  - SUB-RULE,(NETWORK,tcp),inner\n"))
                                  << "sub-rule [inner] not found";
        QTest::newRow("rule set") << configWith({}, {}, QStringLiteral("  - RULE-SET,ads,REJECT\n"))
                                  << "rule set [ads] not found";
        QTest::newRow("group member")
            << configWith({}, entry({"name: g", "type: select", "proxies: [closed, ghost]"}))
            << "proxy group[2]: g: 'ghost' not found";
        QTest::newRow("group provider") << configWith({}, entry({"name: g", "type: select", "use: [ghost]"}))
                                        << "proxy group[2]: g: proxy provider ghost not found";
        QTest::newRow("group without members")
            << configWith({}, entry({"name: g", "type: select"})) << "`use` or `proxies` missing";
        QTest::newRow("group type") << configWith({},
                                                  entry({"name: g", "type: selector", "proxies: [DIRECT]"}))
                                    << "unsupport proxy group type: selector";
        // Each group exists, so the names alone are fine. The refusal comes from following the
        // members, and its message spells out the path back to the first group.
        QTest::newRow("group loop") << configWith({},
                                                  entry({"name: g1", "type: select", "proxies: [g2]"}) +
                                                      entry({"name: g2", "type: select", "proxies: [g1]"}))
                                    << "loop is detected in ProxyGroup: g1 -> g2 -> g1";
        QTest::newRow("group members as a text")
            << configWith({}, entry({"name: g", "type: select", "proxies: DIRECT"}))
            << "'proxies' is not a slice";
    }
    void refusesWhatTheCoreRefuses() {
        QFETCH(QString, config);
        QFETCH(QString, reason);
        expectRefused(ConfigHandoff::seal(config).bytes, reason);
    }

    // Three cases: the right secret gives 200, no Authorization header gives 401, and a wrong
    // bearer gives 401 as well.
    void controllerChecksTheSecret() {
        const auto ports = standin::freePorts();
        standin::Process core;
        QVERIFY(core.startConfig(standin::config(ports, secret, 1)));
        // Log lines are the sign of readiness. A request sent before this one has appeared could
        // find the controller port closed.
        QVERIFY(core.waitForLine(QStringLiteral("RESTful API listening at: 127.0.0.1:")));
        const Reply ok = call(ports.controller, "GET", QStringLiteral("/version"));
        QCOMPARE(ok.status, 200);
        JCOMPARE(ok.body["version"], "1.19.2");
        QCOMPARE(call(ports.controller, "GET", QStringLiteral("/version"), {}, QString()).status, 401);
        QCOMPARE(
            call(ports.controller, "GET", QStringLiteral("/proxies"), {}, QStringLiteral("wrong")).status,
            401);
        // Nothing the core printed names the secret or a node credential.
        for (const QString& line : core.lines()) {
            QVERIFY(!line.contains(secret));
            QVERIFY(!line.contains(QLatin1String("pw-secret")));
        }
        // The configuration reached the core through the hand-off and was not written to a file,
        // so no file may lie directly in its home directory.
        QVERIFY(QDir(core.home()).entryList(QDir::Files).isEmpty());
    }

    void proxiesGroupsAndSelection() {
        const auto ports = standin::freePorts();
        standin::Process core;
        QVERIFY(core.startConfig(standin::config(ports, secret, 1)));
        QVERIFY(core.waitForLine(QStringLiteral("RESTful API listening")));
        const Json proxies = call(ports.controller, "GET", QStringLiteral("/proxies")).body["proxies"];
        JCOMPARE(proxies["节点 A"]["type"], "Shadowsocks");
        JCOMPARE(proxies["closed"]["type"], "Vmess");
        JCOMPARE(proxies["DIRECT"]["type"], "Direct");
        JCOMPARE(proxies["REJECT"]["type"], "Reject");
        JCOMPARE(proxies["telvo"]["type"], "Selector");
        JCOMPARE(proxies["auto"]["type"], "URLTest");
        // The members keep the order of the configuration, and the first of them is the selection
        // until something else is chosen.
        JCOMPARE(proxies["telvo"]["all"], Json::array({"节点 A", "closed", "DIRECT"}));
        JCOMPARE(proxies["telvo"]["now"], "节点 A");
        JCOMPARE(proxies["GLOBAL"]["type"], "Selector");
        QVERIFY(proxies["GLOBAL"]["all"].size() == 6);

        const QString group = QStringLiteral("/proxies/telvo");
        // A successful choice answers 204 without a body, so the group is read back to see that it
        // took effect. A name that is no member gives 400 and leaves the choice alone.
        QCOMPARE(call(ports.controller, "PUT", group, R"({"name":"closed"})").status, 204);
        JCOMPARE(call(ports.controller, "GET", group).body["now"], "closed");
        QCOMPARE(call(ports.controller, "PUT", group, R"({"name":"nope"})").status, 400);
        // "auto" is a url-test group, which picks its member itself, so a choice made by hand is
        // refused although "closed" is a known proxy. An unknown group gives 404 instead.
        QCOMPARE(
            call(ports.controller, "PUT", QStringLiteral("/proxies/auto"), R"({"name":"closed"})").status,
            400);
        QCOMPARE(
            call(ports.controller, "PUT", QStringLiteral("/proxies/missing"), R"({"name":"closed"})").status,
            404);
        QCOMPARE(
            call(ports.controller, "PUT", QStringLiteral("/proxies/GLOBAL"), R"({"name":"telvo"})").status,
            204);
        JCOMPARE(call(ports.controller, "GET", QStringLiteral("/proxies/GLOBAL")).body["now"], "telvo");
        // Names are percent-decoded path segments.
        JCOMPARE(
            call(ports.controller, "GET", QStringLiteral("/proxies/%E8%8A%82%E7%82%B9%20A")).body["name"],
            "节点 A");
    }

    // The name GLOBAL is taken by a group the core adds itself, yet a configuration may declare
    // that group once. Its members then replace the built-in list, and a choice works as with
    // other selectors.
    void configurationMayDefineItsOwnGlobalGroup() {
        const auto ports = standin::freePorts();
        const QString global = QStringLiteral("proxy-groups:\n  - name: GLOBAL\n    type: select\n"
                                              "    proxies:\n      - closed\n      - DIRECT\n");
        QString text = standin::config(ports, secret, 1);
        text.replace(QStringLiteral("proxy-groups:\n"), global);
        standin::Process core;
        QVERIFY2(core.startConfig(text), qPrintable(core.lines().join('\n')));
        QVERIFY(core.waitForLine(QStringLiteral("RESTful API listening")));
        const Json own = call(ports.controller, "GET", QStringLiteral("/proxies/GLOBAL")).body;
        JCOMPARE(own["all"], Json::array({"closed", "DIRECT"}));
        QCOMPARE(
            call(ports.controller, "PUT", QStringLiteral("/proxies/GLOBAL"), R"({"name":"DIRECT"})").status,
            204);
        JCOMPARE(call(ports.controller, "GET", QStringLiteral("/proxies/GLOBAL")).body["now"], "DIRECT");

        // Declared twice is still a duplicate.
        QString twice = standin::config(ports, secret, 1);
        // `global` starts with the "proxy-groups:" header. mid() cuts that off the second copy, so
        // the result has one header with two GLOBAL entries under it and is refused for the name,
        // not for a repeated YAML key.
        twice.replace(QStringLiteral("proxy-groups:\n"),
                      global + global.mid(QStringLiteral("proxy-groups:\n").size()));
        standin::Process refused;
        QVERIFY(!refused.startConfig(twice));
        QVERIFY(
            refused.lines().join('\n').contains(QStringLiteral("proxy group GLOBAL: the duplicate name")));
    }

    void delayIsATcpConnectToTheNode() {
        // This listener accepts nothing and sends nothing. The system completes the connection on
        // its own, and that is enough for the delay test to succeed, whatever the URL in the query
        // says.
        QTcpServer node;
        QVERIFY(node.listen(QHostAddress::LocalHost, 0));
        const auto ports = standin::freePorts();
        standin::Process core;
        QVERIFY(core.startConfig(standin::config(ports, secret, node.serverPort())));
        QVERIFY(core.waitForLine(QStringLiteral("RESTful API listening")));
        const QString query = QStringLiteral("/delay?url=http%3A%2F%2F127.0.0.1%2F&timeout=2000");
        const Reply reached =
            call(ports.controller, "GET", QStringLiteral("/proxies/%E8%8A%82%E7%82%B9%20A") + query);
        QCOMPARE(reached.status, 200);
        // Even a loopback connection that takes less than a millisecond must be reported as at
        // least 1.
        QVERIFY(reached.body["delay"].get<int>() >= 1);
        const Reply refused = call(ports.controller, "GET", QStringLiteral("/proxies/closed") + query);
        QCOMPARE(refused.status, 503);
        JCOMPARE(refused.body["message"], "An error occurred in the delay test");
        // A group is measured through its selected proxy.
        QCOMPARE(call(ports.controller, "GET", QStringLiteral("/proxies/telvo") + query).status, 200);
        QCOMPARE(call(ports.controller, "GET", QStringLiteral("/proxies/missing") + query).status, 404);
        QCOMPARE(call(ports.controller, "GET", QStringLiteral("/proxies/closed/delay?url=x")).status, 400);
        // Of the two requests for "closed", the failed measurement counts as one entry and the 400
        // request adds none. The group was measured through its first node and leaves this history
        // alone as well.
        const Json history = call(ports.controller, "GET", QStringLiteral("/proxies/closed")).body["history"];
        QCOMPARE(history.size(), size_t(1));
    }

    void delayOutOfTimeIsA504() {
        // A dial that gets no answer has to run out of time, unlike a refused one, which fails at
        // once. The two are told apart by their status: 504 here against 503 for a refusal.
        UnansweredListener node;
        const auto ports = standin::freePorts();
        standin::Process core;
        QVERIFY(core.startConfig(standin::config(ports, secret, node.port)));
        QVERIFY(core.waitForLine(QStringLiteral("RESTful API listening")));
        const Reply late =
            call(ports.controller, "GET",
                 QStringLiteral("/proxies/telvo/delay?url=http%3A%2F%2F127.0.0.1%2F&timeout=300"));
        QCOMPARE(late.status, 504);
        JCOMPARE(late.body, Json({{"message", "Timeout"}}));
    }

    void mixedPortCarriesHttpAndSocks() {
        TestHttpServer target;
        QVERIFY(target.listen());
        target.route("GET", QStringLiteral("/hello"), TestResponse::text("hello through the core"));
        const auto ports = standin::freePorts();
        standin::Process core;
        QVERIFY(core.startConfig(standin::config(ports, secret, 1)));
        QVERIFY(core.waitForLine(QStringLiteral("Mixed(http+socks) proxy listening at: 127.0.0.1:")));

        // Qt's HttpProxy type on a plain TCP socket opens a CONNECT tunnel, so these two rounds
        // cover CONNECT and SOCKS5. The absolute-URI form needs the hand-written request that
        // follows.
        for (const auto type : {QNetworkProxy::HttpProxy, QNetworkProxy::Socks5Proxy}) {
            const QByteArray reply = fetchThrough(type, ports.mixed, target.port(), "/hello");
            QVERIFY2(reply.contains("hello through the core"),
                     (QByteArray::number(type) + reply).constData());
        }
        // Absolute-URI HTTP goes out in origin form without the proxy headers.
        const QByteArray reply =
            runTask(exchange(QNetworkProxy::NoProxy, ports.mixed, 0,
                             "GET http://127.0.0.1:" + QByteArray::number(target.port()) +
                                 "/hello?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "Proxy-Connection: keep-alive\r\n\r\n"));
        QVERIFY2(reply.contains("hello through the core"), reply.constData());
        // Two requests came through the tunnels and one as an absolute URI, so the third and last
        // is the one whose rewritten form is checked.
        QVERIFY(target.waitForRequests(3));
        const RecordedRequest last = target.requests().last();
        QVERIFY(!last.absoluteForm);
        QCOMPARE(last.queryValue(QStringLiteral("x")), QStringLiteral("1"));
        QVERIFY(!last.hasHeader("Proxy-Connection"));

        const Json connections = call(ports.controller, "GET", QStringLiteral("/connections")).body;
        // The totals still count what the earlier exchanges moved, although those have ended by
        // now.
        QVERIFY(connections["uploadTotal"].get<qint64>() > 0);
        QVERIFY(connections["downloadTotal"].get<qint64>() > 0);
        QCOMPARE(call(ports.controller, "DELETE", QStringLiteral("/connections")).status, 204);

        // A target that refuses: 502 for HTTP.
        const QByteArray refused = runTask(exchange(
            QNetworkProxy::NoProxy, ports.mixed, 0,
            "GET http://127.0.0.1:" + QByteArray::number(standin::freePort()) + "/ HTTP/1.1\r\n\r\n"));
        // The port was picked but has no listener, so the dial fails and the core has to tell the
        // client with a 502 and not just close the connection.
        QVERIFY2(refused.startsWith("HTTP/1.1 502"), refused.constData());
    }

    void halfCloseIsRelayed_data() {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<bool>("pipelined");
        // Three kinds, each with and without pipelining, give six rows. They pass when the
        // client's end of stream reaches the upstream and the answer still finds its way back over
        // the half-closed connection.
        for (const char* kind : {"socks5", "connect", "http"}) {
            QTest::addRow("%s after the handshake", kind) << QByteArray(kind) << false;
            QTest::addRow("%s pipelined", kind) << QByteArray(kind) << true;
        }
    }
    void halfCloseIsRelayed() {
        QFETCH(QByteArray, kind);
        QFETCH(bool, pipelined);
        // It answers after seeing the end of the stream, so a core that did not pass the
        // half-close on would leave both sides waiting until the time-out.
        AnswerAfterEof upstream;
        QVERIFY(upstream.listen(QHostAddress::LocalHost, 0));
        const auto ports = standin::freePorts();
        standin::Process core;
        QVERIFY(core.startConfig(standin::config(ports, secret, 1)));
        QVERIFY(core.waitForLine(QStringLiteral("Mixed(http+socks) proxy listening at: 127.0.0.1:")));
        // The capital first letter marks the start of the payload. A lost or repeated beginning
        // would otherwise be hard to see in a run of equal letters.
        QByteArray payload(3000, 'p');
        payload[0] = 'P';
        const QByteArray reply =
            runTask(halfClosedExchange(kind, ports.mixed, upstream.serverPort(), payload, pipelined));
        if (kind == "http") {
            // The upstream echoes what it received: the request line now has just the path, and
            // the payload stands unchanged behind the blank line. There is no handshake answer in
            // front, so the start of the reply can be checked.
            QVERIFY2(reply.startsWith("after EOF: GET /upload HTTP/1.1\r\n"), reply.left(200).constData());
            QVERIFY(reply.endsWith("\r\n\r\n" + payload));
        } else {
            // In a tunnel the proxy's handshake answer comes first and has its own form for SOCKS5
            // and CONNECT, so only the end of the reply is compared.
            QVERIFY2(reply.endsWith("after EOF: " + payload), reply.left(200).constData());
        }
    }

    void configsModeAndTun() {
        const auto ports = standin::freePorts();
        standin::Process core;
        QVERIFY(core.startConfig(standin::config(ports, secret, 1)));
        QVERIFY(core.waitForLine(QStringLiteral("RESTful API listening")));
        QCOMPARE(call(ports.controller, "PATCH", QStringLiteral("/configs"), R"({"mode":"global"})").status,
                 204);
        JCOMPARE(call(ports.controller, "GET", QStringLiteral("/configs")).body["mode"], "global");
        // An unknown mode is refused with 400, as opposed to the known one above, which is read
        // back to show that it was applied.
        QCOMPARE(call(ports.controller, "PATCH", QStringLiteral("/configs"), R"({"mode":"sideways"})").status,
                 400);
        QCOMPARE(
            call(
                ports.controller, "PATCH", QStringLiteral("/configs"),
                R"({"tun":{"enable":true,"stack":"gvisor","auto-route":true},"interface-name":"","ipv6":true})")
                .status,
            204);
        // The request names no device, so the line shows the default name. The row with "device:
        // utun7" further down shows the configured one.
        QVERIFY(core.waitForLine(QStringLiteral("[TUN] Tun adapter listening at: Meta(")));
        JCOMPARE(call(ports.controller, "GET", QStringLiteral("/configs")).body["tun"]["enable"], true);
        QCOMPARE(
            call(ports.controller, "PATCH", QStringLiteral("/configs"), R"({"tun":{"enable":false}})").status,
            204);
        JCOMPARE(call(ports.controller, "GET", QStringLiteral("/configs")).body["tun"]["enable"], false);
        // A configuration payload replaces proxies and groups in memory.
        const QString next =
            standin::config(ports, secret, 1).replace(QStringLiteral("telvo"), QStringLiteral("renamed"));
        // The whole YAML text travels as one JSON string, and building it with dump() takes care
        // of escaping the line breaks and quotes.
        const QByteArray put = QByteArray::fromStdString(Json{{"payload", next.toStdString()}}.dump());
        const Reply replaced = call(ports.controller, "PUT", QStringLiteral("/configs"), put);
        QVERIFY2(replaced.status == 204, replaced.body.dump().c_str());
        QVERIFY(
            call(ports.controller, "GET", QStringLiteral("/proxies")).body["proxies"].contains("renamed"));
        // A payload that does not parse is answered with 400. The core is not expected to exit
        // over it, as it does when its first configuration is bad.
        const QByteArray bad = QByteArray::fromStdString(Json{{"payload", "proxies: [1"}}.dump());
        QCOMPARE(call(ports.controller, "PUT", QStringLiteral("/configs"), bad).status, 400);
    }

    // Each row sets at most one switch through the environment and says what should follow. An
    // empty expected line means that no line is waited for, and the crash row is the one that
    // expects an exit.
    void faultSwitches_data() {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QString>("expectLine");
        QTest::addColumn<int>("expectExit"); // 999: keeps running
        QTest::newRow("crash code") << "STANDIN_CORE_CRASH_AFTER_MS"
                                    << "50"
                                    << ""
                                    << "" << 2;
        // A controller that cannot bind is logged as an error but does not end the core, so the
        // row expects it to keep running. The same holds for a refused TUN in the next row.
        QTest::newRow("controller bind error")
            << "STANDIN_CORE_CONTROLLER_BIND_ERROR"
            << "1"
            << ""
            << "level=error msg=\"External controller listen error: listen tcp " << 999;
        QTest::newRow("tun refusal") << "STANDIN_CORE_TUN_REFUSE"
                                     << "operation not permitted"
                                     << "tun:\n  enable: true\n"
                                     << "Start TUN listening error: operation not permitted" << 999;
        QTest::newRow("tun from the configuration") << ""
                                                    << ""
                                                    << "tun:\n  enable: true\n  device: utun7\n"
                                                    << "[TUN] Tun adapter listening at: utun7(" << 999;
        // The lines are numbered, so waiting for number 12 shows that the requested count was
        // reached.
        QTest::newRow("noise") << "STANDIN_CORE_NOISE_LINES"
                               << "12"
                               << ""
                               << "stand-in noise line 12" << 999;
        QTest::newRow("slow readiness") << "STANDIN_CORE_READY_DELAY_MS"
                                        << "300"
                                        << ""
                                        << "RESTful API listening" << 999;
    }
    void faultSwitches() {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(QString, extra);
        QFETCH(QString, expectLine);
        QFETCH(int, expectExit);
        const auto ports = standin::freePorts();
        QMap<QString, QString> env;
        if (!variable.isEmpty())
            env.insert(variable, value);
        // The crash row also has the core write a text to stderr. The end of the test looks for
        // it, which shows that stderr output is still collected from a core that died.
        if (variable == QLatin1String("STANDIN_CORE_CRASH_AFTER_MS"))
            env.insert(QStringLiteral("STANDIN_CORE_STDERR"), QStringLiteral("goroutine trouble"));
        standin::Process core(env);
        QVERIFY(core.startConfig(standin::config(ports, secret, 1, extra)));
        // startConfig() returns before the controller is up. With readiness put off by 300 ms the
        // line must still be missing here and then appear in the wait below.
        if (variable == QLatin1String("STANDIN_CORE_READY_DELAY_MS"))
            QVERIFY(core.lines().filter(QStringLiteral("RESTful API listening")).isEmpty());
        if (!expectLine.isEmpty())
            QVERIFY2(core.waitForLine(expectLine), qPrintable(core.lines().join('\n')));
        if (expectExit == 999) {
            QVERIFY(core.running());
            return;
        }
        QVERIFY(core.waitForExit());
        QCOMPARE(core.exitCode(), expectExit);
        QVERIFY(core.stderrData().contains("goroutine trouble"));
    }

    // Provider files are read from the core's home only, and never a device or a huge file whole.
    void providerFilesAreReadWithinBounds_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("device behind a link in the home") << "device"
                                                          << "not a regular file";
        QTest::newRow("file over the size cap") << "huge"
                                                << "larger than 33554432 bytes";
    }
    void providerFilesAreReadWithinBounds() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        // Declared before the core, so the directory is removed after the process object is gone.
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("providers")));
        const QString path = home.filePath(QStringLiteral("providers/p.yaml"));
        if (kind == QLatin1String("device")) {
            // The path itself lies inside the home directory and passes that check. The file it
            // leads to is an endless device, so the core has to look at the type of file before it
            // reads.
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        } else {
            QFile huge(path);
            QVERIFY(huge.open(QIODevice::WriteOnly));
            // 32 * 1024 * 1024 + 1 is 33554433, one byte over the cap of 33554432 named in the
            // message.
            QVERIFY(huge.resize(32 * 1024 * 1024 + 1)); // sparse: nothing is written
        }
        const QString config = configWith(
            {}, entry({"name: from-file", "type: select", "use: [p]"}), {},
            QStringLiteral("proxy-providers:\n  p:\n    type: file\n    path: ./providers/p.yaml\n"));
        standin::Process core;
        // The configuration is well-formed and correctly sealed. The refusal comes from loading
        // the provider file, which therefore has to happen during the start.
        QVERIFY(!core.startConfig(config, home.path()));
        QVERIFY(core.waitForExit());
        QCOMPARE(core.exitCode(), 1);
        const QStringList fatal = core.lines().filter(QStringLiteral("level=fatal"));
        QVERIFY2(fatal.size() == 1 && fatal[0].contains(reason), qPrintable(core.lines().join('\n')));
    }

    // A request head that does not complete is closed after the head time-out, on the mixed port
    // and on the controller alike; the controller still answers afterwards.
    void unfinishedHeadsAreClosed_data() {
        QTest::addColumn<bool>("controller");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("mixed, nothing sent") << false << QByteArray();
        QTest::newRow("mixed, half an HTTP head")
            << false << QByteArray("CONNECT 127.0.0.1:1 HTTP/1.1\r\nHost:");
        // The greeting announces two methods but brings one, so the core is left waiting for one
        // more byte.
        QTest::newRow("mixed, half a SOCKS greeting") << false << QByteArray::fromHex("050200");
        // A complete greeting, followed by a request for a host name of 0x20 = 32 bytes of which
        // two have arrived. The port is missing too.
        QTest::newRow("mixed, half a SOCKS request") << false << QByteArray::fromHex("05010005010003206162");
        QTest::newRow("controller, nothing sent") << true << QByteArray();
        QTest::newRow("controller, half a head") << true << QByteArray("GET /version HTTP/1.1\r\nAuthor");
        // The head is complete and announces 100 bytes of body, of which one is sent. The time-out
        // must therefore cover the body as well as the head.
        QTest::newRow("controller, head without its body")
            << true << QByteArray("PUT /configs HTTP/1.1\r\nContent-Length: 100\r\n\r\n{");
    }
    void unfinishedHeadsAreClosed() {
        QFETCH(bool, controller);
        QFETCH(QByteArray, sent);
        const auto ports = standin::freePorts();
        // The time-out is lowered to 300 ms through the environment, which is well inside the ten
        // seconds that closedByPeer() is given below.
        standin::Process core({{QStringLiteral("STANDIN_CORE_HEAD_TIMEOUT_MS"), QStringLiteral("300")}});
        QVERIFY(core.startConfig(standin::config(ports, secret, 1)));
        QVERIFY(core.waitForLine(QStringLiteral("RESTful API listening")));
        QTcpSocket socket;
        socket.setProxy(QNetworkProxy::NoProxy);
        socket.connectToHost(QHostAddress::LocalHost, quint16(controller ? ports.controller : ports.mixed));
        QVERIFY(socket.waitForConnected(5000));
        socket.write(sent);
        QVERIFY(closedByPeer(socket, 10000));
        QCOMPARE(call(ports.controller, "GET", QStringLiteral("/version")).status, 200);
    }

    // Whichever side sends faster than the other takes: the relay stops reading it once a bounded
    // amount is queued (and says so as its memory), and goes on when the other side reads again.
    void relayQueuesABoundedAmount_data() {
        QTest::addColumn<bool>("upload");
        QTest::newRow("download toward a client that does not read") << false;
        QTest::newRow("upload while the dial is under way") << true;
    }
    void relayQueuesABoundedAmount() {
        QFETCH(bool, upload);
        // More than the socket buffers on the way can hold.
        const qint64 total = 128 * 1024 * 1024;
        Firehose upstream(total);
        // Built in both rows but dialled in the upload row alone, where the core's connection
        // attempt has to stay unanswered for the whole measurement.
        UnansweredListener unanswered;
        QVERIFY(upstream.listen(QHostAddress::LocalHost, 0));
        const auto ports = standin::freePorts();
        standin::Process core;
        QVERIFY(core.startConfig(standin::config(ports, secret, 1)));
        QVERIFY(core.waitForLine(QStringLiteral("Mixed(http+socks) proxy listening")));

        QTcpSocket client;
        client.setProxy(QNetworkProxy::NoProxy);
        // The limit makes Qt stop reading at 64 KiB. Without it Qt would go on taking the download
        // into its own memory, and the core would never meet a client that does not read.
        client.setReadBufferSize(64 * 1024); // Qt takes no more than this from the socket
        client.connectToHost(QHostAddress::LocalHost, quint16(ports.mixed));
        QVERIFY(client.waitForConnected(5000));
        const QByteArray target =
            "127.0.0.1:" + QByteArray::number(upload ? unanswered.port : upstream.serverPort());
        client.write("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
        QByteArray head;
        qint64 clientQueued = 0;
        const QByteArray chunk(1024 * 1024, 'c');
        const auto clientHandedOver = [&]() { return clientQueued - client.bytesToWrite(); };
        if (upload) {
            // Sent at once, before the dial to the silent listener can complete.
            connect(&client, &QTcpSocket::bytesWritten, &client, [&]() {
                // Refilled as bytes leave, like Firehose, so that at most a few chunks wait here
                // and the rest is pushed as soon as the core takes it.
                while (clientQueued < total && client.bytesToWrite() < 4 * chunk.size()) {
                    client.write(chunk);
                    clientQueued += chunk.size();
                }
            });
            client.write(chunk);
            clientQueued += chunk.size();
        } else {
            // The head is read byte by byte up to the blank line, so no part of the stream behind
            // it is lost. Bytes already in the buffer are checked first, because
            // waitForReadyRead() waits for new data. Blocking is possible here since the system
            // completes the core's dial without help from the upstream object.
            while (!head.contains("\r\n\r\n") &&
                   (client.bytesAvailable() > 0 || client.waitForReadyRead(5000)))
                head += client.read(1);
            QVERIFY2(head.startsWith("HTTP/1.1 200"), head.constData());
        }
        // Counts on the sending side of the row: the client for an upload, the upstream for a
        // download. In both cases it is the progress of this sender that has to come to a stop.
        const auto handedOver = [&]() { return upload ? clientHandedOver() : upstream.handedOver(); };

        // Until the sending side has been stuck for ten looks at the core's memory in a row.
        qint64 last = -1;
        qint64 mostHeld = 0;
        int unchanged = 0;
        QDeadlineTimer guard(60000);
        // Every round makes a controller call, which runs the event loop and so lets the sender go
        // on if the core still takes data. `last` starts at -1, so the first look cannot count as
        // unchanged. The loop also ends when the total has gone in, which means that nothing held
        // the sender back, or when the guard runs out.
        while (unchanged < 10 && handedOver() < total && !guard.hasExpired()) {
            const Json connections = call(ports.controller, "GET", QStringLiteral("/connections")).body;
            mostHeld = qMax(mostHeld, connections.value("memory", qint64(0)));
            unchanged = handedOver() == last ? unchanged + 1 : 0;
            last = handedOver();
        }
        QVERIFY2(unchanged == 10,
                 qPrintable(QStringLiteral("%1 bytes went into the core unhindered").arg(handedOver())));
        // A value above 0 shows that the queue is reported as memory at all, and the upper limit
        // of 4 MiB, against 128 MiB on offer, shows that it is bounded.
        QVERIFY2(mostHeld > 0 && mostHeld <= 4 * 1024 * 1024,
                 qPrintable(QStringLiteral("%1 bytes held").arg(mostHeld)));
        // The upload row ends here because its dial is never answered, so there is no other side
        // that could start reading again.
        if (upload)
            return;

        // The upstream lives in this process too: wait through the event loop.
        client.setReadBufferSize(0);
        // Counts stream bytes that were read along with the head. For a 39-byte head whose blank
        // line starts at 35 this gives 39 - 35 - 4 = 0.
        qint64 received = head.size() - head.indexOf("\r\n\r\n") - 4;
        // The guard is the one started before the measurement, so both phases share its 60
        // seconds. Reaching the exact total shows that the pause neither lost nor repeated bytes.
        while (received < total && !guard.hasExpired()) {
            received += client.readAll().size();
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        QCOMPARE(received, total);
    }

    // A client that pipelines requests without reading the answers: the controller stops reading
    // once its answers back up, so the client is held back and the core's memory stays flat.
    void controllerHoldsBackAPipeliningClient() {
        const auto ports = standin::freePorts();
        standin::Process core;
        QVERIFY(core.startConfig(standin::config(ports, secret, 1)));
        QVERIFY(core.waitForLine(QStringLiteral("RESTful API listening at: 127.0.0.1:")));
        const qint64 pid = core.process().processId();
        // One request is made before memory is measured, so that what the core takes up for a
        // first request is already part of the starting value.
        QCOMPARE(call(ports.controller, "GET", QStringLiteral("/version")).status, 200);
        const qint64 before = residentBytes(pid);
        QVERIFY(before > 0);

        QTcpSocket client;
        client.setProxy(QNetworkProxy::NoProxy);
        // As with the relay, the small buffer keeps Qt from draining the answers, so they pile up
        // toward the controller.
        client.setReadBufferSize(64 * 1024); // the answers stay unread
        client.connectToHost(QHostAddress::LocalHost, quint16(ports.controller));
        QVERIFY(client.waitForConnected(5000));
        const QByteArray request = "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                   secret.toUtf8() + "\r\n\r\n";
        QByteArray chunk;
        // Built from whole requests, so the chunk ends at a request boundary, a little over 1 MiB.
        // However many chunks are sent, the controller sees an unbroken row of complete requests.
        while (chunk.size() < 1024 * 1024)
            chunk += request;
        const qint64 total = 512LL * 1024 * 1024;
        qint64 queued = 0;
        // Called once to start and afterwards whenever bytes have been written. Whole chunks are
        // queued, so the sum may pass `total` by part of a chunk.
        const auto topUp = [&]() {
            while (queued < total && client.bytesToWrite() < 4 * chunk.size()) {
                client.write(chunk);
                queued += chunk.size();
            }
        };
        connect(&client, &QTcpSocket::bytesWritten, &client, topUp);
        topUp();
        const auto handedOver = [&]() { return queued - client.bytesToWrite(); };

        // Until the client has been stuck for ten looks in a row (each a call on its own connection).
        qint64 last = -1;
        int unchanged = 0;
        QDeadlineTimer guard(60000);
        // The calls use connections of their own and must go on answering 200, so holding back one
        // client may not block the others. They also run the event loop that lets this client keep
        // sending.
        while (unchanged < 10 && handedOver() < total && !guard.hasExpired()) {
            QCOMPARE(call(ports.controller, "GET", QStringLiteral("/version")).status, 200);
            unchanged = handedOver() == last ? unchanged + 1 : 0;
            last = handedOver();
        }
        QVERIFY2(unchanged == 10,
                 qPrintable(QStringLiteral("%1 bytes of requests went in unhindered").arg(handedOver())));
        // Measured while the client is still connected and stuck, when the core holds the largest
        // amount it will keep for it.
        const qint64 grown = residentBytes(pid) - before;
        // The controller holds at most a megabyte unread and a megabyte of answers unsent; the rest
        // of what the client handed over waits in the kernel's socket buffers. The bound leaves room
        // for the sanitizers' own bookkeeping (about 20 MB here); unbounded, the core grew by as
        // much as it was handed.
        QVERIFY2(grown < 32 * 1024 * 1024,
                 qPrintable(QStringLiteral("the core grew by %1 bytes").arg(grown)));
        QVERIFY(core.running());
    }

    void crashBySignalAndFatalLine() {
        const auto ports = standin::freePorts();
        standin::Process aborting({{"STANDIN_CORE_CRASH_AFTER_MS", "0"}, {"STANDIN_CORE_CRASH_SIGNAL", "6"}});
        // The result of the start is left unchecked, because with a delay of 0 the core may die
        // before or after the start is seen as successful.
        aborting.startConfig(standin::config(ports, secret, 1));
        QVERIFY(aborting.waitForExit());
        // Death by a signal is reported as the negative signal number, so -6 stands for signal 6
        // and cannot be mistaken for an ordinary exit code.
        QCOMPARE(aborting.exitCode(), -6);
        standin::Process fatal({{"STANDIN_CORE_CRASH_AFTER_MS", "0"}, {"STANDIN_CORE_CRASH_FATAL", "boom"}});
        fatal.startConfig(standin::config(standin::freePorts(), secret, 1));
        QVERIFY(fatal.waitForExit());
        QCOMPARE(fatal.lines().filter(QStringLiteral("level=fatal msg=\"boom\"")).size(), 1);
    }

    void sigtermClosesAndExitsZero() {
        const auto ports = standin::freePorts();
        standin::Process core;
        QVERIFY(core.startConfig(standin::config(ports, secret, 1)));
        QVERIFY(core.waitForLine(QStringLiteral("RESTful API listening")));
        // On Unix terminate() sends SIGTERM, which the core is expected to handle with a clean end
        // and exit code 0, not by dying from the signal, which would show as -15.
        core.process().terminate();
        QVERIFY(core.waitForExit(5000));
        QCOMPARE(core.exitCode(), 0);
        // Binding the controller port again shows that the core released it and left no other
        // process holding it.
        QTcpServer again;
        QVERIFY(again.listen(QHostAddress::LocalHost, quint16(ports.controller)));
    }

    void ignoredSigtermStillDiesOnKill() {
        // For callers that have to fall back on kill(): the core stays alive through SIGTERM for
        // the 300 ms waited here, and SIGKILL, which no process can ignore, ends it with -9.
        standin::Process core({{"STANDIN_CORE_IGNORE_SIGTERM", "1"}});
        QVERIFY(core.startConfig(standin::config(standin::freePorts(), secret, 1)));
        core.process().terminate();
        QVERIFY(!core.waitForExit(300));
        core.process().kill();
        QVERIFY(core.waitForExit(5000));
        QCOMPARE(core.exitCode(), -9);
    }
};

// The class uses Q_OBJECT inside a .cpp file, so its moc output has to be included after the class
// definition. Without that include the meta-object code is not built with this file and linking
// fails.
TELVO_TEST(StandinCoreTest)
#include "StandinCoreTest.moc"
