/*
 * Drives the account pages offscreen from the app's shell: each test builds a page over a fake
 * signed-in user or a real navigator, finds controls by object name and sends them mouse clicks.
 * What the page did is then read from the routes the fake navigator recorded, from the pending
 * answer of a dialog, or from the pixels of a grabbed image. The current locale is shared by the
 * whole process, so it is put back around every test, and tests that need another language set it
 * before they build their widgets.
 */
#include "UiFakes.h"
#include "panel/PanelFixture.h"
#include "support/AsyncTest.h"
#include "support/TestMain.h"
#include "support/UserFakes.h"

#include "auth/UserProvider.h"
#include "l10n/Localizations.h"
#include "shell/AppServices.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Overlay.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/account/MoreOptionsViews.h"
#include "ui/screens/account/ProfileGuide.h"
#include "ui/screens/account/ProfileViews.h"
#include "ui/state/account/MoreOptionsState.h"
#include "ui/state/account/PpanelSwitcherState.h"
#include "ui/state/account/ProfileState.h"

#include "ui/kit/View.h"
#include "ui/state/LocaleProvider.h"
#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>

namespace {
const QString kEmail = QStringLiteral("ada@example.com");

// Keeps the texts in the order they were shown and drops the kind. The page states take a sink by
// reference, so it must be declared before them.
class Toasts : public ToastSink {
public:
    QStringList shown;
    void showToast(ToastKind, const QString& text) override { shown.append(text); }
    void hideToast() override {}
};

// A signed-in user of a fake panel of the given family.
struct Rig {
    // Declaration order matters here: users is initialized from the address of client and from
    // parts of f, so both must be constructed before it and, as members are destroyed in reverse,
    // outlive it.
    PanelFixture f;
    ApiUserPorts client;
    UserProvider users{&client, f.auth.get(), &f.tokens};
    // The steps build on each other: the account has to exist before its plan can be set and
    // before signIn can use it. The users provider already holds the address of client, so
    // client.api may be filled in late, but it must be there before fetchUserInfo runs.
    explicit Rig(FakePanelFamily family, PanelType type) : f(family) {
        f.appConfig.set(ScopedAppConfig::withPanel(type));
        f.panel.addAccount(kEmail, QStringLiteral("pw"));
        f.panel.account(kEmail)->user["plan_id"] = 1;
        f.signIn(kEmail);
        client.api = f.api.get();
        runTask(users.fetchUserInfo());
    }
};
} // namespace

// Test data columns travel through QVariant, which needs the type registered. The macro has to
// stand at global scope and before the first addColumn or QFETCH that uses PanelType.
Q_DECLARE_METATYPE(PanelType)

class ProfileViewTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and again before each data row, so a row never
    // inherits the language of the one before.
    void init() { setCurrentAppLocale(AppLocale("en")); }
    void cleanup() { setCurrentAppLocale(AppLocale("en")); }

    // Each entry of the profile page opens its page; the entries the panel lacks are absent.
    void entriesOpenTheirPages_data() {
        QTest::addColumn<FakePanelFamily>("family");
        QTest::addColumn<PanelType>("type");
        // Holds object names, not routes; they are matched against the first half of each pair in
        // the entries list.
        QTest::addColumn<QStringList>("absent");
        QTest::newRow("v3board") << FakePanelFamily::v3board << PanelType::v3board << QStringList{};
        QTest::newRow("v2board has no check-in")
            << FakePanelFamily::v2board << PanelType::v2board << QStringList{"profile.checkin"};
    }
    void entriesOpenTheirPages() {
        QFETCH(FakePanelFamily, family);
        QFETCH(PanelType, type);
        QFETCH(QStringList, absent);
        Rig r(family, type);
        FakeNavigator nav;
        Toasts toasts;
        ProfilePorts ports;
        ports.user = &r.users;
        ports.config = &r.f.appConfig.service();
        ProfileState state(ports, nav, toasts);
        PpanelSwitcherState switcher{PpanelSwitcherPorts()};
        ProfileView view(state, switcher, nullptr, nullptr);
        view.resize(400, 1300);
        view.show();
        QCoreApplication::processEvents();

        const QList<std::pair<const char*, const char*>> entries = {
            {"profile.menu.orders", "/orders"},     {"profile.menu.trafficDetail", "/traffic-log"},
            {"profile.menu.invite", "/invite"},     {"profile.menu.userSettings", "/user-settings"},
            {"profile.menu.more", "/more-options"}, {"profile.checkin", "/checkin"},
        };
        // Grows alongside the clicks, so it holds just the routes of the entries this panel has.
        // For the v2board row the check-in is skipped and five routes remain, from /orders to
        // /more-options.
        QStringList expected;
        for (const auto& [name, route] : entries) {
            auto* button = view.findChild<QAbstractButton*>(QString::fromLatin1(name));
            if (absent.contains(QString::fromLatin1(name))) {
                QVERIFY2(!button, name);
                continue;
            }
            QVERIFY2(button, name);
            QTest::mouseClick(button, Qt::LeftButton);
            expected << QString::fromLatin1(route);
        }
        // Comparing the whole list also catches a click that opens two pages, or pages opened in
        // the wrong order.
        QCOMPARE(nav.pushed, expected);
        auto* name = view.findChild<QWidget*>(QStringLiteral("profile.name"));
        QVERIFY(name);
    }

    // Right to left: the page builds mirrored and keeps its entries.
    void profileMirrors() {
        setCurrentAppLocale(AppLocale("ar"));
        Rig r(FakePanelFamily::v3board, PanelType::v3board);
        FakeNavigator nav;
        Toasts toasts;
        ProfilePorts ports;
        ports.user = &r.users;
        ports.config = &r.f.appConfig.service();
        ProfileState state(ports, nav, toasts);
        PpanelSwitcherState switcher{PpanelSwitcherPorts()};
        ProfileView view(state, switcher, nullptr, nullptr);
        view.setLayoutDirection(Qt::RightToLeft);
        view.resize(400, 1300);
        view.show();
        QCoreApplication::processEvents();
        auto* more = view.findChild<QAbstractButton*>(QStringLiteral("profile.menu.more"));
        QVERIFY(more);
        // A child widget takes its direction from its parent unless it sets its own, so this fails
        // if anything between the view and the button pins left to right.
        QCOMPARE(more->layoutDirection(), Qt::RightToLeft);
        QTest::mouseClick(more, Qt::LeftButton);
        QCOMPARE(nav.pushed, QStringList{"/more-options"});
    }

    // The second deletion question answers yes only for an exact copy of the phrase, and a tap
    // beside it does not close it.
    void deletePhraseNeedsExactCopy() {
        AppServices services;
        Navigator nav(services);
        nav.resize(400, 700);
        nav.show();
        const QString phrase = currentMessages().confirmDeletionCheckbox();
        // The task is kept instead of awaited, because the answer depends on clicks that the test
        // has yet to send.
        auto asking = askDeletePhrase(nav, phrase);
        QCoreApplication::processEvents();
        auto* field = nav.findChild<TextField*>(QStringLiteral("deletePhrase.field"));
        auto* confirm = nav.findChild<QAbstractButton*>(QStringLiteral("deletePhrase.confirm"));
        QVERIFY(field && confirm);
        // Position 5,5 is in the corner of the 400 by 700 navigator, away from the question.
        // childAt gives the deepest widget there, and the click below needs the point in that
        // widget's own coordinates.
        QWidget* beside = nav.childAt(QPoint(5, 5));
        QVERIFY(beside);
        QTest::mouseClick(beside, Qt::LeftButton, {}, beside->mapFrom(&nav, QPoint(5, 5)));
        QCoreApplication::processEvents();
        QVERIFY(!asking.isReady());
        // One wrong input for each way of being lenient: trimming, ignoring case, and accepting an
        // empty field. The upper-case one only counts as wrong while the phrase contains
        // lower-case letters, which the English text set in init has to provide.
        for (const QString& wrong : {phrase + QLatin1Char(' '), phrase.toUpper(), QString()}) {
            field->edit()->setText(wrong);
            QVERIFY2(!confirm->isEnabled(), qPrintable(wrong));
        }
        field->edit()->setText(phrase);
        QVERIFY(confirm->isEnabled());
        QTest::mouseClick(confirm, Qt::LeftButton);
        QVERIFY(runTask(std::move(asking)));
    }

    // The further-options page shows the panel's entries and opens the ticket list.
    void moreOptionsOpensTickets() {
        Rig r(FakePanelFamily::v3board, PanelType::v3board);
        FakeNavigator nav;
        Toasts toasts;
        MoreOptionsPorts ports;
        ports.user = &r.users;
        ports.config = &r.f.appConfig.service();
        MoreOptionsState state(ports, nav, toasts);
        MoreOptionsView view(state, nullptr);
        view.resize(400, 900);
        view.show();
        QVERIFY(view.findChild<QAbstractButton*>(QStringLiteral("moreOptions.deleteAccount")));
        QVERIFY(!view.findChild<QAbstractButton*>(QStringLiteral("moreOptions.theme")));
        QTest::mouseClick(view.findChild<QAbstractButton*>(QStringLiteral("moreOptions.tickets")),
                          Qt::LeftButton);
        QTest::mouseClick(view.findChild<QAbstractButton*>(QStringLiteral("moreOptions.about")),
                          Qt::LeftButton);
        QCOMPARE(nav.pushed, (QStringList{"/tickets", "/about"}));

        // A language switch while it is open: its shown rows read the new language at once.
        LocaleProvider locale;
        // Starting from English makes the later call a real change of language.
        runTask(locale.setLocale("en"));
        followLocale(locale, &view);
        runTask(locale.setLocale("ar"));
        QCoreApplication::processEvents();
        // Looked up for Arabic directly and not through the current messages, so the expected text
        // does not depend on the switch having worked.
        const QString arabic = lookupLocalizations(AppLocale("ar")).myTickets();
        QStringList shown;
        // A rebuilt page may still own hidden rows with the same name, so only visible ones count.
        // Matching against a list of one also fails when an old and a new row show together.
        for (QAbstractButton* row :
             view.findChildren<QAbstractButton*>(QStringLiteral("moreOptions.tickets")))
            if (row->isVisible())
                shown << row->accessibleName();
        QCOMPARE(shown, QStringList{arabic});
        QCOMPARE(view.layoutDirection(), Qt::RightToLeft);
        runTask(locale.setLocale("en"));
    }

    // The tour's bubble stays whole inside the page and is tall enough for its text, wherever
    // its target sits, also in a script whose lines are taller than the Latin face's.
    void guideBubbleStaysWhole_data() {
        // The rows vary the room around the target. It is 82 high on a page of 700, so at 60 there
        // are 558 pixels free below it, while at 560 it ends at 642 and only 58 remain.
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("targetTop");
        QTest::newRow("en, target at the top") << QStringLiteral("en") << 60;
        QTest::newRow("fa, target in the middle") << QStringLiteral("fa") << 300;
        QTest::newRow("fa, target low") << QStringLiteral("fa") << 560;
        QTest::newRow("ar, target in the middle") << QStringLiteral("ar") << 330;
    }
    void guideBubbleStaysWhole() {
        QFETCH(QString, locale);
        QFETCH(int, targetTop);
        setCurrentAppLocale(AppLocale(locale));
        // Must be read after the locale is set, or the hint would be measured in the wrong
        // language.
        const S& s = currentMessages();
        QWidget page;
        page.resize(400, 700);
        page.setLayoutDirection(locale == QLatin1String("en") ? Qt::LeftToRight : Qt::RightToLeft);
        auto* target = new QWidget(&page);
        target->setGeometry(16, targetTop, 368, 82);
        // Declared after the page so that it is destroyed first and leaves the page's child list.
        // In the other order the page would try to delete an object that lives on the stack.
        OverlayLayer layer(&page);
        layer.setGeometry(page.rect());
        auto* guide = new profileparts::GuideOverlay(
            layer, {{[target] { return target; }, false, s.quickLinks(), s.quickLinksTourHint()}});
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const QRect box = guide->currentBubble();
        QVERIFY2(
            guide->rect().contains(box),
            qPrintable(
                QStringLiteral("%1,%2 %3x%4").arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height())));
        const QFont desc = appFont(textSize().bodyMedium, 400);
        // A lower bound that counts the hint but not the title. The 32 is taken off the width and
        // added to the height: a bubble 300 wide must hold the hint wrapped at 268, plus 32.
        QVERIFY(box.height() >= wrappedTextHeight(s.quickLinksTourHint(), desc, box.width() - 32) + 32);
    }

    // The tour draws its look once and copies it at each repaint; a moved target (the page rebuilt
    // under it) or the next step shows at the next paint, as a tour started there draws it.
    void guideFollowsItsTarget() {
        const S& s = currentMessages();
        QWidget page;
        page.resize(400, 700);
        auto* first = new QWidget(&page);
        first->setGeometry(16, 60, 368, 82);
        auto* second = new QWidget(&page);
        second->setGeometry(300, 20, 40, 40);
        OverlayLayer layer(&page);
        layer.setGeometry(page.rect());
        // Each step carries a function that returns its target, not a fixed rectangle, so the
        // position can be read again after the widget has moved.
        const QList<profileparts::GuideOverlay::Step> steps = {
            {[first] { return first; }, false, s.quickLinks(), s.quickLinksTourHint()},
            {[second] { return second; }, true, s.customerServiceTourTitle(), s.customerServiceTourHint()}};
        auto* guide = new profileparts::GuideOverlay(layer, steps);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const QImage atTop = page.grab().toImage();
        // A part of the page repaints: the overlay over it is copied, not drawn anew.
        page.repaint(QRect(40, 200, 120, 90));
        // repaint draws at once, so the full grab that follows must match the first one pixel for
        // pixel.
        QCOMPARE(page.grab().toImage(), atTop);

        // The target is moved directly, and update then asks the guide for a new paint.
        first->move(16, 400);
        guide->update();
        const QImage moved = page.grab().toImage();
        // Shows that the move changed the picture, so the match with a fresh tour below cannot
        // come from two stale images.
        QVERIFY(moved != atTop);
        {
            // The reference page has the same size and the same target rectangle, but a tour of
            // one step. The images can only match if the first step looks the same however many
            // steps follow.
            QWidget fresh;
            fresh.resize(page.size());
            auto* target = new QWidget(&fresh);
            target->setGeometry(first->geometry());
            OverlayLayer freshLayer(&fresh);
            freshLayer.setGeometry(fresh.rect());
            new profileparts::GuideOverlay(
                freshLayer, {{[target] { return target; }, false, s.quickLinks(), s.quickLinksTourHint()}});
            fresh.show();
            QVERIFY(QTest::qWaitForWindowExposed(&fresh));
            QCOMPARE(moved, fresh.grab().toImage());
        }

        // The steps count from 0, so one click leads to index 1, whose target is the small square
        // near the top right.
        QTest::mouseClick(guide, Qt::LeftButton);
        QCOMPARE(guide->stepIndex(), 1);
        QVERIFY(page.grab().toImage() != moved);
    }
};

// The class with Q_OBJECT is defined in a source file, so its generated moc code is included after
// it, where the full class is known.
TELVO_TEST(ProfileViewTest)
#include "ProfileViewTest.moc"
