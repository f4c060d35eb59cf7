#include "coreconfig/GeodataService.h"
#include "net/AppHttpClient.h"
#include "net/UserAgentService.h"
#include "storage/PreferenceStore.h"
#include "support/AsyncTest.h"
#include "support/FakeClock.h"
#include "support/FakeNetworkEnvironment.h"
#include "support/LogCapture.h"
#include "support/ScopedInstance.h"
#include "support/TestHttpServer.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
const QByteArray kMarker = QByteArray("\xAB\xCD\xEF", 3) + "MaxMind.com";
constexpr qint64 MiB = 1'048'576;
constexpr qint64 kDayMs = 86'400'000;

// A file of `size` bytes whose metadata marker ends `gap` bytes before the end (no marker: gap < 0).
QByteArray mmdb(qint64 size, qint64 gap = 1000, char fill = 'm') {
    QByteArray bytes(size, fill);
    if (gap >= 0)
        bytes.replace(size - gap - kMarker.size(), kMarker.size(), kMarker);
    return bytes;
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
} // namespace

class GeodataTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        QDir(GeodataService::homeDir()).removeRecursively();
        m_prefsDir = std::make_unique<QTemporaryDir>();
        m_prefs = std::make_unique<PreferenceStore>(m_prefsDir->filePath("prefs.ini"));
        m_preferenceStoreScope.emplace(m_prefs.get());
        m_clock = std::make_unique<FakeClock>();
        m_network = std::make_unique<Network>(); // no core running: downloads go direct
        m_server = std::make_unique<TestHttpServer>();
        QVERIFY(m_server->listen());
        m_service = std::make_unique<GeodataService>(*m_prefs, *m_clock, *AppHttpClient::instance());
        auto& s = m_service->settings();
        s.geoIpMirrors = {m_server->url("/gh/geoip.metadb"), m_server->url("/cdn/geoip.metadb"),
                          m_server->url("/fastly/geoip.metadb")};
        s.geoSiteMirrors = {m_server->url("/gh/geosite.dat"), m_server->url("/cdn/geosite.dat"),
                            m_server->url("/fastly/geosite.dat")};
        s.chinaHosts = {"/cdn/", "/fastly/"};
        s.globalHosts = {"/gh/"};
        s.responseTimeoutMs = 5000;
        m_service->setAssetLoader([this](const QString& name) {
            if (!m_assets.contains(name))
                throw std::runtime_error("no asset");
            return m_assets.value(name);
        });
    }
    void cleanup() {
        m_service.reset();
        m_server.reset();
        m_network.reset();
        m_clock.reset();
        m_preferenceStoreScope.reset();
        m_assets.clear();
    }

    void mmdbCheck_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("metadata well inside the last 128 KiB") << mmdb(MiB, 100'000) << true;
        QTest::newRow("marker ends one byte before the end") << mmdb(MiB, 1) << true;
        QTest::newRow("marker ends at the last byte") << mmdb(MiB, 0) << false;
        QTest::newRow("marker before the last 128 KiB") << mmdb(MiB, 140'000) << false;
        QTest::newRow("no marker") << mmdb(2 * MiB, -1) << false;
        QTest::newRow("shorter than 1 MiB") << mmdb(MiB - 1) << false;
    }
    void mmdbCheck() {
        QFETCH(QByteArray, bytes);
        const QString path = GeodataService::homeDir() + "/check.mmdb";
        writeFile(path, bytes);
        QTEST(GeodataService::isValidMmdb(path), "valid");
        QVERIFY(!GeodataService::isValidMmdb(path + ".missing"));
    }

    void mirrorOrder() {
        GeodataService builtIn(*m_prefs, *m_clock, *AppHttpClient::instance());
        const QStringList mirrors = GeodataService::Settings::defaults().geoIpMirrors;
        QCOMPARE(mirrors.size(), 3);
        const QStringList global = builtIn.orderMirrors(mirrors);
        QVERIFY(global[0].startsWith("https://github.com/"));
        QVERIFY(global[1].startsWith("https://cdn.jsdelivr.net/"));
        QVERIFY(global[2].startsWith("https://fastly.jsdelivr.net/"));
        builtIn.setChinaRegionProvider([] { return true; });
        LogCapture log;
        const QStringList china = builtIn.orderMirrors(mirrors);
        QCOMPARE(china, (QStringList{global[2], global[1], global[0]}));
        QVERIFY(log.contains("[GeodataService] 🇨🇳 中国地区，优先使用 jsDelivr 镜像"));
    }

    void updateWindows() {
        LogCapture log;
        QVERIFY(m_service->needsUpdate()); // never updated
        QCOMPARE(m_prefs->getInt(GeodataService::kLastCheckKey), m_clock->nowMs());
        const qint64 checked = m_clock->nowMs();
        m_clock->advanceMs(kDayMs - 1);
        QVERIFY(!m_service->needsUpdate());
        QVERIFY(log.contains("[GeodataService] 距离上次检查不足 1 天，跳过"));
        QCOMPARE(m_prefs->getInt(GeodataService::kLastCheckKey), checked);

        m_clock->advanceMs(1);
        m_prefs->setInt(GeodataService::kLastUpdateKey, m_clock->nowMs() - 6 * kDayMs);
        QVERIFY(!m_service->needsUpdate());
        m_clock->advanceMs(kDayMs);
        m_prefs->setInt(GeodataService::kLastUpdateKey, m_clock->nowMs() - 8 * kDayMs);
        QVERIFY(m_service->needsUpdate());
        QVERIFY(log.contains("已超过 7 天"));
    }

    void invalidAssetStartsAnUpdate() {
        m_assets = {{"geoip.metadb", mmdb(MiB - 1)}, {"GeoSite.dat", "site"}};
        m_server->route("/gh/geoip.metadb", TestResponse::text(mmdb(MiB + 10, 2000, 'n')));
        m_server->route("/gh/geosite.dat", TestResponse::text(QByteArray(600'000, 's')));
        m_service->settings().initialDelayMs = 0;
        LogCapture log;
        QSignalSpy done(m_service.get(), &GeodataService::backgroundRunFinished);
        runTask(m_service->init());
        QVERIFY(log.contains("[GeodataService] ⚠️ 复制后 MMDB 验证失败，将通过网络更新"));
        QVERIFY(m_service->isInitialized());
        QVERIFY(m_service->hasPeriodicTimer());
        QVERIFY(done.wait(10000));
        QVERIFY(log.contains("[GeodataService] 🔄 检测到无效文件，立即触发静默更新"));
        const QString home = GeodataService::homeDir();
        QCOMPARE(readFile(home + "/geoip.metadb"), mmdb(MiB + 10, 2000, 'n'));
        QCOMPARE(readFile(home + "/GeoSite.dat").size(), 600'000);
        QCOMPARE(m_prefs->getInt(GeodataService::kLastUpdateKey), m_clock->nowMs());
        QVERIFY(!QFile::exists(home + "/geoip.metadb.tmp"));
        QCOMPARE(m_server->requests().first().header("User-Agent"), m_network->session.agent.toUtf8());
        // A later init does nothing.
        log.clear();
        runTask(m_service->init());
        QVERIFY(log.lines().isEmpty());
    }

    void initKeepsOrRestoresFiles() {
        const QString home = GeodataService::homeDir();
        m_assets = {{"geoip.metadb", mmdb(MiB, 500, 'a')}, {"GeoSite.dat", "packaged"}};
        writeFile(home + "/geoip.metadb", mmdb(MiB, -1)); // damaged
        writeFile(home + "/GeoSite.dat", "mine");
        LogCapture log;
        runTask(m_service->init());
        QVERIFY(log.contains("[GeodataService] ✅ MMDB 从 assets 恢复成功"));
        QCOMPARE(readFile(home + "/geoip.metadb"), mmdb(MiB, 500, 'a'));
        QCOMPARE(readFile(home + "/GeoSite.dat"), QByteArray("mine"));
        QVERIFY(m_service->hasScheduledStart());
    }

    void missingAssetIsLoggedAndRetried() {
        LogCapture log;
        runTask(m_service->init());
        QVERIFY(log.contains("[GeodataService] Copy geoip.metadb failed: no asset"));
        QVERIFY(log.contains("[GeodataService] 初始化失败: no asset"));
        QVERIFY(m_service->isInitialized());
        QVERIFY(m_service->hasScheduledStart());
    }

    void geoSiteDownloads_data() {
        QTest::addColumn<QList<TestResponse>>("mirrors"); // gh, cdn, fastly
        QTest::addColumn<QByteArray>("expected");         // empty: the old file stays
        QTest::addColumn<QString>("logLine");
        const QByteArray big(512'000, 'g');
        QTest::newRow("512,000 bytes used")
            << QList<TestResponse>{TestResponse::text(big)} << big << "更新成功 (0.49 MB)";
        QTest::newRow("511,999 bytes refused")
            << QList<TestResponse>{TestResponse::text(QByteArray(511'999, 'g')), TestResponse::text("x", 404),
                                   TestResponse::text("x", 500)}
            << QByteArray() << "⚠️ 文件太小 (511999B)，跳过";
        QTest::newRow("404 goes on to the next mirror")
            << QList<TestResponse>{TestResponse::text("gone", 404), TestResponse::text(big)} << big << "";
        TestResponse truncated;
        truncated.raw = "HTTP/1.1 200 OK\r\nContent-Length: 900000\r\nConnection: close\r\n\r\n" +
                        QByteArray(600'000, 't');
        QTest::newRow("truncated download is not used")
            << QList<TestResponse>{truncated, TestResponse::text(big)} << big << "下载异常";
        TestResponse slow = TestResponse::text(QByteArray(600'000, 'z'));
        slow.delayMs = 3000;
        QTest::newRow("slow mirror is left behind")
            << QList<TestResponse>{slow, TestResponse::text(big)} << big << "下载异常";
        QTest::newRow("all fail") << QList<TestResponse>{TestResponse::dropped(), TestResponse::text("", 503),
                                                         TestResponse::text("", 403)}
                                  << QByteArray() << "❌ 所有镜像都失败";
    }
    void geoSiteDownloads() {
        QFETCH(QList<TestResponse>, mirrors);
        QFETCH(QByteArray, expected);
        QFETCH(QString, logLine);
        const QStringList paths = {"/gh/geosite.dat", "/cdn/geosite.dat", "/fastly/geosite.dat"};
        for (int i = 0; i < mirrors.size(); ++i)
            m_server->route(paths[i], mirrors[i]);
        m_service->settings().responseTimeoutMs = 400;
        const QString target = GeodataService::homeDir() + "/GeoSite.dat";
        writeFile(target, "old");
        LogCapture log;
        const bool ok = runTask(m_service->updateGeoSite());
        QVERIFY2(ok == !expected.isEmpty(), qPrintable(log.lines().join("\n")));
        QCOMPARE(readFile(target), expected.isEmpty() ? QByteArray("old") : expected);
        QVERIFY(!QFile::exists(target + ".tmp"));
        QVERIFY(!QFile::exists(target + ".bak"));
        if (!logLine.isEmpty())
            QVERIFY2(log.contains(logLine), qPrintable(log.lines().join("\n")));
    }

    void invalidGeoIpKeepsTheOldFile() {
        m_server->route("/gh/geoip.metadb", TestResponse::text(mmdb(2 * MiB, -1)));
        const QString target = GeodataService::homeDir() + "/geoip.metadb";
        writeFile(target, mmdb(MiB, 10, 'o'));
        LogCapture log;
        QVERIFY(!runTask(m_service->updateGeoIp()));
        QVERIFY(log.contains("[GeodataService] ⚠️ 下载的 MMDB 文件无效，保留旧文件"));
        QCOMPARE(readFile(target), mmdb(MiB, 10, 'o'));
    }

    void manualDownload() {
        m_server->route("/gh/geoip.metadb", TestResponse::text("", 404));
        m_server->route("/cdn/geoip.metadb", TestResponse::text(mmdb(3 * MiB, 70'000, 'd')));
        QList<double> progress;
        LogCapture log;
        QVERIFY(runTask(m_service->downloadMmdb([&](double p) { progress.append(p); })));
        QVERIFY(log.contains("[GeodataService] HTTP 404"));
        QVERIFY(log.contains("[GeodataService] ✅ MMDB 更新成功 (3.00 MB)"));
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), 1.0);
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));
        QCOMPARE(readFile(GeodataService::homeDir() + "/geoip.metadb"), mmdb(3 * MiB, 70'000, 'd'));
        QCOMPARE(m_prefs->getInt(GeodataService::kLastUpdateKey), m_clock->nowMs());
        QVERIFY(!m_service->isUpdating());
    }

    void oneDownloadAtATime() {
        TestResponse slow = TestResponse::text(QByteArray(10, 'x'), 404);
        slow.delayMs = 200;
        m_server->route("/gh/geoip.metadb", slow);
        auto running = m_service->updateAll();
        QVERIFY(m_service->isUpdating());
        LogCapture log;
        QVERIFY(!runTask(m_service->downloadMmdb({})));
        QVERIFY(log.contains("[GeodataService] 已在更新中，跳过"));
        QVERIFY(!runTask(std::move(running)));
        QVERIFY(!m_service->isUpdating());
    }

    void failedCheckClearsTheCheckTime() {
        LogCapture log;
        runTask(m_service->checkAndUpdate());
        QVERIFY(log.contains("[GeodataService] ⚠️ Geodata 后台更新失败，12 小时后重试"));
        QVERIFY(!m_prefs->contains(GeodataService::kLastCheckKey));
    }

    void fileInfo() {
        Json info = runTask(m_service->fileInfo());
        const Json missing = {{"exists", false},
                              {"size", 0},
                              {"sizeDisplay", "-"},
                              {"modified", nullptr},
                              {"modifiedDisplay", "-"}};
        QCOMPARE(QString::fromStdString(info.dump()),
                 QString::fromStdString(Json{{"mmdb", missing}, {"geosite", missing}}.dump()));
        writeFile(GeodataService::homeDir() + "/GeoSite.dat", QByteArray(3 * MiB / 2, 's'));
        m_prefs->setInt(GeodataService::kLastUpdateKey,
                        QDateTime(QDate(2025, 3, 5), QTime(10, 0)).toMSecsSinceEpoch());
        info = runTask(m_service->fileInfo());
        QCOMPARE(info["geosite"]["sizeDisplay"].get<std::string>(), std::string("1.50 MB"));
        QCOMPARE(info["lastUpdateDisplay"].get<std::string>(), std::string("2025-03-05"));
        QCOMPARE(GeodataService::formatIsoDay(QDate(2025, 3, 5)), QString("2025-03-05"));
        QCOMPARE(GeodataService::formatIsoDay(QDate(987, 12, 31)), QString("987-12-31"));
    }

private:
    std::unique_ptr<QTemporaryDir> m_prefsDir;
    std::unique_ptr<PreferenceStore> m_prefs;
    std::unique_ptr<FakeClock> m_clock;
    struct Network {
        FakeCoreRouteState core;
        FakeNetworkConfig config;
        FakeSessionHooks session;
    };
    std::unique_ptr<Network> m_network;
    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<GeodataService> m_service;
    QMap<QString, QByteArray> m_assets;
    std::optional<ScopedInstance<PreferenceStore>> m_preferenceStoreScope;
};

TELVO_TEST(GeodataTest)
#include "GeodataTest.moc"
