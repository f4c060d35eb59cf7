/*
 * Tests the periodic report a signed-in client sends to a device-limit server, and the restriction
 * it derives from the answer. ReportFixture sets up the stores, the clock, the configuration and
 * two loopback servers; a test changes some of these, runs a round with tick() or lets start()
 * follow the fake clock, and then looks at the reports received, the log and state(). Rounds share
 * the last good server, the cached public address, the device id and the current restriction, so
 * the order of rounds within a test matters. The pure functions for joining addresses, decoding
 * and parsing are checked by tables of their own.
 */
#include "support/AsyncTest.h"
#include "support/FakeClock.h"
#include "support/FakeReportServer.h"
#include "support/LogCapture.h"
#include "support/ScopedAppConfig.h"
#include "support/ScopedInstance.h"
#include "support/TestMain.h"

#include "base/AesUtil.h"
#include "l10n/Localizations.h"
#include "panel/device/DeviceReport.h"
#include "session/TokenService.h"
#include "storage/SecureStorage.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
const QString kEmail = QStringLiteral("ada@example.com");
const QString kToken = QStringLiteral("tok-123456");
const QString kKey = QStringLiteral("0123456789abcdef0123456789abcdef");

// A signed-in user on a fresh store, a report server on loopback and a report aimed at it.
struct ReportFixture {
    // Members are destroyed in reverse order, so the directory, declared first, outlives the store
    // whose file lies in it.
    QTemporaryDir dir;
    SecureStorage store{dir.filePath("secure.dat")};
    TokenService tokens;
    FakeClock clock;
    ScopedAppConfig appConfig;
    FakeReportServer server;
    TestHttpServer ipServer;
    std::unique_ptr<DeviceReport> report;

    // The key goes to the server as well, which needs it to read encrypted reports. The number of
    // ports is the number of report addresses the client is given.
    explicit ReportFixture(QString key = kKey, int ports = 1) : server(key) {
        // Installed before anything is saved, so that the token and user data written below land
        // in this fixture's stores.
        secureStorageScope.emplace(&store);
        tokenServiceScope.emplace(&tokens);
        setCurrentAppLocale(AppLocale(QStringLiteral("zh"), QStringLiteral("CN")));
        // A constructor has no result to return, so a failed start is thrown; otherwise the test
        // would go on with servers that cannot answer.
        if (!server.start(ports) || !ipServer.listen())
            throw std::runtime_error("servers did not start");
        QStringList urls;
        // Each address ends in a slash on purpose, so every round also relies on joinUrl() not
        // doubling it.
        for (int i = 0; i < ports; ++i)
            urls.append(server.baseUrl(i) + QStringLiteral("/"));
        configure([&](DeviceLimitConfig& c) { c.reportUrl = urls; });
        // Token and email are both required for a round; without either of them nothing is sent.
        runTask(tokens.saveToken(kToken));
        mirror("email", kEmail);
        DeviceReportPorts ports_;
        ports_.currentNode = [] { return QStringLiteral("Tokyo 01"); };
        // Only the node named by currentNode has a delay of 87, so that number in the payload
        // shows that the right name was passed on.
        ports_.nodeDelay = [](const QString& node) { return node == QStringLiteral("Tokyo 01") ? 87 : 0; };
        // The lambda captures nothing, so the coroutine has no captured state that could be gone
        // when it resumes.
        ports_.deviceModel = []() -> QCoro::Task<QString> { co_return QStringLiteral("MacBookPro18,3"); };
        report = std::make_unique<DeviceReport>(ports_);
        // Address lookups stay on loopback. Until a test adds routes, both answer 404.
        report->publicIpUrls = {ipServer.url("/a"), ipServer.url("/b")};
    }
    // The report goes first, while the token service and store it works with are still installed;
    // then the scopes are undone in the reverse order of their creation.
    ~ReportFixture() {
        report.reset();
        tokenServiceScope.reset();
        secureStorageScope.reset();
    }
    // Starts from the device section now in force, so successive calls add up and a test can
    // change one field at a time. The section is switched on before the edit, so the edit can
    // still switch it off.
    void configure(const std::function<void(DeviceLimitConfig&)>& edit) {
        AppConfig config = AppConfig::defaults();
        config.deviceLimit = appConfig.service().deviceLimit();
        config.deviceLimit.enabled = true;
        edit(config.deviceLimit);
        appConfig.set(config);
    }
    // Writes the stored copy of one user field, from which a round takes its payload.
    void mirror(const char* name, const QString& value) {
        runTask(store.set(QStringLiteral("orvane.user.") + QLatin1String(name), value));
    }
    // Runs one complete round, without start() and without timers.
    void round() { runTask(report->tick()); }
    // Optional because they are filled in the constructor body, once the store and token service
    // exist, and emptied by the destructor in a chosen order.
    std::optional<ScopedInstance<SecureStorage>> secureStorageScope;
    std::optional<ScopedInstance<TokenService>> tokenServiceScope;
};
} // namespace

Q_DECLARE_METATYPE(DeviceReportState)

class DeviceReportTest : public QObject {
    Q_OBJECT
private slots:
    void roundsFollowTheClock_data() {
        QTest::addColumn<int>("configured");
        QTest::addColumn<int>("effective");
        // A configured interval that is too short is replaced by 60 s and not raised to the
        // minimum: 3 becomes 60, while 5 is used as it is.
        QTest::newRow("3 s counts as 60") << 3 << 60;
        QTest::newRow("5 s stays") << 5 << 5;
    }
    void roundsFollowTheClock() {
        QFETCH(int, configured);
        QFETCH(int, effective);
        ReportFixture f;
        f.configure([&](DeviceLimitConfig& c) { c.intervalSeconds = configured; });
        LogCapture log;
        f.report->start();
        f.report->start(); // a second start changes nothing
        QVERIFY(f.report->started());
        QVERIFY(log.contains(QStringLiteral("[DeviceReport] start, interval=%1s, urls=1").arg(effective)));
        // The first report goes out on start, without the clock having moved.
        QVERIFY(f.server.waitForReports(1));
        // The round has to be over before the clock moves, so that what follows tests the timer
        // and not a late reply.
        QTRY_VERIFY(!f.report->running());
        // One second before the interval ends nothing may be sent; for 60 that is 59 s, and the
        // single second below completes it. Processing events gives a report sent too early the
        // chance to show up.
        f.clock.advanceSeconds(effective - 1);
        QCoreApplication::processEvents();
        QCOMPARE(f.server.reports().size(), 1);
        f.clock.advanceSeconds(1);
        QVERIFY(f.server.waitForReports(2));
        QTRY_VERIFY(!f.report->running());
        f.report->stop();
        // Three more intervals pass after the stop. The count of pending timers shows that the
        // timer was really removed and does not merely fire without effect.
        f.clock.advanceSeconds(effective * 3);
        QCoreApplication::processEvents();
        QCOMPARE(f.server.reports().size(), 2);
        QCOMPARE(f.clock.pendingTimers(), 0);
    }

    void inactiveSectionIsNotStarted() {
        ReportFixture f;
        // The section itself stays enabled, since configure() sets that first; the empty address
        // list alone makes it inactive.
        f.configure([](DeviceLimitConfig& c) { c.reportUrl.clear(); });
        LogCapture log;
        f.report->start();
        QVERIFY(!f.report->started());
        QVERIFY(log.contains(QStringLiteral("[DeviceReport] config disabled or empty, skip")));
        // A round run directly must check the same condition, not only start().
        f.round();
        QCOMPARE(f.server.reports().size(), 0);
    }

    void missingUserSkipsTheRound() {
        ReportFixture f;
        // The token is still there, so this shows that the email alone is enough to stop a round.
        runTask(f.store.erase(QStringLiteral("orvane.user.email")));
        LogCapture log;
        f.round();
        QVERIFY(log.contains(QStringLiteral("[DeviceReport] skip: missing email/token")));
        QCOMPARE(f.server.reports().size(), 0);
    }

    // Members in their order and under their conditions; the log never shows who or where.
    void payloadMembersAndLog() {
        ReportFixture f;
        f.configure([](DeviceLimitConfig& c) {
            // Without this switch the payload has no localIp.
            c.reportIp = true;
            c.intervalSeconds = 30;
        });
        // These values test the conditions for optional members. A plan id of 0 and a traffic
        // value that is no number are left out of the key list below, whereas a negative balance
        // is valid and is sent.
        f.mirror("plan_id", QStringLiteral("0"));
        f.mirror("plan_name", QStringLiteral("Pro"));
        f.mirror("plan_expires_at", QStringLiteral("1900000000"));
        f.mirror("balance", QStringLiteral("-250"));
        f.mirror("total_traffic", QStringLiteral("not a number"));
        // The first service answers with a page that merely contains an address. That must be
        // refused and the next service asked, whose answer is accepted after the spaces and
        // newline are trimmed.
        f.ipServer.route("/a", TestResponse::text("<html>\n<body>203.0.113.9</body>\n</html>"));
        f.ipServer.route("/b", TestResponse::text("  203.0.113.7 \n"));
        LogCapture log;
        f.round();
        QCOMPARE(f.server.reports().size(), 1);
        const Json p = f.server.reports().first().payload;
        QStringList keys;
        for (auto it = p.begin(); it != p.end(); ++it)
            keys << QString::fromStdString(it.key());
        // The comparison includes the order, so it works only while the Json type keeps members in
        // the order they were inserted.
        QCOMPARE(keys, QStringList({"email", "deviceId", "platform", "deviceType", "deviceModel",
                                    "appVersion", "ts", "intervalSec", "locale", "currentNode",
                                    "lastLatencyMs", "planName", "planExpiresAt", "balance", "localIp"}));
        QCOMPARE(p["email"].get<std::string>(), kEmail.toStdString());
        const QString id = QString::fromStdString(p["deviceId"].get<std::string>());
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(id).hasMatch());
        QCOMPARE(p["deviceModel"].get<std::string>(), std::string("MacBookPro18,3"));
        // The timestamp is in seconds, while the clock counts milliseconds.
        QCOMPARE(p["ts"].get<qint64>(), f.clock.nowMs() / 1000);
        QCOMPARE(p["intervalSec"].get<int>(), 30);
        QCOMPARE(p["locale"].get<std::string>(), std::string("zh-CN"));
        QCOMPARE(p["lastLatencyMs"].get<int>(), 87);
        QCOMPARE(p["balance"].get<qint64>(), -250);
        QCOMPARE(p["localIp"].get<std::string>(), std::string("203.0.113.7"));
        // The device id is among the values searched for too, since it identifies a machine as
        // surely as the email does a person.
        QVERIFY(
            log.leaks({kEmail, id, QStringLiteral("203.0.113.7"), QStringLiteral("-250"), kToken}).isEmpty());
        // The address is cached: the next round asks no echo service.
        const int asked = f.ipServer.requests().size();
        f.round();
        QCOMPARE(f.ipServer.requests().size(), asked);
        QCOMPARE(f.server.reports().size(), 2);
        QCOMPARE(f.server.reports().at(1).payload["localIp"].get<std::string>(), std::string("203.0.113.7"));
    }

    void concurrentIpLookupsShareOne() {
        ReportFixture f;
        TestResponse slow = TestResponse::text("198.51.100.4");
        // The delay keeps the first lookup open when the second begins. QCoro tasks start running
        // when called, so both are under way before either is awaited, and the second has to join
        // the first.
        slow.delayMs = 100;
        f.ipServer.route("/a", slow);
        auto first = f.report->publicIp();
        auto second = f.report->publicIp();
        QCOMPARE(runTask(std::move(first)).value_or(QString()), QStringLiteral("198.51.100.4"));
        QCOMPARE(runTask(std::move(second)).value_or(QString()), QStringLiteral("198.51.100.4"));
        QCOMPARE(f.ipServer.requests().size(), 1);
    }

    void deviceIdKeptOrReplaced_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("kept");
        // A stored id needs at least 16 characters. One with 15 is treated like a missing one and
        // replaced.
        QTest::newRow("15 characters") << QStringLiteral("abcdefghijklmno") << false;
        QTest::newRow("16 characters") << QStringLiteral("abcdefghijklmnop") << true;
        // A null string marks the row in which nothing is stored; the test below skips the write
        // for it.
        QTest::newRow("none") << QString() << false;
    }
    void deviceIdKeptOrReplaced() {
        QFETCH(QString, stored);
        QFETCH(bool, kept);
        ReportFixture f;
        if (!stored.isNull())
            runTask(f.store.set(DeviceReport::kDeviceIdKey, stored));
        const QString id = runTask(f.report->deviceId());
        if (kept) {
            QCOMPARE(id, stored);
        } else {
            // A new id has 64 characters and must be in the store by the time the call returns, or
            // the next start would appear as a different device.
            QCOMPARE(id.size(), 64);
            QCOMPARE(runTask(f.store.get(DeviceReport::kDeviceIdKey)).value_or(QString()), id);
        }
        // Kept or new, the id must be the same on the second request.
        QCOMPARE(runTask(f.report->deviceId()), id);
    }

    // Two servers, the first failing: the round ends on the second, and the next starts there.
    void rotationFromLastGoodServer() {
        ReportFixture f(kKey, 2);
        // The first server still records what it refuses. One round therefore yields two reports:
        // the failed one on port 0 and the good one on port 1.
        f.server.failingPorts = {0};
        f.round();
        QCOMPARE(f.report->lastGoodIndex(), 1);
        QCOMPARE(f.server.reports().size(), 2);
        f.server.failingPorts.clear();
        f.round();
        // Only one report is added, and it goes to port 1 although port 0 works again: the last
        // good server is tried first.
        QCOMPARE(f.server.reports().size(), 3);
        QCOMPARE(f.server.http().requests().last().portIndex, 1);
        // All failing: the round says so and the restriction stays as it was.
        f.server.replyWith(Json{{"kicked", true}});
        f.round();
        // Sets up a restriction, so that the failing round below has something it could wrongly
        // lift.
        QVERIFY(f.report->state().restricted());
        f.server.failingPorts = {0, 1};
        f.server.failingStatus = 0;
        LogCapture log;
        f.round();
        QVERIFY(log.contains(QStringLiteral("[DeviceReport] all urls failed this round")));
        QVERIFY(f.report->state().restricted());
    }

    void encryptionModes_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("encPath");
        QTest::addColumn<bool>("encBody");
        // In this row and the next the two switches are on but must have no effect, because
        // encryption is disabled or has no key.
        QTest::newRow("plain") << false << kKey << true << true;
        QTest::newRow("empty key") << true << QString() << true << true;
        QTest::newRow("path") << true << kKey << true << false;
        QTest::newRow("body") << true << kKey << false << true;
        QTest::newRow("both") << true << kKey << true << true;
        // The other keys have 32 characters; this one has 16, so key handling is tested for more
        // than one length.
        QTest::newRow("short key, both") << true << QStringLiteral("k3y-of-16-chars!") << true << true;
    }
    void encryptionModes() {
        QFETCH(bool, enabled);
        QFETCH(QString, key);
        QFETCH(bool, encPath);
        QFETCH(bool, encBody);
        ReportFixture f(key);
        f.configure([&](DeviceLimitConfig& c) {
            c.encryption.enabled = enabled;
            c.encryption.key = key;
            c.encryption.encryptionPath = enabled && encPath;
            c.encryption.encryptionParam = enabled && encBody;
        });
        // A part is encrypted only if the section is enabled, its own switch is on and the key is
        // not empty. Path and body are decided separately.
        const bool pathOn = enabled && encPath && !key.isEmpty();
        const bool bodyOn = enabled && encBody && !key.isEmpty();
        f.server.replyWith(Json{{"kicked", true}, {"currentCount", 4}, {"limit", 3}});
        f.round();
        QCOMPARE(f.server.reports().size(), 1);
        const FakeReportServer::Report r = f.server.reports().first();
        QCOMPARE(r.error, QString());
        QCOMPARE(r.pathEncrypted, pathOn);
        QCOMPARE(r.bodyEncrypted, bodyOn);
        // Holds in every mode: whether the path came plain or encrypted, the server must arrive at
        // the same one.
        QCOMPARE(r.decodedPath, QStringLiteral("/device/report"));
        // The IV is sent as soon as either part is encrypted, and is absent when both are plain.
        QCOMPARE(r.iv.isEmpty(), !pathOn && !bodyOn);
        if (!r.iv.isEmpty())
            QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(r.iv).hasMatch());
        QCOMPARE(r.payload["email"].get<std::string>(), kEmail.toStdString());
        // The answer comes encrypted only to an encrypted path, and is read either way.
        QCOMPARE(f.report->state().kind, DeviceRestrictionKind::limitExceeded);
        QCOMPARE(f.report->state().currentCount, 4);
    }

    // With the body alone encrypted, the answer is taken as it comes, never decrypted.
    void bodyOnlyReplyIsNotDecrypted() {
        const QString iv = QStringLiteral("0011223344556677");
        const QString inner = R"({"code":0,"data":{"blocked":true}})";
        const QString wrapped = QStringLiteral(R"({"data":"%1"})").arg(AesUtil::encrypt(inner, kKey, iv));
        // The flag says whether the path was encrypted. With false the wrapped text comes back
        // untouched, although key and IV would open it.
        QCOMPARE(decodeDeviceReply(wrapped, false, iv, kKey), wrapped);
        QCOMPARE(decodeDeviceReply(wrapped, true, iv, kKey), inner);
        // Data that cannot be decrypted is handed on unchanged, and judging it is left to the
        // parser.
        QCOMPARE(decodeDeviceReply(R"({"data":"not base64"})", true, iv, kKey),
                 QStringLiteral(R"({"data":"not base64"})"));
    }

    void replyToState_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("limit");
        // When both flags are set, blocked takes precedence over kicked.
        QTest::newRow("both flags") << R"({"code":0,"data":{"blocked":true,"kicked":true}})" << true
                                    << int(DeviceRestrictionKind::adminBlocked) << "" << 0 << 0;
        // A message of the wrong type becomes an empty text; it does not spoil the rest of the
        // answer, and the counts are still read.
        QTest::newRow("kicked, odd message")
            << R"({"code":0,"data":{"kicked":true,"currentCount":4,"limit":3,"blockMessage":5}})" << true
            << int(DeviceRestrictionKind::limitExceeded) << "" << 4 << 3;
        // Only a real JSON true restricts. The number 1 leaves the kind at none, but the message
        // is still taken over.
        QTest::newRow("truthy but not true") << R"({"code":0,"data":{"blocked":1,"blockMessage":"x"}})"
                                             << true << int(DeviceRestrictionKind::none) << "x" << 0 << 0;
        // A code other than 0, data that is no object and text that is no JSON give no state at
        // all. That differs from a state without restriction, which would lift an existing one.
        QTest::newRow("code 1") << R"({"code":1,"data":{"blocked":true}})" << false << 0 << "" << 0 << 0;
        QTest::newRow("data a list") << R"({"code":0,"data":[]})" << false << 0 << "" << 0 << 0;
        QTest::newRow("not JSON") << "<html>" << false << 0 << "" << 0 << 0;
    }
    void replyToState() {
        QFETCH(QString, reply);
        QFETCH(bool, usable);
        const std::optional<DeviceReportState> s = parseDeviceReportReply(reply);
        QCOMPARE(s.has_value(), usable);
        // For unusable replies the remaining columns are fillers and are not compared.
        if (!s)
            return;
        // QTEST compares with the named column of the current row, so these columns need no
        // QFETCH.
        QTEST(int(s->kind), "kind");
        QTEST(s->message, "message");
        QTEST(int(s->currentCount), "count");
        QTEST(int(s->limit), "limit");
    }

    // The same restriction twice tells the listeners once; an answer without one, a switched-off
    // section and a stop each lift it.
    void notifiesOnChangeOnly() {
        ReportFixture f;
        // Attached before the first round, so the count includes the change from no restriction to
        // blocked.
        QSignalSpy spy(f.report.get(), &DeviceReport::stateChanged);
        f.server.replyWith(Json{{"blocked", true}, {"blockMessage", "no"}});
        f.round();
        f.round();
        QCOMPARE(spy.count(), 1);
        // An empty answer is a valid one without restriction, so it counts as a change and brings
        // the second signal.
        f.server.replyWith(Json::object());
        f.round();
        QCOMPARE(spy.count(), 2);
        QVERIFY(!f.report->state().restricted());

        f.server.replyWith(Json{{"blocked", true}});
        f.round();
        // The server would still answer blocked, but the round finds the section switched off and
        // clears the state without asking.
        f.configure([](DeviceLimitConfig& c) { c.enabled = false; });
        f.round();
        QVERIFY(!f.report->state().restricted());

        f.configure([](DeviceLimitConfig& c) { c.enabled = true; });
        f.round();
        QVERIFY(f.report->state().restricted());
        // Stopping has to clear the state as well, since no later round would come to lift it.
        f.report->stop();
        QVERIFY(!f.report->state().restricted());
    }

    // A sign-out while a report is on its way: its answer must not block the next session.
    void signOutDropsTheRoundInFlight() {
        ReportFixture f;
        f.server.replyWith(Json{{"blocked", true}});
        // Holds the answer back long enough for the stop and the next round to come before it.
        f.server.delayMs = 200;
        QCoro::Task<> first = f.report->tick(); // under way: waits for the server
        // Wait until the request has arrived: stopping earlier could prevent it from being sent,
        // and there would be no late answer to test.
        QVERIFY(f.server.waitForReports(1));
        QVERIFY(f.report->running());
        QSignalSpy spy(f.report.get(), &DeviceReport::stateChanged);
        f.report->stop();
        // The report is free again at once, although the old request is still open; otherwise the
        // next session's round would be turned away.
        QVERIFY(!f.report->running());
        // The next session's round goes out at once and is the one that counts.
        f.server.replyWith(Json::object());
        f.server.delayMs = 0;
        f.round();
        // One report from each session; the second did not wait for the first.
        QCOMPARE(f.server.reports().size(), 2);
        // The first round's late answer arrives and changes nothing.
        runTask(std::move(first));
        // Neither round may signal: the new session's answer brings no restriction, and the old
        // blocked answer must be ignored.
        QCOMPARE(spy.count(), 0);
        QVERIFY(!f.report->state().restricted());
        QVERIFY(!f.report->running());
    }

    // The login token goes only to a report server on an encrypted connection.
    void tokenOnlyOverHttps() {
        ReportFixture f;
        f.round();
        // The fixture's server speaks plain HTTP, so the report arrives but without an
        // Authorization header.
        QVERIFY(!f.server.reports().first().authorization.size());

        TestCa ca;
        // The guard must be kept until the end of the test, or the handshake with the second
        // server would fail.
        const auto trust = ca.trustInThisProcess();
        FakeReportServer tls(kKey);
        QVERIFY(tls.startTls(ca));
        f.configure([&](DeviceLimitConfig& c) { c.reportUrl = {tls.baseUrl()}; });
        f.round();
        QCOMPARE(tls.reports().size(), 1);
        QCOMPARE(tls.reports().first().authorization, ("Bearer " + kToken).toUtf8());
    }

    void joinUrl_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("url");
        // Spaces around the base are trimmed, and exactly one slash joins the parts, whether both
        // sides bring one or, as in the next row, neither does.
        QTest::newRow("trailing slash") << " https://r.example/ "
                                        << "/device/report"
                                        << "https://r.example/device/report";
        QTest::newRow("no leading slash") << "https://r.example"
                                          << "rp/x"
                                          << "https://r.example/rp/x";
    }
    void joinUrl() {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QTEST(DeviceReport::joinUrl(base, path), "url");
    }
};

TELVO_TEST(DeviceReportTest)
#include "DeviceReportTest.moc"
