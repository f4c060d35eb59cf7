/*
 * Runs the device restriction screen against scripted ports, first as plain text and state, then
 * as real widgets. PageFixture supplies the ports, and its values are read through lambdas, so a
 * test can change the e-mail, sites or limits after the state is built. The probe and the support
 * call both suspend on one gate until the test resolves it, which makes the time in between
 * visible to checks. Timed behaviour runs on the fake clock. The last two tests drive
 * DeviceRestrictionGate with clicks and keys to check how the page and the content under it trade
 * places.
 */
#include "support/AsyncTest.h"
#include "support/FakeClock.h"
#include "support/TestMain.h"
#include "ui/UiFakes.h"

#include "l10n/Localizations.h"
#include "ui/kit/Buttons.h"
#include "ui/screens/root/DeviceBlockPage.h"
#include "ui/state/Ports.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace {
struct RecordingClipboard : ClipboardPort {
    QStringList texts;
    void setText(const QString& text) override { texts.append(text); }
};

// The ports of one page: an e-mail, a locale, websites and a probe the test ends by hand.
struct PageFixture {
    // The lambdas from ports() read these fields at call time and hold a pointer to the fixture,
    // so the fixture has to be declared before the state or gate that uses it and must not be
    // moved.
    QString email = QStringLiteral("ada@example.com");
    AppLocale locale{QStringLiteral("en"), QStringLiteral("US")};
    DeviceLimitConfig limit;
    bool hasService = true;
    QList<OfficialWebsite> sites;
    int probes = 0;
    FakeNavigator probeGate; // its resolve() ends the running probe
    RecordingClipboard clipboard;
    FakeClock clock;
    QList<QUrl> opened;
    int contacts = 0;

    DeviceBlockPorts ports() {
        DeviceBlockPorts p;
        // Counts before it suspends, so a test can tell that a probe has started while it is still
        // running.
        p.probe = [this]() -> QCoro::Task<> {
            ++probes;
            co_await probeGate.push(QStringLiteral("probe"));
        };
        p.email = [this] { return email; };
        p.locale = [this] { return locale; };
        p.deviceLimit = [this] { return limit; };
        p.hasCustomerService = [this] { return hasService; };
        p.websites = [this] { return sites; };
        // Waits on the same gate as the probe, so one resolve() ends whichever of the two is
        // pending. A test should have only one of them running at a time.
        p.contactSupport = [this]() -> QCoro::Task<> {
            ++contacts;
            co_await probeGate.push(QStringLiteral("/customer-service"));
        };
        // An empty address makes an invalid QUrl and is refused here, which is how a site without
        // a URL drops out of the action list.
        p.canOpenUrl = [](const QUrl& u) { return u.isValid() && !u.scheme().isEmpty(); };
        p.openUrl = [this](const QUrl& u) { opened.append(u); };
        p.clipboard = &clipboard;
        p.clock = &clock;
        return p;
    }
};

OfficialWebsite site(const QString& name, const QString& url, bool shown = true) {
    OfficialWebsite w;
    w.name = name;
    w.url = url;
    w.showInMenu = shown;
    return w;
}

// Flattens the body into one string with brackets around the e-mail pieces. A row thus checks
// which part is flagged as the address, not just the wording: an address left in plain text would
// show without brackets and fail.
QString joined(const QList<DeviceBlockPiece>& pieces) {
    QString s;
    for (const auto& p : pieces)
        s += p.email ? QStringLiteral("[") + p.text + QStringLiteral("]") : p.text;
    return s;
}
} // namespace

// Lets a whole report state be a column of the data table, which stores its cells by meta type.
Q_DECLARE_METATYPE(DeviceReportState)

class DeviceBlockTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before the first test, so the English labels compared below do not depend on the
    // language of the machine.
    void initTestCase() { setCurrentAppLocale(AppLocale(QStringLiteral("en"))); }

    void texts_data() {
        QTest::addColumn<DeviceReportState>("state");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body"); // the e-mail in brackets
        using K = DeviceRestrictionKind;
        // The two numbers are the devices in use and the allowed ones, in that order: 4 and 3 come
        // out as "4/3 devices".
        QTest::newRow("limit, en_US") << DeviceReportState{K::limitExceeded, {}, 4, 3} << "ada@example.com"
                                      << "en_US"
                                      << "Device Limit Reached"
                                      << "Account [ada@example.com] is signed in on 4/3 devices, over your "
                                         "plan limit. Sign out elsewhere and "
                                         "refresh, or upgrade your plan.";
        // A message in the report replaces the built-in body completely. The e-mail is known here
        // but is not added, since the message has no placeholder for it.
        QTest::newRow("own message") << DeviceReportState{K::adminBlocked, "Suspended.", 0, 0}
                                     << "ada@example.com"
                                     << "en"
                                     << "Account Restricted"
                                     << "Suspended.";
        // Every {user} in a message becomes its own e-mail piece, so two placeholders give two
        // bracketed addresses.
        QTest::newRow("user twice") << DeviceReportState{K::adminBlocked, "{user}: blocked, {user}.", 0, 0}
                                    << "a@b.c"
                                    << "en"
                                    << "Account Restricted"
                                    << "[a@b.c]: blocked, [a@b.c].";
        // Without an address the sentence closes up: "Account is", with one space and no empty
        // brackets.
        QTest::newRow("no e-mail") << DeviceReportState{K::adminBlocked, {}, 0, 0} << ""
                                   << "en"
                                   << "Account Restricted"
                                   << "Account is restricted. Please contact support.";
        // Hong Kong gets the Traditional Chinese text. The space after the first word stays even
        // though no address is put there.
        QTest::newRow("zh_HK") << DeviceReportState{K::adminBlocked, {}, 0, 0} << ""
                               << "zh_HK"
                               << "帳號已被限制"
                               << "帳號 已被限制使用，請聯絡客服";
        // German has no text of its own here, so title and body both fall back to English.
        QTest::newRow("de_DE")
            << DeviceReportState{K::limitExceeded, {}, 2, 1} << ""
            << "de_DE"
            << "Device Limit Reached"
            << "Account is signed in on 2/1 devices, over your plan limit. Sign out elsewhere and "
               "refresh, or upgrade your plan.";
    }
    void texts() {
        QFETCH(DeviceReportState, state);
        QFETCH(QString, email);
        QFETCH(QString, locale);
        const AppLocale loc = AppLocale::fromTag(locale);
        QTEST(DeviceBlockState::titleFor(state.kind, loc), "title");
        QTEST(joined(DeviceBlockState::bodyFor(state, email, loc)), "body");
    }

    void actions() {
        PageFixture f;
        DeviceBlockState state(f.ports());
        // Of the four sites two survive: C has no address and D is not shown in the menu. With the
        // support entry in front that makes three actions. The unnamed site is kept and gets the
        // plain label.
        f.sites = {site("A", "https://a.example"), site("", "https://b.example"), site("C", ""),
                   site("D", "https://d.example", false)};
        QList<DeviceBlockAction> list = state.actions();
        QCOMPARE(list.size(), 3);
        QCOMPARE(list.at(0).label, QStringLiteral("Contact Support"));
        QCOMPARE(list.at(1).label, QStringLiteral("Visit Website · A"));
        QCOMPARE(list.at(2).label, QStringLiteral("Visit Website"));
        // The index counts in the list just returned, support entry included, so 2 is the second
        // website and not the third.
        state.runAction(2);
        QCOMPARE(f.opened, QList<QUrl>{QUrl("https://b.example")});

        f.sites = {site("A", "https://a.example")};
        f.hasService = false; // shown by the section, but nothing configured
        list = state.actions();
        QCOMPARE(list.size(), 1);
        // A single website needs no telling apart, so its label leaves out the name A that it
        // carried above.
        QCOMPARE(list.at(0).label, QStringLiteral("Visit Website"));
        f.limit.showWebsite = false;
        QVERIFY(state.actions().isEmpty());
    }

    void refreshRunsOneProbeAtATime() {
        PageFixture f;
        DeviceBlockState state(f.ports());
        // The task runs up to its first suspension as soon as it is called, so the probe is
        // already waiting on the gate when the next line checks the state.
        QCoro::Task<> first = state.refresh();
        QVERIFY(state.refreshing());
        QCOMPARE(state.refreshLabel(), QStringLiteral("Refreshing…"));
        // If this call started or awaited a probe, runTask would wait on a gate that is resolved
        // only further down.
        runTask(state.refresh()); // returns at once
        QCOMPARE(f.probes, 1);
        f.probeGate.resolve({});
        runTask(std::move(first));
        QVERIFY(!state.refreshing());
        QCOMPARE(state.refreshLabel(), QStringLiteral("Refresh"));
    }

    void copiedForThreeSecondsAfterTheLastCopy() {
        PageFixture f;
        DeviceBlockState state(f.ports());
        state.copyEmail();
        QCOMPARE(f.clipboard.texts, QStringList{"ada@example.com"});
        QVERIFY(state.copied());
        // The second copy comes at 2000 ms and restarts the three seconds, so the mark is due to
        // go at 5000. At 4000 it still stands, although the first copy's time ended at 3000, and
        // the last 1000 ms remove it.
        f.clock.advanceMs(2000);
        state.copyEmail();
        f.clock.advanceMs(2000);
        QVERIFY(state.copied());
        f.clock.advanceMs(1000);
        QVERIFY(!state.copied());
        // With no address nothing is written to the clipboard, so the count stays at 2, and no
        // mark appears.
        f.email.clear();
        state.copyEmail();
        QCOMPARE(f.clipboard.texts.size(), 2);
        QVERIFY(!state.copied());

        // Without a clock of its own it copies but shows no mark, and starts no timer on the app's.
        DeviceBlockPorts bare = f.ports();
        bare.clock = nullptr;
        DeviceBlockState unclocked(bare);
        f.email = QStringLiteral("ada@example.com");
        unclocked.copyEmail();
        QCOMPARE(f.clipboard.texts.size(), 3);
        QVERIFY(!unclocked.copied());
        // The first state shares this clock, so zero also shows that its own timers have run out
        // or been cancelled.
        QCOMPARE(f.clock.pendingTimers(), 0);
    }

    // Under a restriction the content keeps its state but takes no click or key; lifting it gives
    // the same content back.
    void gateBlocksInputAndLifts() {
        PageFixture f;
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        auto* field = new QLineEdit(content);
        auto* button = new QPushButton(QStringLiteral("Go"), content);
        layout->addWidget(field);
        layout->addWidget(button);
        int clicks = 0;
        connect(button, &QPushButton::clicked, [&] { ++clicks; });
        DeviceRestrictionGate gate(content, nullptr, f.ports());
        gate.resize(400, 700);
        gate.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gate));
        field->setText(QStringLiteral("typed"));

        gate.follow(DeviceReportState{DeviceRestrictionKind::limitExceeded, {}, 4, 3});
        QVERIFY(gate.blocking());
        QVERIFY(gate.page()->isVisible());
        // QTest sends these events straight to the named widgets, not to whatever lies above them.
        // A page that merely covered the content would let them through; the content itself has to
        // refuse input.
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::keyClicks(field, QStringLiteral("more"));
        QCOMPARE(clicks, 0);
        QCOMPARE(field->text(), QStringLiteral("typed"));
        auto* title = gate.findChild<QLabel*>(QStringLiteral("deviceBlock.title"));
        QVERIFY(title);
        QCOMPARE(title->text(), QStringLiteral("Device Limit Reached"));
        QVERIFY(gate.findChild<CopyEmailButton*>(QStringLiteral("deviceBlock.copyEmail"))->isVisible());

        // Another restriction rebuilds the same page.
        DeviceBlockPage* page = gate.page();
        // The title label found earlier is read again below, so the rebuild has to keep that label
        // as well as the page. The copy button is hidden rather than removed, since this message
        // shows no address.
        gate.follow(DeviceReportState{DeviceRestrictionKind::adminBlocked, QStringLiteral("No."), 0, 0});
        QCOMPARE(gate.page(), page);
        QCOMPARE(title->text(), QStringLiteral("Account Restricted"));
        QVERIFY(!gate.findChild<CopyEmailButton*>(QStringLiteral("deviceBlock.copyEmail"))->isVisible());

        // A default report carries no restriction and lifts the block. The same button then counts
        // its first click, and the field still has its text.
        gate.follow(DeviceReportState{});
        QVERIFY(!gate.blocking());
        QCOMPARE(gate.content(), content);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicks, 1);
        QCOMPARE(field->text(), QStringLiteral("typed"));
    }

    // Customer service opens in the routed content: the page steps aside until it closes.
    void contactOpensAboveThePage() {
        PageFixture f;
        DeviceRestrictionGate gate(new QWidget, nullptr, f.ports());
        gate.resize(400, 700);
        gate.show();
        gate.follow(DeviceReportState{DeviceRestrictionKind::adminBlocked, {}, 0, 0});
        auto* contact = gate.findChild<ActionButton*>(QStringLiteral("deviceBlock.contact"));
        QVERIFY(contact);
        // The support port runs up to the gate within the click, so the call is counted and the
        // page hidden without waiting for the event loop.
        QTest::mouseClick(contact, Qt::LeftButton);
        QCOMPARE(f.contacts, 1);
        QVERIFY(!gate.page()->isVisible());
        QVERIFY(gate.content()->isEnabled());
        // Ends the support call. The restriction was not lifted meanwhile, so the page returns and
        // the content is disabled again. The resumed task may need the event loop, hence the
        // retrying check.
        f.probeGate.resolve({});
        QTRY_VERIFY(gate.page()->isVisible());
        QVERIFY(!gate.content()->isEnabled());
    }
};

TELVO_TEST(DeviceBlockTest)
#include "DeviceBlockTest.moc"
