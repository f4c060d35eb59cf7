#include "gallery/GalleryShot.h"
#include "support/TestMain.h"

#include "shell/AppServices.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Fonts.h"
#include "ui/nav/Navigator.h"

#include <QCoreApplication>
#include <QTest>
#include <QVBoxLayout>

// The shot itself: what it settles and measures against, with small pages that must fail.
class GalleryShotTest : public QObject {
    Q_OBJECT
    AppServices services;

    static std::function<void(Navigator&)> page(int leastWidth, int height = 0) {
        return [leastWidth, height](Navigator& nav) {
            nav.addRoute(QStringLiteral("/page"), [leastWidth](AppServices&, const QVariant&) {
                auto* page = new QWidget;
                page->setObjectName(QStringLiteral("page"));
                auto* column = new QVBoxLayout(page);
                auto* wide = new QWidget;
                wide->setMinimumWidth(leastWidth);
                column->addWidget(wide);
                return page;
            });
            nav.replaceAll(QStringLiteral("/page"));
            // A build that shows the window to run an animation on it lays the page out there.
            nav.show();
            if (height > 0)
                showWholePage(nav, height);
        };
    }

private slots:
    void initTestCase() {
        AnimationClock::shared().setManual(true);
        registerAppFonts();
    }

    // A page wider than the app's window widens the window while it is built: the app's window
    // cannot, so the page is cut there.
    void pageWiderThanTheWindowFails() {
        const QStringList faults = galleryShotFaults(services, "en", false, page(408));
        QVERIFY2(faults.join(u'\n').contains(QStringLiteral("the window")), qPrintable(faults.join(u'\n')));
    }

    void pageOfTheWindowsWidthPasses() {
        QCOMPARE(galleryShotFaults(services, "en", false, page(300)), QStringList());
        QCOMPARE(galleryShotFaults(services, "ar", true, page(300, 1200)), QStringList());
    }
};
TELVO_TEST(GalleryShotTest)
#include "GalleryShotTest.moc"
