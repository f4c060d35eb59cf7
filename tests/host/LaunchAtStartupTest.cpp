/*
 * Tests the launch-at-login service from the app's side of an engine through the method channel to
 * the host's LoginItem, which keeps a desktop file in a temporary home. Queries and changes are
 * coroutines: runTask waits for one to finish, while tests that look at a call in progress start
 * it detached and poll. The cache is an optional, so "unknown" stays distinct from "off", and
 * several tests hinge on that difference. The later tests put the settings tile on top and check
 * that it follows the service.
 */
#include "support/AsyncTest.h"
#include "support/FakeClock.h"
#include "support/TestMain.h"

#include "platform/LaunchAtStartupService.h"
#include "ui/screens/desktop/LaunchAtStartupTileView.h"
#include "ui/state/desktop/LaunchAtStartupTileState.h"

#include <BinaryMessenger.h>
#include <HostChannels.h>
#include <LoginItem.h>
#include <MethodChannel.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Starts the query and hands back where its answer lands.
std::shared_ptr<std::optional<bool>> startQuery(LaunchAtStartupService& service) {
    // An empty optional means no answer yet, which a plain bool could not tell from the answer
    // false.
    auto answer = std::make_shared<std::optional<bool>>();
    // The service and the result go in as parameters, not captures: parameters live in the
    // coroutine's frame, while this temporary lambda is gone after the statement. The service is
    // still only referenced, so it must outlive the query.
    [](LaunchAtStartupService& s, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<> {
        const bool enabled = co_await s.isEnabled();
        *out = enabled;
    }(service, answer);
    return answer;
}
} // namespace

// App's launch-at-login service against the host's autostart entry, across the engine.
class LaunchAtStartupTest : public QObject {
    Q_OBJECT

private slots:
    void autostartFileWrittenAndRemoved() {
        QTemporaryDir home;
        Engine engine;
        auto item = std::make_shared<LoginItem>("/usr/lib/telvo/Telvo", home.path() + "/autostart");
        HostChannels::install(engine.hostMessenger(), "io.telvo.app", nullptr, item);
        // Both sides must use the same channel name, or the service's calls would not reach the
        // handler installed above.
        QCOMPARE(LaunchAtStartupService::kChannel, HostChannels::kLoginItem);
        LaunchAtStartupService service(*Clock::instance(), engine.appMessenger());
        QSignalSpy changed(&service, &LaunchAtStartupService::changed);

        QCOMPARE(runTask(service.isEnabled()), false);
        QCOMPARE(service.enabledCache(), std::optional<bool>(false));

        runTask(service.setEnabled(true));
        QFile entry(home.path() + "/autostart/io.telvo.app.desktop");
        QVERIFY(entry.exists());
        QCOMPARE(service.enabledCache(), std::optional<bool>(true));
        QCOMPARE(runTask(service.isEnabled()), true);

        runTask(service.setEnabled(false));
        QVERIFY(!entry.exists());
        QCOMPARE(runTask(service.isEnabled()), false);
        // The three signals are unknown to off, off to on, and on to off. The queries in between
        // repeat the cached value and add none.
        QCOMPARE(changed.count(), 3);
    }

    void failedChangeUnsetsTheCacheAndReachesTheCaller() {
        QTemporaryDir home;
        // A file where the autostart folder should be: the entry cannot be written.
        QFile blocker(home.path() + "/autostart");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        Engine engine;
        HostChannels::install(engine.hostMessenger(), "io.telvo.app", nullptr,
                              std::make_shared<LoginItem>("/usr/bin/telvo", home.path() + "/autostart"));
        LaunchAtStartupService service(*Clock::instance(), engine.appMessenger());
        QCOMPARE(runTask(service.isEnabled()), false);

        bool raised = false;
        try {
            runTask(service.setEnabled(true));
        } catch (const std::exception&) {
            raised = true;
        }
        QVERIFY(raised);
        // After a failed change the real setting is unknown, so neither the old nor the wanted
        // value stays cached. The next query fills the cache again.
        QCOMPARE(service.enabledCache(), std::nullopt);
        QCOMPARE(runTask(service.isEnabled()), false);
        QCOMPARE(service.enabledCache(), std::optional<bool>(false));
    }

    void slowQueryIsFalseButNotCached() {
        FakeClock clock;
        Engine engine;
        QList<MethodChannel::ReplyFn> held;
        bool answerAtOnce = false;
        // This handler plays the host and keeps its replies until the test releases them. The
        // channel object is a temporary, so the registration has to live on in the messenger.
        MethodChannel(engine.hostMessenger(), HostChannels::kLoginItem)
            .setMethodCallHandler([&](const MethodCall&, MethodChannel::ReplyFn reply) {
                if (answerAtOnce)
                    reply(MethodResponse::success(true));
                else
                    held.append(reply);
            });
        LaunchAtStartupService service(clock, engine.appMessenger());

        auto first = startQuery(service);
        // The request must have reached the host before the clock moves, so that the test times a
        // query that is really waiting.
        QTRY_COMPARE(held.size(), 1);
        // Stops one millisecond short of the limit, where there must be no answer yet. The next
        // single millisecond reaches the limit exactly and yields false.
        clock.advanceMs(LaunchAtStartupService::kQueryLimitMs - 1);
        QVERIFY(!first->has_value());
        clock.advanceMs(1);
        QTRY_VERIFY(first->has_value());
        QCOMPARE(**first, false);
        QCOMPARE(service.enabledCache(), std::nullopt);
        // The late answer changes nothing.
        held.first()(MethodResponse::success(true));
        // Gives the late reply a chance to be delivered. Without this the check below could pass
        // simply because nothing had arrived.
        QCoreApplication::processEvents();
        QCOMPARE(service.enabledCache(), std::nullopt);

        answerAtOnce = true;
        // With nothing cached from the timed-out query, this one gets a prompt true from the host
        // and caches it.
        QCOMPARE(runTask(service.isEnabled()), true);
        QCOMPARE(service.enabledCache(), std::optional<bool>(true));
    }

    // The tile's switch shows what the service answers: after its own flip and after the tray's.
    void tileSwitchFollowsTheService() {
        QTemporaryDir home;
        Engine engine;
        auto item = std::make_shared<LoginItem>("/usr/bin/telvo", home.path() + "/autostart");
        HostChannels::install(engine.hostMessenger(), "io.telvo.app", nullptr, item);
        LaunchAtStartupService service(*Clock::instance(), engine.appMessenger());
        LaunchAtStartupTileState tile(&service);
        LaunchAtStartupTileView view(tile, true);
        view.show();
        auto* toggle = view.findChild<QAbstractButton*>("launchAtStartup.switch");
        // The test makes no query itself: the tile's own first query has to fill the cache.
        QTRY_VERIFY(service.enabledCache().has_value());
        QVERIFY(!toggle->isChecked());
        toggle->click();
        // The click only starts the change, so the host's entry and then the switch are each
        // waited for. The checks after the later setEnabled need no wait, because runTask returns
        // once the change is complete.
        QTRY_VERIFY(item->isEnabled());
        QTRY_VERIFY(toggle->isChecked());
        runTask(service.setEnabled(false));
        QVERIFY(!item->isEnabled());
        QVERIFY(!toggle->isChecked());
    }

    void tileFlipsOnceAtATimeAndShowsFailures() {
        QTemporaryDir home;
        Engine engine;
        auto item = std::make_shared<LoginItem>("/usr/bin/telvo", home.path() + "/autostart");
        HostChannels::install(engine.hostMessenger(), "io.telvo.app", nullptr, item);
        LaunchAtStartupService service(*Clock::instance(), engine.appMessenger());
        QStringList snacks;
        // Joins duration and text into one string, so the later check on the "4000 " prefix covers
        // how long the message stays as well as its wording.
        LaunchAtStartupTileState tile(
            &service, [&snacks](QString text, int ms) { snacks << QString("%1 %2").arg(ms).arg(text); });
        QSignalSpy changed(&tile, &LaunchAtStartupTileState::changed);
        QTRY_VERIFY(service.enabledCache().has_value());
        QCOMPARE(tile.enabled(), false);

        // A second flip while the first runs gives the shown value and changes nothing.
        bool first = false;
        bool firstDone = false;
        // The task starts running at once and is left suspended at its first wait, which is why
        // toggling() can be checked right after this statement. It writes to first and firstDone
        // by reference, so the test waits for firstDone before going on.
        [](LaunchAtStartupTileState& t, bool& out, bool& done) -> QCoro::Task<> {
            out = co_await t.toggle();
            done = true;
        }(tile, first, firstDone);
        QVERIFY(tile.toggling());
        // Gives false, the value shown while the first flip is still on its way to true.
        QCOMPARE(runTask(tile.toggle()), false);
        QTRY_VERIFY(firstDone);
        QCOMPARE(first, true);
        QVERIFY(item->isEnabled());
        QVERIFY(!tile.toggling());

        // A change made elsewhere (the tray) reaches the tile at once.
        const int before = changed.count();
        runTask(service.setEnabled(false));
        QCOMPARE(tile.enabled(), false);
        // Compared with a count taken just before, since the earlier flip has already sent signals
        // of its own.
        QVERIFY(changed.count() > before);

        // A failed change: the snack bar, and the switch shows what it showed before.
        QVERIFY(QDir(home.path()).removeRecursively());
        // A plain file takes the place of the whole home folder, so the autostart folder below it
        // can be neither found nor created and the write has to fail.
        QFile blocker(home.path());
        QVERIFY(QDir().mkpath(QFileInfo(home.path()).path()));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The tile was off before this attempt, so the failed flip returns false, and the error
        // arrives as a snack instead of an exception.
        QCOMPARE(runTask(tile.toggle()), false);
        QCOMPARE(snacks.size(), 1);
        // In the app's language (the Chinese text is the zh one).
        QVERIFY2(snacks.first().startsWith("4000 Could not change launch at startup: "),
                 qPrintable(snacks.first()));
        QFile::remove(home.path());
    }

    void noEngineAnswersOff() {
        LaunchAtStartupService service(*Clock::instance(), nullptr);
        // With no messenger a query still gives a plain "off", whereas a change must raise, so the
        // caller does not take it for done.
        QCOMPARE(runTask(service.isEnabled()), false);
        bool raised = false;
        try {
            runTask(service.setEnabled(true));
        } catch (const std::exception&) {
            raised = true;
        }
        QVERIFY(raised);
    }
};

TELVO_TEST(LaunchAtStartupTest)
#include "LaunchAtStartupTest.moc"
