/*
 * Drives the About page's state through ports that are lambdas over a fixture's plain fields, so
 * no real check, export or download takes place. A test sets fields, runs one of the state's
 * coroutines, then reads the state, the toasts and the dialogs it left behind. The ports look at
 * the fields when they are called, so a field may change between two calls. To look at the state
 * while a coroutine is under way, a test holds it at a Gate signal or uses the download hook.
 */
#include "support/AsyncTest.h"
#include "support/SettingsFakes.h"
#include "support/TestMain.h"

#include "l10n/Localizations.h"
#include "ui/state/desktop/AboutState.h"

#include <QCoroSignal>
#include <QSignalSpy>
#include <QTest>

namespace {
// Completes when the test emits `go`.
class Gate : public QObject {
    Q_OBJECT
signals:
    void go();
};

// The ports keep a pointer to the fixture, so it has to stay where it was built. The state is
// declared last and so destroyed first, while the toasts, the gate and the fields its ports use
// are still there.
struct AboutFixture {
    ToastLog toasts;
    Gate gate;
    QString core;
    std::optional<AvailableUpdate> update;
    bool checkFails = false;
    QList<AvailableUpdate> dialogs;
    bool logging = true;
    bool logsDirectory = true;
    int exports = 0;
    Json info = Json::object();
    std::function<void(std::function<void(double)>)> duringDownload;
    bool downloadResult = true;
    std::unique_ptr<AboutState> state;

    AboutFixture() {
        AboutState::Ports p;
        p.appVersion = [] { return QStringLiteral("2.1.0"); };
        p.coreVersion = [this]() -> QCoro::Task<QString> { co_return QString(core); };
        p.checkForUpdate = [this]() -> QCoro::Task<std::optional<AvailableUpdate>> {
            // The lambda is a coroutine, so the exception is kept in the task and comes out where
            // the task is awaited, not at the call.
            if (checkFails)
                throw std::runtime_error("config unavailable");
            co_return std::optional<AvailableUpdate>(update);
        };
        p.showUpdateDialog = [this](AvailableUpdate u) -> QCoro::Task<> {
            dialogs.append(u);
            co_return;
        };
        p.fileLogging = [this] { return logging; };
        p.logsDirectoryKnown = [this] { return logsDirectory; };
        p.exportLogs = [this]() -> QCoro::Task<> {
            // Counted before the wait, so an export still held at the gate already shows in the
            // number.
            ++exports;
            co_await qCoro(&gate, &Gate::go);
        };
        p.geodataInfo = [this]() -> QCoro::Task<Json> { co_return Json(info); };
        p.downloadGeodata = [this](std::function<void(double)> progress) -> QCoro::Task<bool> {
            // Runs in the middle of the download with the state's own progress callback, so a test
            // can read the page between two steps.
            if (duringDownload)
                duringDownload(progress);
            co_return bool(downloadResult);
        };
        p.year = [] { return 2026; };
        state = std::make_unique<AboutState>(std::move(p), toasts);
    }
};

// The date and size are there even when the file is said to be missing, so the flag alone decides
// whether the page shows them.
Json mmdb(bool exists) {
    return Json{
        {"mmdb", {{"exists", exists}, {"modifiedDisplay", "2026-12-01"}, {"sizeDisplay", "8.12 MB"}}}};
}
} // namespace

class AboutStateTest : public QObject {
    Q_OBJECT
private slots:
    void init() { setCurrentAppLocale(AppLocale("en")); }

    // The core's own version, or "Unknown" when none answers; never an invented number.
    void coreVersion_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("shown");
        QTest::newRow("running core") << "1.19.2"
                                      << "1.19.2";
        QTest::newRow("no core") << ""
                                 << "Unknown";
    }
    void coreVersion() {
        QFETCH(QString, answer);
        AboutFixture f;
        QVERIFY(f.state->coreVersion().isEmpty()); // "Fetching..." until it answers
        f.core = answer;
        runTask(f.state->load());
        QTEST(f.state->coreVersion(), "shown");
        QCOMPARE(f.state->appVersion(), QStringLiteral("2.1.0"));
        QCOMPARE(f.state->copyrightLine(), QStringLiteral("© 2026 Telvo"));
    }

    void updateCheck() {
        AboutFixture f;
        runTask(f.state->checkForUpdate());
        QVERIFY(f.state->checkDone());
        QVERIFY(!f.state->availableUpdate());
        QCOMPARE(f.toasts.last(), QStringLiteral("Already up to date"));
        QVERIFY(f.dialogs.isEmpty());

        AvailableUpdate newer;
        newer.latestVersion = QStringLiteral("2.2.0");
        f.update = newer;
        runTask(f.state->checkForUpdate());
        QCOMPARE(f.state->availableUpdate()->latestVersion, QStringLiteral("2.2.0"));
        QCOMPARE(f.dialogs.size(), 1);
        QVERIFY(!f.state->checking());

        // The newer version is still set, but the port throws before it gets to return it.
        f.checkFails = true;
        f.toasts.shown.clear();
        runTask(f.state->checkForUpdate());
        QVERIFY(!f.state->checking());
        QCOMPARE(
            f.toasts.shown.last(),
            std::make_pair(ToastKind::error, QStringLiteral("Update check failed, please try again later")));
    }

    void logExport() {
        AboutFixture f;
        QVERIFY(f.state->exportEnabled());
        // A QCoro task starts at once, so this call has already run up to the gate and stays there
        // during the checks below.
        auto exporting = f.state->exportLogs();
        QVERIFY(f.state->exporting());
        QVERIFY(!f.state->exportEnabled());
        runTask(f.state->exportLogs()); // a second tap while one runs does nothing
        QCOMPARE(f.exports, 1);
        emit f.gate.go();
        QTRY_VERIFY(!f.state->exporting());
        f.logsDirectory = false; // logging on, but its files have nowhere to be
        QVERIFY(f.state->showsLogSection());
        QVERIFY(!f.state->exportEnabled());
        f.logging = false;
        QVERIFY(!f.state->showsLogSection());
        QVERIFY(!f.state->exportEnabled());
    }

    void geodata() {
        AboutFixture f;
        runTask(f.state->loadGeodataInfo());
        QVERIFY(!f.state->geodataInfoText()); // missing file: the placeholder
        f.info = mmdb(false);
        runTask(f.state->loadGeodataInfo());
        QVERIFY(!f.state->geodataInfoText());

        QStringList seen;
        f.duringDownload = [&](std::function<void(double)> progress) {
            seen.append(*f.state->geodataInfoText());
            // 0.256 is 25.6 percent and is shown rounded, as 26%, not cut to 25%.
            progress(0.256);
            seen.append(*f.state->geodataInfoText());
            progress(1.0);
            seen.append(*f.state->geodataInfoText());
            QVERIFY(f.state->updatingGeodata());
            // The new file's details appear before the download ends, so the text checked
            // afterwards shows that the update read them again by itself.
            f.info = mmdb(true);
        };
        runTask(f.state->updateGeodata());
        QCOMPARE(seen, (QStringList{"...", "26%", "100%"}));
        QCOMPARE(f.state->geodataInfoText(), std::optional<QString>("2026-12-01  8.12 MB"));
        QCOMPARE(f.toasts.shown.last(),
                 std::make_pair(ToastKind::success, QStringLiteral("GeoIP database updated")));
        QVERIFY(!f.state->updatingGeodata());

        f.duringDownload = {};
        f.downloadResult = false;
        runTask(f.state->updateGeodata());
        QCOMPARE(f.toasts.shown.last().first, ToastKind::error);
        QVERIFY(!f.state->updatingGeodata());
    }

    // Leaving the page while the version is fetched: nothing is written to a gone state.
    void leavingWhileFetching() {
        AboutFixture f;
        Gate slow;
        AboutState::Ports p;
        p.coreVersion = [&slow]() -> QCoro::Task<QString> {
            co_await qCoro(&slow, &Gate::go);
            co_return QStringLiteral("1.0");
        };
        // Made with new so that it can be deleted while its task is suspended at the gate; the
        // task object and the toasts outlive it.
        auto* state = new AboutState(std::move(p), f.toasts);
        QSignalSpy changed(state, &AboutState::changed);
        auto loading = state->loadCoreVersion();
        delete state;
        emit slow.go();
        // The version arrives (the wait resumes from the event loop) after the state went.
        QTRY_VERIFY(loading.isReady());
        QVERIFY(f.toasts.shown.isEmpty());
    }
};

// The static object behind this macro puts the class in the registry before main walks through it.
TELVO_TEST(AboutStateTest)
#include "AboutStateTest.moc"
