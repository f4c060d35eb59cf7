#include "support/AsyncTest.h"
#include "support/TestMain.h"

#include <BinaryMessenger.h>
#include <HostChannels.h>
#include <LoginItem.h>
#include <MethodChannel.h>
#include <NativeTcpPing.h>
#include <PrivilegedProxyChannel.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace NativeTcpPing;
Q_DECLARE_METATYPE(QList<NativeTcpPing::InterfaceAddress>)

namespace {
InterfaceAddress iface(const QString& name, const char* ipv4, quint32 index = 2, bool up = true,
                       bool loopback = false) {
    InterfaceAddress e;
    e.name = name;
    e.up = up;
    e.loopback = loopback;
    e.hasAddress = true;
    e.ipv4 = ipv4 != nullptr;
    if (ipv4) {
        in_addr a{};
        ::inet_pton(AF_INET, ipv4, &a);
        e.ipv4Address = ntohl(a.s_addr);
    }
    e.index = index;
    return e;
}

// A TCP socket on 127.0.0.1 that is bound but not listening (connections are refused), or listening
// with a full queue (connections wait unanswered).
struct LocalSocket {
    int fd = -1;
    QList<int> clients;
    int port = 0;
    explicit LocalSocket(bool listenFull) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        if (!listenFull)
            return;
        ::listen(fd, 0);
        for (int i = 0; i < 4; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            clients.append(c);
        }
    }
    ~LocalSocket() {
        for (int c : clients)
            ::close(c);
        ::close(fd);
    }
};
} // namespace

class NativeTcpPingTest : public QObject {
    Q_OBJECT

private slots:
    void arguments_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<QString>("outcome"); // "not implemented", "BAD_ARGS" or the time-out used
        QTest::newRow("other method without arguments") << "ping" << QVariant() << "not implemented";
        QTest::newRow("no arguments") << "tcpPing" << QVariant() << "BAD_ARGS";
        QTest::newRow("empty host") << "tcpPing" << QVariant(QVariantMap{{"host", ""}, {"port", 80}})
                                    << "BAD_ARGS";
        QTest::newRow("host a number")
            << "tcpPing" << QVariant(QVariantMap{{"host", 1}, {"port", 80}}) << "BAD_ARGS";
        QTest::newRow("port a text") << "tcpPing" << QVariant(QVariantMap{{"host", "a"}, {"port", "80"}})
                                     << "BAD_ARGS";
        QTest::newRow("port a real") << "tcpPing" << QVariant(QVariantMap{{"host", "a"}, {"port", 80.0}})
                                     << "BAD_ARGS";
        QTest::newRow("port missing") << "tcpPing" << QVariant(QVariantMap{{"host", "a"}}) << "BAD_ARGS";
        QTest::newRow("port past 32 bits")
            << "tcpPing" << QVariant(QVariantMap{{"host", "a"}, {"port", qlonglong(1) << 33}}) << "BAD_ARGS";
        QTest::newRow("default time-out")
            << "tcpPing" << QVariant(QVariantMap{{"host", "a"}, {"port", 80}}) << "5000";
        QTest::newRow("time-out a text")
            << "tcpPing" << QVariant(QVariantMap{{"host", "a"}, {"port", 80}, {"timeoutMs", "100"}})
            << "5000";
        QTest::newRow("time-out given")
            << "tcpPing" << QVariant(QVariantMap{{"host", "a"}, {"port", 80}, {"timeoutMs", 1500}}) << "1500";
        QTest::newRow("time-out zero")
            << "tcpPing" << QVariant(QVariantMap{{"host", "a"}, {"port", 80}, {"timeoutMs", 0}}) << "0";
    }
    void arguments() {
        QFETCH(QString, method);
        QFETCH(QVariant, arguments);
        QFETCH(QString, outcome);
        const auto prepared = prepare({method, arguments});
        if (const auto* request = std::get_if<Request>(&prepared)) {
            QCOMPARE(QString::number(request->timeoutMs), outcome);
            QCOMPARE(request->host, "a");
            QCOMPARE(request->port, 80);
            return;
        }
        const auto& response = std::get<MethodResponse>(prepared);
        if (outcome == "not implemented") {
            QCOMPARE(int(response.kind), int(MethodResponse::Kind::notImplemented));
        } else {
            QCOMPARE(response.errorCode, outcome);
            QCOMPARE(response.errorMessage, "host/port missing");
        }
    }

    void picksThePhysicalInterface_data() {
        QTest::addColumn<QList<InterfaceAddress>>("interfaces");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("only loopback, tunnels and peer links")
            << QList<InterfaceAddress>{iface("lo0", "127.0.0.1", 1, true, true), iface("utun3", "10.0.0.2"),
                                       iface("awdl0", "10.1.0.2"), iface("llw0", "10.2.0.2"),
                                       iface("tun0", "198.18.0.1")}
            << "";
        QTest::newRow("link-local only") << QList<InterfaceAddress>{iface("en0", "169.254.10.3")} << "";
        QTest::newRow("unspecified address") << QList<InterfaceAddress>{iface("en0", "0.0.0.0")} << "";
        QTest::newRow("down, then up")
            << QList<InterfaceAddress>{iface("en0", "192.168.1.5", 4, false), iface("en1", "192.168.2.5", 5)}
            << "en1";
        QTest::newRow("IPv6 entry before the IPv4 one")
            << QList<InterfaceAddress>{iface("eth0", nullptr, 2), iface("eth0", "10.9.8.7", 2)} << "eth0";
        QTest::newRow("no index") << QList<InterfaceAddress>{iface("en0", "192.168.1.5", 0)} << "";
        QTest::newRow("bridges and containers skipped")
            << QList<InterfaceAddress>{iface("bridge100", "192.168.64.1"), iface("docker0", "172.17.0.1"),
                                       iface("veth12", "172.17.0.2"), iface("wlp2s0", "192.168.0.9", 3)}
            << "wlp2s0";
        QTest::newRow("first qualifying wins")
            << QList<InterfaceAddress>{iface("en0", "192.168.1.5", 4), iface("en1", "192.168.2.5", 5)}
            << "en0";
    }
    void picksThePhysicalInterface() {
        QFETCH(QList<InterfaceAddress>, interfaces);
        QFETCH(QString, chosen);
        const auto picked = pickPhysicalInterface(interfaces);
        QCOMPARE(picked ? picked->name : QString(), chosen);
        if (picked) {
            for (const auto& e : interfaces) {
                if (e.name == chosen)
                    QCOMPARE(picked->index, e.index);
            }
        }
    }

    void connectsToALocalListener() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QVERIFY(tcpPingBoundToPhysical("127.0.0.1", server.serverPort(), 2000) >= 0);
    }

    void refusedPortFails() {
        const LocalSocket closed(false);
        QCOMPARE(tcpPingBoundToPhysical("127.0.0.1", closed.port, 2000), -1);
    }

    void unansweredConnectionTimesOut() {
        const LocalSocket full(true);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(tcpPingBoundToPhysical("127.0.0.1", full.port, 300), -1);
        QVERIFY(timer.elapsed() >= 250);
    }

    void unresolvableNameFails() {
        // A label longer than 63 characters fails in the resolver itself, without a query.
        QCOMPARE(tcpPingBoundToPhysical(QString(64, 'a') + ".invalid", 80, 2000), -1);
    }

    void channelAnswersThroughTheEngine() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        Engine engine;
        HostChannels::install(engine.hostMessenger(), "io.telvo.app",
                              std::make_shared<PrivilegedProxyChannel>(nullptr),
                              std::make_shared<LoginItem>("/x"));
        const MethodChannel app(engine.appMessenger(), "io.telvo.app/native_tcp_ping");
        const QString method = "tcpPing";
        const QVariant good = QVariantMap{{"host", "127.0.0.1"}, {"port", int(server.serverPort())}};
        const QVariant bad = QVariantMap{{"host", "127.0.0.1"}, {"port", "80"}};
        const MethodResponse ok = runTask(app.invokeMethod(method, good));
        QVERIFY(ok.isSuccess());
        QCOMPARE(ok.result.metaType().id(), QMetaType::Int);
        QVERIFY(ok.result.toInt() >= 0);
        const MethodResponse refused = runTask(app.invokeMethod(method, bad));
        QCOMPARE(refused.errorCode, "BAD_ARGS");
    }
};

TELVO_TEST(NativeTcpPingTest)
#include "NativeTcpPingTest.moc"
