#include "panel/PanelFixture.h"
#include "support/AsyncTest.h"
#include "support/TestMain.h"
#include "support/UserFakes.h"

#include "auth/UserProvider.h"
#include "l10n/Localizations.h"
#include "shell/AppServices.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Controls.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/account/CheckinViews.h"
#include "ui/state/LocaleProvider.h"
#include "ui/state/account/ProfileState.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace {
const QString kEmail = QStringLiteral("lena@example.com");

// Where `w` is within the page's scrolled viewport: fully inside it, or not.
bool wholeInView(QScrollArea* scroll, QWidget* w) {
    const QRect at(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
    return scroll->viewport()->rect().contains(at);
}
} // namespace

// The check-in page as the app opens it: the real screen factory over the real user holder and a
// token-style panel, in the app's 400x700 window that has the keyboard focus.
class CheckinPageTest : public QObject {
    Q_OBJECT
private slots:
    void init() { setCurrentAppLocale(AppLocale("en")); }
    void cleanup() { setCurrentAppLocale(AppLocale("en")); }

    // A daily check-in pressed on a page scrolled down to its button ends with the outcome in view:
    // the clicked button goes with the rebuild, and the focus passed on must not scroll the page
    // away from the banner that tells what the check-in won.
    void theOutcomeStaysInView_data() {
        QTest::addColumn<int>("scrolled");
        QTest::newRow("at the top") << 0;
        QTest::newRow("scrolled to the button") << -1;
    }
    void theOutcomeStaysInView() {
        QFETCH(int, scrolled);
        PanelFixture f(FakePanelFamily::v3board);
        f.panel.addAccount(kEmail, QStringLiteral("pw"));
        f.panel.account(kEmail)->checkedInToday = false;
        f.signIn(kEmail);
        CheckinClientPorts ports;
        ports.api = f.api.get();
        UserProvider users(&ports, f.auth.get(), &f.tokens);
        runTask(users.fetchUserInfo());
        AppServices services;
        services.config = &f.appConfig.service();
        services.user = &users;

        Navigator nav(services);
        nav.setFixedSize(400, 700);
        registerCheckinRoutes(nav);
        nav.replaceAll(QString::fromLatin1(profileroutes::checkin));
        nav.show();
        QApplication::setActiveWindow(&nav);
        QVERIFY(QTest::qWaitForWindowActive(&nav));
        AnimationClock::shared().jumpToEnd();
        QCoreApplication::processEvents();

        auto* page = nav.findChild<CheckinView*>(QStringLiteral("checkin"));
        QVERIFY(page);
        auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("checkin.scroll"));
        auto* button = page->findChild<PrimaryButton*>(QStringLiteral("checkin.daily.button"));
        QVERIFY(scroll && button);
        QScrollBar* bar = scroll->verticalScrollBar();
        QVERIFY2(bar->maximum() > 0, "the page fits the window: nothing to scroll");
        // Scrolled down as far as the button stays whole: it then sits at the top of the view.
        const int buttonTop = button->mapTo(scroll->widget(), QPoint(0, 0)).y();
        bar->setValue(scrolled < 0 ? std::min(bar->maximum(), buttonTop) : scrolled);
        QVERIFY(wholeInView(scroll, button));

        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QTRY_VERIFY(!page->state().anyBusy());
        QTRY_VERIFY(page->findChild<QLabel*>(QStringLiteral("checkin.message.text")));
        // The holder's refresh after the check-in rebuilds the page once more.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        auto* banner = page->findChild<QWidget*>(QStringLiteral("checkin.message"));
        QVERIFY(banner && banner->isVisible());
        QVERIFY(page->state().messageOk());
        QVERIFY2(wholeInView(scroll, banner),
                 qPrintable(QStringLiteral("the outcome is out of view at scroll %1 of %2; banner at %3")
                                .arg(bar->value())
                                .arg(bar->maximum())
                                .arg(banner->mapTo(scroll->viewport(), QPoint(0, 0)).y())));
    }
};

TELVO_TEST(CheckinPageTest)
#include "CheckinPageTest.moc"
