#include "coreconfig/GeodataService.h"
#include "shell/PreferenceStore.h"
#include "support/AsyncTest.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/TestHttpServer.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
QByteArray validMmdb(qint64 size, char fill = 'g') {
    QByteArray bytes(size, fill);
    const QByteArray marker = QByteArray("\xAB\xCD\xEF", 3) + "MaxMind.com";
    // The metadata start sits well before the end, as in real files with large metadata.
    bytes.replace(size - 4000, marker.size(), marker);
    return bytes;
}
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class GeodataTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PreferenceStore> m_prefs;

    QString home() const { return m_dir->filePath("clash"); }
    std::unique_ptr<GeodataService> service(const TestHttpServer& server) {
        auto s = std::make_unique<GeodataService>(home());
        s->setMirrorBases({server.url("/a"), server.url("/b")});
        s->setAssetsDir(m_dir->filePath("assets"));
        return s;
    }

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QDir().mkpath(m_dir->filePath("assets"));
        m_prefs = std::make_unique<PreferenceStore>(m_dir->filePath("prefs.ini"));
        PreferenceStore::setInstance(m_prefs.get());
    }
    void cleanup() { PreferenceStore::setInstance(nullptr); }

    void mmdbCheck_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("marker deep in the tail") << validMmdb(1'100'000) << true;
        QTest::newRow("too small") << validMmdb(1'000'000) << false;
        QTest::newRow("no marker") << QByteArray(1'100'000, 'x') << false;
        QByteArray atEnd = QByteArray(1'100'000, 'x');
        atEnd.replace(atEnd.size() - 14, 14, QByteArray("\xAB\xCD\xEF", 3) + "MaxMind.com");
        QTest::newRow("marker ends the file") << atEnd << false;
    }
    void mmdbCheck() {
        QFETCH(QByteArray, bytes);
        const QString path = m_dir->filePath("x.mmdb");
        writeFile(path, bytes);
        QTEST(GeodataService::isValidMmdb(path), "valid");
    }

    void checkWindows() {
        FakeClock clock;
        GeodataService geo(home());
        LogCapture log;
        QVERIFY(geo.needsUpdate());  // never updated
        QVERIFY(!geo.needsUpdate()); // checked within a day
        QVERIFY(log.contains("[GeodataService] 距离上次检查不足 1 天，跳过"));
        const qint64 checked = *m_prefs->getInt(GeodataService::kLastCheckKey);
        QVERIFY(!geo.needsUpdate());
        QCOMPARE(*m_prefs->getInt(GeodataService::kLastCheckKey), checked); // not rewritten
        clock.advanceSeconds(86'400);
        m_prefs->setInt(GeodataService::kLastUpdateKey, clock.nowMs() - 6 * 86'400'000LL);
        QVERIFY(!geo.needsUpdate());
        clock.advanceSeconds(86'400);
        m_prefs->setInt(GeodataService::kLastUpdateKey, clock.nowMs() - 8 * 86'400'000LL);
        QVERIFY(geo.needsUpdate());
        geo.clearCheckTime();
        QVERIFY(!m_prefs->getInt(GeodataService::kLastCheckKey));
    }

    void mirrorOrder() {
        GeodataService geo(home());
        const QStringList built = geo.geoIpMirrors();
        QCOMPARE(built.size(), 3);
        QVERIFY(geo.orderMirrors(built).first().contains("github.com"));
        geo.setChinaRegionProvider([] { return true; });
        QVERIFY(geo.orderMirrors(built).first().contains("fastly.jsdelivr.net"));
        QVERIFY(geo.orderMirrors(built).last().contains("github.com"));
    }

    void backgroundUpdateFallsThroughMirrors() {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.route("GET", "/a/geoip.metadb", TestResponse::text("nope", 404));
        server.route("GET", "/b/geoip.metadb",
                     TestResponse::text(validMmdb(1'200'000, 'n'), 200, "application/octet-stream"));
        server.route("GET", "/a/geosite.dat",
                     TestResponse::text(QByteArray(511'999, 's'), 200, "application/octet-stream"));
        server.route("GET", "/b/geosite.dat",
                     TestResponse::text(QByteArray(512'000, 's'), 200, "application/octet-stream"));
        auto geo = service(server);
        QDir().mkpath(home());
        writeFile(home() + "/geoip.metadb", validMmdb(1'100'000, 'o'));
        FakeClock clock;
        LogCapture log;
        QVERIFY(runTask(geo->updateAll()));
        QCOMPARE(readFile(home() + "/geoip.metadb"), validMmdb(1'200'000, 'n'));
        QCOMPARE(readFile(home() + "/GeoSite.dat").size(), 512'000);
        QVERIFY(log.contains("[GeodataService] ⚠️ 文件太小 (511999B)，跳过"));
        QCOMPARE(*m_prefs->getInt(GeodataService::kLastUpdateKey), clock.nowMs());
        QVERIFY(!QFile::exists(home() + "/geoip.metadb.tmp"));
    }

    void truncatedAndSlowDownloadsKeepTheOldFile() {
        TestHttpServer server;
        QVERIFY(server.listen());
        TestResponse truncated;
        truncated.raw = "HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\nConnection: close\r\n\r\n" +
                        QByteArray(300'000, 't');
        server.route("GET", "/a/geoip.metadb", truncated);
        TestResponse slow = TestResponse::text(validMmdb(1'200'000, 'n'), 200, "application/octet-stream");
        slow.delayMs = 3000;
        server.route("GET", "/b/geoip.metadb", slow);
        auto geo = service(server);
        geo->setResponseTimeoutMs(300);
        QDir().mkpath(home());
        const QByteArray old = validMmdb(1'100'000, 'o');
        writeFile(home() + "/geoip.metadb", old);
        LogCapture log;
        QVERIFY(!runTask(geo->updateGeoIp()));
        QCOMPARE(readFile(home() + "/geoip.metadb"), old);
        QVERIFY(log.contains("[GeodataService] ❌ 所有镜像都失败"));
    }

    void manualDownload() {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.route("GET", "/a/geoip.metadb",
                     TestResponse::text(QByteArray(1'200'000, 'x'), 200, "application/octet-stream"));
        server.route("GET", "/b/geoip.metadb",
                     TestResponse::text(validMmdb(1'300'000, 'm'), 200, "application/octet-stream"));
        auto geo = service(server);
        QList<double> progress;
        LogCapture log;
        QVERIFY(runTask(geo->downloadMmdb([&progress](double p) { progress << p; })));
        QCOMPARE(readFile(home() + "/geoip.metadb"), validMmdb(1'300'000, 'm'));
        QVERIFY(log.contains("[GeodataService] MMDB 文件无效，保留旧文件"));
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), 1.0);
        QVERIFY(m_prefs->getInt(GeodataService::kLastUpdateKey).has_value());
    }

    void refusesWhileUpdating() {
        TestHttpServer server;
        QVERIFY(server.listen());
        TestResponse slow = TestResponse::text("x", 404);
        slow.delayMs = 200;
        server.route("GET", "/a/geoip.metadb", slow);
        server.route("GET", "/b/geoip.metadb", slow);
        server.route("GET", "/a/geosite.dat", slow);
        server.route("GET", "/b/geosite.dat", slow);
        auto geo = service(server);
        bool done = false;
        [](GeodataService* g, bool& d) -> QCoro::Task<> {
            co_await g->updateAll();
            d = true;
        }(geo.get(), done);
        QVERIFY(geo->isUpdating());
        QVERIFY(!runTask(geo->downloadMmdb()));
        QVERIFY(!runTask(geo->updateAll()));
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        QVERIFY(!geo->isUpdating());
    }

    void initRestoresFromAssetsOrSchedulesUpdate() {
        TestHttpServer server;
        QVERIFY(server.listen());
        {
            auto geo = service(server);
            LogCapture log;
            runTask(geo->init()); // no packaged copies here
            QVERIFY(geo->isInitialized());
            QVERIFY(log.contains("[GeodataService] 初始化失败: Copy geoip.metadb failed"));
            QVERIFY(geo->hasPeriodicTimer());
        }
        writeFile(m_dir->filePath("assets/geoip.metadb"), validMmdb(1'100'000));
        writeFile(m_dir->filePath("assets/GeoSite.dat"), QByteArray(600'000, 's'));
        QDir().mkpath(home());
        writeFile(home() + "/geoip.metadb", QByteArray(10, 'c')); // damaged
        auto geo = service(server);
        LogCapture log;
        runTask(geo->init());
        QVERIFY(log.contains("[GeodataService] ✅ MMDB 从 assets 恢复成功"));
        QVERIFY(log.contains("[GeodataService] ✅ GeoSite 复制成功"));
        QVERIFY(GeodataService::isValidMmdb(home() + "/geoip.metadb"));
    }

    void fileInfoAndDay() {
        GeodataService geo(home());
        const QVariantMap info = runTask(geo.fileInfo());
        QCOMPARE(info.value("mmdb").toMap().value("exists").toBool(), false);
        QCOMPARE(info.value("geosite").toMap().value("sizeDisplay").toString(), QStringLiteral("-"));
        QVERIFY(!info.contains("lastUpdate"));
        QCOMPARE(GeodataService::formatIsoDay(QDateTime(QDate(2025, 3, 5), QTime(10, 0))),
                 QStringLiteral("2025-03-05"));
    }
};

TELVO_TEST(GeodataTest)
#include "GeodataTest.moc"
