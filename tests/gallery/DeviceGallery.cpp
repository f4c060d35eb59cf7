/*
 * Pictures the device block page for two reports, a device limit and a block by the admin, on the
 * same fixed ports. The report is given to the gate inside the route's builder, so the page is
 * already blocked when it is first laid out.
 */
#include "gallery/GalleryShot.h"
#include "support/TestMain.h"

#include "config/GeneralSections.h"
#include "shell/AppServices.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Surfaces.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/root/DeviceBlockPage.h"

#include <QTest>

namespace {
// The two tasks finish at once and the other ports return fixed values, so nothing on the page
// waits.
DeviceBlockPorts galleryPorts() {
    DeviceBlockPorts p;
    p.probe = []() -> QCoro::Task<> { co_return; };
    p.email = [] { return QStringLiteral("ada@example.com"); };
    p.hasCustomerService = [] { return true; };
    p.contactSupport = []() -> QCoro::Task<> { co_return; };
    p.websites = [] {
        OfficialWebsite a;
        a.name = QStringLiteral("Main");
        a.url = QStringLiteral("https://example.com");
        OfficialWebsite b;
        // The second site has no name, only a URL, so the list is also drawn with an unnamed
        // entry.
        b.name = QString();
        b.url = QStringLiteral("https://mirror.example.com");
        return QList<OfficialWebsite>{a, b};
    };
    return p;
}

// state is captured by value, because the builder is stored in the navigator and must not refer to
// this function's argument.
void showBlocked(Navigator& nav, DeviceReportState state) {
    nav.addRoute(QStringLiteral("/blocked"), [state](AppServices&, const QVariant&) -> QWidget* {
        auto* gate = new DeviceRestrictionGate(new ThemedBackground(1), nullptr, galleryPorts());
        gate->follow(state);
        return gate;
    });
    nav.replaceAll(QStringLiteral("/blocked"));
}
} // namespace

// The device block page over the window: the device limit with the account, and a provider's own
// message for a blocked account.
class DeviceGalleryTest : public QObject {
    Q_OBJECT
    AppServices services;

private slots:
    void initTestCase() { registerAppFonts(); }

    void deviceLimit() {
        galleryShoot(services, QStringLiteral("device-limit"), [](Navigator& nav) {
            showBlocked(nav, DeviceReportState{DeviceRestrictionKind::limitExceeded, {}, 4, 3});
        });
    }
    void adminBlocked() {
        galleryShoot(services, QStringLiteral("device-blocked"), [](Navigator& nav) {
            // The message stands for text from the provider, so it stays English in all locales.
            showBlocked(nav,
                        DeviceReportState{DeviceRestrictionKind::adminBlocked,
                                          QStringLiteral("This account was suspended for abuse."), 0, 0});
        });
    }
};

TELVO_TEST(DeviceGalleryTest)
#include "DeviceGallery.moc"
