/*
 * Runs the check-in state, the wheel arithmetic and the page views against scripted answers, with
 * no server and no real animation time. A Rig holds the script and the call counters, and its
 * ports() hands the state lambdas that read and write that same Rig, so a test can change the
 * script while the state is alive. Random draws come from a fixed list, which makes wheel
 * positions exact. State tests finish a check-in with runTask and then read message, flags and
 * wheel data; view tests look up widgets by object name. Animations move by explicit advances of
 * one shared clock, which is switched to manual before the first test, so wheel timings are exact
 * too.
 */
#include "support/AsyncTest.h"
#include "support/TestMain.h"

#include "l10n/Localizations.h"
#include "ui/common/LocaleText.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Controls.h"
#include "ui/screens/account/CheckinViews.h"
#include "ui/state/account/CheckinState.h"

#include <QCoroTimer>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <numbers>

namespace {
// Sizes are binary: what the labels call one GB is 1024 * 1024 * 1024 = 1,073,741,824 bytes.
constexpr qint64 kGiB = 1024LL * 1024 * 1024;
constexpr double kPi = std::numbers::pi;

// Expected texts come from the message table itself, so rewording a translation does not break
// these tests.
const S& english() {
    return messagesForAppLocale(AppLocale(QStringLiteral("en")));
}

// Hands out the given values in turn, then repeats the last one.
UniformSource fixedSource(QList<double> values) {
    // The position is shared, so copies of the returned function continue one sequence instead of
    // each starting over.
    auto at = std::make_shared<int>(0);
    return [values, at] {
        // The index is clamped to the last entry: {0.4, 0.7} gives 0.4, 0.7, 0.7 and so on. An
        // empty list gives index -1, for which QList::value returns 0.0.
        const double v = values.value(std::min<int>(*at, int(values.size()) - 1));
        ++*at;
        return v;
    };
}

// A check-in page over scripted answers.
struct Rig {
    // The ports capture this Rig by address, so it has to stay in place and outlive any state
    // built from it. The tests declare the Rig before the state for that reason.
    int normalCalls = 0;
    int luckyCalls = 0;
    QString lastUnit;
    double lastStake = 0;
    bool checked = false;
    bool lucky = true;
    // Left empty, this stands for a check-in that brought no answer, which differs from an answer
    // with checkedIn false.
    std::optional<CheckinResult> answer;
    bool raise = false;
    bool hold = false; // the answer waits for one event-loop turn

    CheckinScreenPorts ports(UniformSource random = {}) {
        CheckinScreenPorts p;
        p.normalCheckin = [this]() -> QCoro::Task<std::optional<CheckinResult>> {
            // Counted before the reply is awaited, so a call that is still waiting or later raises
            // is counted as well.
            ++normalCalls;
            co_return co_await reply();
        };
        p.luckyCheckin = [this](QString unit, double stake) -> QCoro::Task<std::optional<CheckinResult>> {
            ++luckyCalls;
            lastUnit = unit;
            lastStake = stake;
            co_return co_await reply();
        };
        // Read afresh on each call, so a test can flip the flag under a living state. The state
        // gets no signal from that.
        p.checkedInToday = [this] { return checked; };
        p.luckyEnabled = [this] { return lucky; };
        p.remainingTraffic = [] { return 80 * kGiB; };
        // Without a script each draw is 0.5, which puts the decoys at zero and the winner at index
        // 3.
        p.random = random ? random : fixedSource({0.5});
        return p;
    }
    // Plays one scripted reply in a fixed order: wait, raise, mark the day, answer. A raised error
    // therefore leaves the day open.
    QCoro::Task<std::optional<CheckinResult>> reply() {
        // A zero timer suspends the coroutine until the event loop runs, which gives the caller a
        // moment in which the check-in is still pending.
        if (hold) {
            QTimer t;
            t.setSingleShot(true);
            t.start(0);
            co_await qCoro(t).waitForTimeout();
        }
        if (raise)
            throw std::runtime_error("down");
        // Only a granted answer closes the day. A refused one leaves checked false, so a test that
        // wants the checked-in page after a refusal sets the flag itself.
        if (answer && answer->checkedIn)
            checked = true;
        co_return answer;
    }
};

CheckinResult granted(qint64 traffic, const QString& message = QStringLiteral("ok")) {
    CheckinResult r;
    r.checkedIn = true;
    r.traffic = traffic;
    r.message = message;
    return r;
}
} // namespace

// The check-in page: the wheel's values, angle and labels, the stake checks, the outcomes, and the
// page and wheel views with their release.
class CheckinStateTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // From here time passes only through advance(), so the wheel test can stop one millisecond
        // short of a deadline without depending on the machine's speed.
        AnimationClock::shared().setManual(true);
        setCurrentAppLocale(AppLocale(QStringLiteral("en")));
    }

    void wheelLabels_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("chip");
        // Zero counts as a gain and carries a plus sign.
        QTest::newRow("zero") << 0LL << "+0.00MB"
                              << "+0.00 MB";
        QTest::newRow("one GB") << kGiB << "+1.00GB"
                                << "+1.00 GB";
        // The unit is picked before rounding: one byte short of a GB is still below the limit, so
        // it stays in MB and its 1023.999999 rounds to 1024.00.
        QTest::newRow("just under a GB lost") << -1'073'741'823LL << "-1024.00MB"
                                              << "-1024.00 MB";
        QTest::newRow("half a GB lost") << -kGiB / 2 << "-512.00MB"
                                        << "-512.00 MB";
        QTest::newRow("1.5 GB gained") << 3 * kGiB / 2 << "+1.50GB"
                                       << "+1.50 GB";
        QTest::newRow("1.5 GB lost") << -3 * kGiB / 2 << "-1.50GB"
                                     << "-1.50 GB";
        QTest::newRow("ten MB") << 10LL * 1024 * 1024 << "+10.00MB"
                                << "+10.00 MB";
    }
    void wheelLabels() {
        QFETCH(qint64, bytes);
        QFETCH(QString, label);
        QFETCH(QString, chip);
        // The label takes gigabytes and the chip takes bytes. Dividing by a power of two loses
        // nothing at these sizes, so both see the same amount and must agree on unit and sign.
        QCOMPARE(formatWheelLabel(double(bytes) / double(kGiB)), label);
        QCOMPARE(formatWheelChip(bytes), chip);
    }

    void wheelValues_data() {
        QTest::addColumn<double>("stake");
        QTest::addColumn<QString>("unit");
        // For a decoy, u picks the range and v the place in it. With u below 0.2 the range is 1 GB
        // or the stake if that is less, otherwise the whole stake; the value is (2v - 1) times the
        // range. At 10 GB, u 0.3 and v 0.75 give 0.5 * 10 = 5.
        QTest::addColumn<QList<double>>("draws"); // u, v for five decoys, then the index draw
        QTest::addColumn<QList<double>>("decoys");
        QTest::addColumn<int>("index");
        // The u of 0.2 in the fourth pair is the first value that counts as wide: v 0.25 gives
        // -0.5 * 10 = -5, where a small decoy would be -0.5.
        QTest::newRow("10 GB, wide decoys")
            << 10.0 << "GB" << QList<double>{0.9, 1.0 - 1e-9, 0.5, 0.0, 0.3, 0.75, 0.2, 0.25, 0.99, 0.5, 0.0}
            << QList<double>{10.0, -10.0, 5.0, -5.0, 0.0} << 0;
        // The index draw is scaled by the six segments and cut down: 0.99 * 6 = 5.94 gives the
        // last index, 5.
        QTest::newRow("10 GB, small decoys")
            << 10.0 << "GB" << QList<double>{0.1, 0.0, 0.19, 1.0 - 1e-9, 0.0, 0.75, 0.5, 0.5, 0.9, 0.5, 0.99}
            << QList<double>{-1.0, 1.0, 0.5, 0.0, 0.0} << 5;
        // The third pair is a small decoy, yet its range is the 0.5 GB stake and not 1 GB: v 0.75
        // gives 0.5 * 0.5 = 0.25.
        QTest::newRow("512 MB is half a GB")
            << 512.0 << "MB" << QList<double>{0.9, 0.0, 0.5, 1.0 - 1e-9, 0.1, 0.75, 0.2, 0.5, 0.3, 0.25, 0.5}
            << QList<double>{-0.5, 0.5, 0.25, 0.0, -0.25} << 3;
    }
    void wheelValues() {
        QFETCH(double, stake);
        QFETCH(QString, unit);
        QFETCH(QList<double>, draws);
        QFETCH(QList<double>, decoys);
        QFETCH(int, index);
        // In the 512 MB row this loss is larger than the stake, so the row also proves that the
        // winning amount is shown as granted and not cut to the decoys' range.
        const qint64 granted = -3 * kGiB / 2;
        const WheelValues values = buildWheelValues(granted, stake, unit, fixedSource(draws));
        QCOMPARE(values.winningIndex, index);
        QCOMPARE(values.labels.size(), 6);
        QCOMPARE(values.labels[index], QStringLiteral("-1.50GB"));
        // Taking the winner out must leave the decoys in the order they were drawn, since they are
        // compared by position.
        QList<double> others = values.gigabytes;
        others.removeAt(index);
        QCOMPARE(others.size(), 5);
        for (int i = 0; i < 5; ++i)
            QVERIFY2(std::abs(others[i] - decoys[i]) < 1e-6, qPrintable(QString::number(others[i])));
    }

    void decoysStayWithinTheStake() {
        // A real source: every decoy within the stake, about one in five within 1 GB.
        const UniformSource source = systemUniformSource();
        // The expected count is 28 % of 2000, or 560, with a standard deviation near 20. The
        // limits lie about eight deviations away, so chance alone practically never fails the
        // test.
        int small = 0;
        for (int run = 0; run < 400; ++run) {
            const WheelValues v = buildWheelValues(0, 10, QStringLiteral("GB"), source);
            QVERIFY(v.winningIndex >= 0 && v.winningIndex < 6);
            for (int i = 0; i < 6; ++i) {
                if (i == v.winningIndex)
                    continue;
                QVERIFY(std::abs(v.gigabytes[i]) <= 10);
                small += std::abs(v.gigabytes[i]) <= 1 ? 1 : 0;
            }
        }
        // 2000 decoys: 20 % drawn small plus 8 % of the wide ones land within 1 GB.
        QVERIFY2(small > 400 && small < 720, qPrintable(QString::number(small)));
    }

    void targetAngleEndsOnTheWinner_data() {
        QTest::addColumn<int>("k");
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("angle");
        // The target is 3 + k full turns, less the segments before the winner and half a segment
        // to reach its middle. With six segments of pi / 3, index 0 and k 0 give 6 pi - pi / 6.
        QTest::newRow("index 0, k 0") << 0 << 0 << 6 * kPi - kPi / 6;
        QTest::newRow("index 5, k 2") << 2 << 5 << 10 * kPi - 5 * kPi / 3 - kPi / 6;
        QTest::newRow("index 2, k 1") << 1 << 2 << 8 * kPi - 2 * kPi / 3 - kPi / 6;
    }
    void targetAngleEndsOnTheWinner() {
        QFETCH(int, k);
        QFETCH(int, index);
        QFETCH(double, angle);
        const double target = wheelTargetAngle(k, index, 6);
        QVERIFY(std::abs(target - angle) < 1e-9);
        // The middle of the winning segment, turned by the target, points straight up.
        const double s = 2 * kPi / 6;
        // Segment 0 starts at -pi / 2, which is straight up. For index 2 and k 1 the sum is 2 pi /
        // 3 - pi / 2 + pi / 6 + 8 pi - 2 pi / 3 - pi / 6 = 7.5 pi, the same direction as -pi / 2.
        const double middle = index * s - kPi / 2 + s / 2 + target;
        // std::remainder folds to the nearest full turn, so a result a hair below a turn comes out
        // near zero; fmod would give nearly 2 pi there.
        QVERIFY(std::abs(std::remainder(middle + kPi / 2, 2 * kPi)) < 1e-9);
        QVERIFY(target >= 5 * kPi && target <= 10 * kPi);
    }

    void statusStages_data() {
        QTest::addColumn<double>("p");
        QTest::addColumn<int>("stage");
        QTest::newRow("0") << 0.0 << 0;
        QTest::newRow("0.29") << 0.29 << 0;
        // A limit belongs to the stage it opens: 0.3, 0.7 and 0.95 already count as the next
        // stage.
        QTest::newRow("0.3") << 0.3 << 1;
        QTest::newRow("0.69") << 0.69 << 1;
        QTest::newRow("0.7") << 0.7 << 2;
        QTest::newRow("0.949") << 0.949 << 2;
        QTest::newRow("0.95") << 0.95 << 3;
        QTest::newRow("1") << 1.0 << 3;
    }
    void statusStages() {
        QFETCH(double, p);
        QFETCH(int, stage);
        QCOMPARE(wheelStatusStage(p), stage);
    }

    void stakeChecks_data() {
        QTest::addColumn<QString>("stake");
        QTest::addColumn<QString>("message");
        const QString invalid = english().enterValidPositiveNumber();
        QTest::newRow("empty") << "" << english().enterTrafficValuePlease();
        // Blanks count as no entry, so they get the request for a value and not the complaint
        // about a bad number.
        QTest::newRow("blanks") << "   " << english().enterTrafficValuePlease();
        QTest::newRow("zero") << "0" << invalid;
        QTest::newRow("negative") << "-5" << invalid;
        QTest::newRow("letters") << "abc" << invalid;
        QTest::newRow("nan") << "NaN" << invalid;
        // Infinity would pass a plain greater-than-zero test, so these rows pin that a stake must
        // also be finite.
        QTest::newRow("infinity") << "Infinity" << invalid;
        QTest::newRow("inf") << "inf" << invalid;
    }
    void stakeChecks() {
        QFETCH(QString, stake);
        QFETCH(QString, message);
        Rig rig;
        CheckinState state(rig.ports());
        state.setStakeText(stake);
        runTask(state.onLuckyCheckin());
        // The stake is checked before the port is called, so a bad entry never uses up the day's
        // check-in.
        QCOMPARE(rig.luckyCalls, 0);
        QCOMPARE(state.message().value_or(QString()), message);
        QVERIFY(!state.messageOk());
        QVERIFY(!state.luckyBusy());
    }

    void outcomes_data() {
        QTest::addColumn<bool>("lucky");
        QTest::addColumn<int>("answer"); // 0 granted, 1 refused, 2 none, 3 raises
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("wheel");
        QTest::newRow("daily granted") << false << 0 << "ok" << true << false;
        QTest::newRow("daily refused") << false << 1 << "今日已签到，明天再来吧" << false << false;
        QTest::newRow("daily no answer") << false << 2 << english().checkInFailed() << false << false;
        QTest::newRow("daily raises") << false << 3 << english().operationFailedRetry() << false << false;
        // The message and ok columns are not read for this row, because the wheel branch checks
        // its own texts.
        QTest::newRow("lucky granted") << true << 0 << "" << false << true;
        QTest::newRow("lucky refused") << true << 1 << "今日已签到，明天再来吧" << false << false;
        QTest::newRow("lucky no answer") << true << 2 << english().luckyCheckInFailed() << false << false;
        QTest::newRow("lucky raises") << true << 3 << english().operationFailedRetry() << false << false;
    }
    void outcomes() {
        QFETCH(bool, lucky);
        QFETCH(int, answer);
        QFETCH(QString, message);
        QFETCH(bool, ok);
        QFETCH(bool, wheel);
        Rig rig;
        // Codes 2 and 3 both leave the answer empty; what separates them is the raise flag set
        // below.
        if (answer == 0)
            rig.answer = granted(-3 * kGiB / 2);
        else if (answer == 1)
            rig.answer = CheckinResult{false, 0, QStringLiteral("今日已签到，明天再来吧")};
        rig.raise = answer == 3;
        // Five pairs feed the decoys. Then 0.4 * 6 = 2.4 gives winning index 2, and the last draw,
        // 0.7, gives 2 extra turns.
        CheckinState state(
            rig.ports(fixedSource({0.9, 0.5, 0.9, 0.5, 0.9, 0.5, 0.9, 0.5, 0.9, 0.5, 0.4, 0.7})));
        // The blanks around the number must be dropped: the port receives 2.0, with GB as the unit
        // a new state starts with.
        state.setStakeText(QStringLiteral(" 2 "));
        runTask(lucky ? state.onLuckyCheckin() : state.onNormalCheckin());
        QVERIFY(!state.anyBusy());
        QCOMPARE(state.showWheel(), wheel);
        if (wheel) {
            QCOMPARE(rig.lastStake, 2.0);
            QCOMPARE(rig.lastUnit, QStringLiteral("GB"));
            QCOMPARE(state.winningIndex(), 2);
            QCOMPARE(state.wheelTurns(), 2);
            QCOMPARE(state.wheelLabels()[2], QStringLiteral("-1.50GB"));
            // The result is held back until the wheel has stopped, or the banner would give it
            // away during the spin.
            QVERIFY(!state.message());
            state.onWheelComplete();
            QCOMPARE(*state.message(), english().luckyResult(QStringLiteral("-1.50GB")));
            // The check-in itself succeeded, but 1.5 GB was lost, so the banner is not marked as
            // good news.
            QVERIFY(!state.messageOk());
            // Back leaves the wheel for the panels and clears the banner; the page stays.
            QVERIFY(state.back());
            QVERIFY(!state.showWheel() && !state.message());
            // The granted reply marked the day as checked in, so the controls stay locked although
            // nothing is busy.
            QVERIFY(state.controlsLocked());
            // With the wheel gone there is nothing left to close, and back() reports that by
            // returning false.
            QVERIFY(!state.back());
        } else {
            QCOMPARE(state.message().value_or(QString()), message);
            QCOMPARE(state.messageOk(), ok);
        }
    }

    void oneCheckinAtATime() {
        Rig rig;
        rig.hold = true;
        rig.answer = granted(kGiB);
        CheckinState state(rig.ports());
        state.setStakeText(QStringLiteral("1"));
        // A QCoro task starts running at the call and returns at its first suspension, so the busy
        // flag is already set here although the event loop has not run.
        QCoro::Task<> daily = state.onNormalCheckin();
        QVERIFY(state.normalBusy() && state.controlsLocked());
        runTask(state.onLuckyCheckin());
        runTask(state.onNormalCheckin());
        // The first check-in is finished before the counters are read. The task is moved because
        // it cannot be copied.
        runTask(std::move(daily));
        QCOMPARE(rig.normalCalls, 1);
        QCOMPARE(rig.luckyCalls, 0);
    }

    void unitToggle() {
        Rig rig;
        CheckinState state(rig.ports());
        QSignalSpy slides(&state, &CheckinState::unitAnimationStarted);
        // GB is already selected, so choosing it again must not start a slide.
        state.onUnitChanged(QStringLiteral("GB"));
        QCOMPARE(slides.count(), 0);
        state.onUnitChanged(QStringLiteral("MB"));
        QCOMPARE(slides.count(), 1);
        // The old unit is kept beside the new one, so both ends of the slide are known.
        QCOMPARE(state.previousUnit(), QStringLiteral("GB"));
        QCOMPARE(state.unit(), QStringLiteral("MB"));
    }

    // The page: buttons and field follow the day and the busy flags; the lucky panel only with its
    // feature.
    void pageControls() {
        Rig rig;
        rig.answer = CheckinResult{false, 0, QStringLiteral("今日已签到，明天再来吧")};
        CheckinState state(rig.ports());
        CheckinView view(state);
        view.resize(400, 900);
        view.show();
        auto* daily = view.findChild<PrimaryButton*>(QStringLiteral("checkin.daily.button"));
        auto* lucky = view.findChild<PrimaryButton*>(QStringLiteral("checkin.lucky.button"));
        QVERIFY(daily && lucky && daily->isEnabled() && lucky->isEnabled());
        QVERIFY(view.findChild<QWidget*>(QStringLiteral("checkin.oncePerDay")));
        QTest::mouseClick(daily, Qt::LeftButton);
        // The click only starts the check-in, so the call and the banner are awaited through the
        // event loop.
        QTRY_COMPARE(rig.normalCalls, 1);
        QTRY_VERIFY(view.findChild<QLabel*>(QStringLiteral("checkin.message.text")));
        QCOMPARE(view.findChild<QLabel*>(QStringLiteral("checkin.message.text"))->text(),
                 QStringLiteral("今日已签到，明天再来吧"));

        // The refusal left the day open in the Rig, so it is closed by hand. The state cannot
        // notice this, hence the changed signal sent below to make the page read the ports again.
        rig.checked = true;
        state.back(); // no wheel: nothing changes
        emit state.changed();
        QCoreApplication::processEvents();
        // Looked up again because the refresh may have replaced the button, which would leave the
        // old pointer dangling.
        daily = view.findChild<PrimaryButton*>(QStringLiteral("checkin.daily.button"));
        QVERIFY(!daily->isEnabled());
        QVERIFY(!view.findChild<TextField*>(QStringLiteral("checkin.stake"))->isEnabled());
        QCOMPARE(daily->text(), english().checkedInToday());

        Rig plain;
        plain.lucky = false;
        CheckinState noLucky(plain.ports());
        CheckinView second(noLucky);
        QVERIFY(!second.findChild<QWidget*>(QStringLiteral("checkin.lucky")));
        QVERIFY(!second.findChild<QWidget*>(QStringLiteral("checkin.oncePerDay")));
    }

    // The wheel: waits 300 ms, spins 4 s, settles on the target and shows the amount; closing the
    // page mid-spin leaves no animation or timer behind.
    void wheelSpinsAndReleases() {
        AnimationClock& clock = AnimationClock::shared();
        // The clock is shared by the whole process, so leaks are measured against this count and
        // not against zero.
        const int before = clock.activeCount();
        Rig rig;
        rig.answer = granted(-3 * kGiB / 2);
        auto* state = new CheckinState(rig.ports(fixedSource({0.5})));
        auto* view = new CheckinView(*state);
        // The view now owns the state, so deleting the view also deletes the state it refers to.
        state->setParent(view);
        view->resize(400, 800);
        view->show();
        state->setStakeText(QStringLiteral("2"));
        runTask(state->onLuckyCheckin());
        LuckyWheelView* wheel = view->wheel();
        QVERIFY(wheel);
        QVERIFY(!view->findChild<QWidget*>(QStringLiteral("checkin.daily")) ||
                !view->findChild<QWidget*>(QStringLiteral("checkin.daily"))->isVisible());
        // The clock stands at 299 ms, then 301, which crosses the 300 ms delay. The next step
        // takes it to 2301, about half way through the 4 s spin.
        clock.advance(299);
        QVERIFY(!wheel->spinning());
        clock.advance(2);
        QVERIFY(wheel->spinning());
        clock.advance(2000);
        QVERIFY(wheel->spinning() && !wheel->finished());
        QVERIFY(wheel->wheel()->rotation() > 0 && wheel->wheel()->rotation() < wheel->targetAngle());
        // The segments are painted once and turned as a whole.
        wheel->wheel()->repaint();
        // Counted after a forced repaint, so the first painting is already included and any later
        // rise means the segments were drawn again.
        const int paints = wheel->wheel()->sectorPaints();
        clock.advance(100);
        wheel->wheel()->repaint();
        QCOMPARE(wheel->wheel()->sectorPaints(), paints);
        // The clock is now at 4401 ms, past the 300 + 4000 at which the spin ends.
        clock.advance(2000);
        QVERIFY(wheel->finished());
        QVERIFY(std::abs(wheel->wheel()->rotation() - wheel->targetAngle()) < 1e-9);
        QCOMPARE(wheel->findChild<QLabel*>(QStringLiteral("checkin.wheel.amount"))->text(),
                 keepLeftToRight(QStringLiteral("-1.50 GB"))); // kept whole right to left
        // The state keeps the plain text; the direction marks are added where the wheel view shows
        // it.
        QCOMPARE(*state->message(), english().luckyResult(QStringLiteral("-1.50GB")));
        const auto* resultLine = wheel->findChild<QLabel*>(QStringLiteral("checkin.wheel.message"));
        QVERIFY(resultLine->isVisibleTo(wheel));
        // The amount in the result line keeps its sign and unit beside the number right to left.
        QCOMPARE(resultLine->text(), english().luckyResult(keepLeftToRight(QStringLiteral("-1.50GB"))));
        // Back: the panels return in the checked-in state and the wheel's lamps stop.
        QVERIFY(state->back());
        QVERIFY(!view->wheel());
        QVERIFY(view->findChild<QWidget*>(QStringLiteral("checkin.done")));
        // Equal counts show that the spin, its delay and the lamps have all left the clock.
        QCOMPARE(clock.activeCount(), before);

        // Closed mid-spin (and once before the start delay): nothing keeps running.
        for (int wait : {100, 1500}) {
            // The previous lucky check-in marked the day, so it is reopened before another one can
            // start.
            rig.checked = false;
            auto* again = new CheckinState(rig.ports());
            auto* page = new CheckinView(*again);
            again->setParent(page);
            page->show();
            again->setStakeText(QStringLiteral("1"));
            runTask(again->onLuckyCheckin());
            QVERIFY(page->wheel());
            // 100 ms falls within the start delay, and 1500 ms is 1200 ms into the spin.
            clock.advance(wait);
            QVERIFY(clock.activeCount() > before);
            delete page;
            QCOMPARE(clock.activeCount(), before);
            // This runs past the full 4300 ms, so a callback that outlived the page would fire
            // here.
            clock.advance(5000);
        }
        // Deleted while the Rig still exists, because the state's ports point into it.
        delete view;
    }
};

TELVO_TEST(CheckinStateTest)
#include "CheckinStateTest.moc"
