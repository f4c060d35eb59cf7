/*
 * Shoots the About page in three states: up to date, update available, and no core with a download
 * under way. An AboutCase describes a state, portsFor turns it into ports with canned answers, and
 * aboutPage registers a route that builds the state object and view from them and then opens it.
 * The cases share one gate object, whose destruction ends a held download.
 */
#include "gallery/GalleryShot.h"
#include "support/AsyncTest.h"
#include "support/TestMain.h"

#include "base/PendingEvent.h"
#include "shell/AppServices.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Overlay.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/desktop/AboutView.h"
#include "ui/state/desktop/AboutState.h"
#include "ui/theme/ThemeProvider.h"

#include <QCoroSignal>
#include <QTest>

namespace {
// Reads find no saved value and writes report success without keeping anything, so the theme does
// not depend on stored settings.
class NoStore : public ThemeStore {
public:
    QCoro::Task<std::optional<QString>> read(QString) override { co_return std::nullopt; }
    QCoro::Task<bool> write(QString, QString) override { co_return true; }
    QCoro::Task<bool> remove(QString) override { co_return true; }
};

// How the page stands when it is shot.
struct AboutCase {
    QString coreVersion; // "" : no core answered
    bool fileLogging = true;
    bool geodataPresent = true;
    std::optional<AvailableUpdate> update;
    // The update above reaches the page through the check, so it has no effect while this is
    // false.
    bool checked = false;
    double downloading = -1; // a download at this share, or none
};

// A download holds until `gate` goes.
AboutState::Ports portsFor(const AboutCase& c, QObject* gate) {
    AboutState::Ports ports;
    ports.appVersion = [] { return QStringLiteral("1.4.2"); };
    ports.coreVersion = [v = c.coreVersion]() -> QCoro::Task<QString> { co_return v; };
    ports.checkForUpdate = [u = c.update]() -> QCoro::Task<std::optional<AvailableUpdate>> { co_return u; };
    ports.showUpdateDialog = [](AvailableUpdate) -> QCoro::Task<> { co_return; };
    ports.fileLogging = [on = c.fileLogging] { return on; };
    ports.exportLogs = []() -> QCoro::Task<> { co_return; };
    ports.geodataInfo = [present = c.geodataPresent]() -> QCoro::Task<Json> {
        Json info = Json::object();
        info["mmdb"] = {{"exists", present}, {"modifiedDisplay", "2026-12-20"}, {"sizeDisplay", "5.87 MB"}};
        co_return info;
    };
    // Captures live in the lambda object, not in the coroutine's frame. Both are used before the
    // coroutine suspends; code added after the co_await could not count on them.
    ports.downloadGeodata = [share = c.downloading,
                             gate](std::function<void(double)> progress) -> QCoro::Task<bool> {
        // Reported before the wait, so the page already has its share, such as 0.42, when it is
        // shot.
        progress(share);
        // Ends (abandoned) when the gate goes, so the frame goes with it.
        co_await awaitSignal(gate, &QObject::destroyed);
        co_return false;
    };
    // A fixed year keeps the shot from changing with the calendar.
    ports.year = [] { return 2026; };
    return ports;
}

void aboutPage(Navigator& nav, const AboutCase& c, QObject* gate) {
    // The case is captured by copy because the route's builder may run after the caller's
    // reference has gone; nav is captured by reference and must outlive the route.
    nav.addRoute("/about", [&nav, c, gate](AppServices&, const QVariant&) -> QWidget* {
        auto* state = new AboutState(portsFor(c, gate), nav.toast());
        auto* view = new AboutView(*state);
        // The view needs the state in its constructor, so the parent is set afterwards. As a
        // child, the state is deleted after the view's own destructor body has run.
        state->setParent(view);
        runTask(state->load());
        if (c.checked)
            runTask(state->checkForUpdate());
        if (c.downloading >= 0) {
            // Not passed to runTask: the download ends when the gate is destroyed, so waiting for
            // it here would not return.
            QCoro::Task<> downloading = state->updateGeodata();
            Q_UNUSED(downloading);
        }
        return view;
    });
    nav.replaceAll("/about");
}
} // namespace

class AboutGalleryTest : public QObject {
    Q_OBJECT
    NoStore store;
    // Takes a reference to store, which must therefore stay declared above it.
    ThemeProvider theme{store};
    AppServices services;

private slots:
    void initTestCase() {
        AnimationClock::shared().setManual(true);
        registerAppFonts();
        theme.applyThemeConfig(ThemeConfig());
    }

    void aboutScreen() {
        // Has no parent and is deleted by hand after the last shot; deleting it sooner would end
        // the download before its page is shot.
        auto* gate = new QObject;
        AboutCase upToDate;
        upToDate.coreVersion = QStringLiteral("v1.19.24");
        upToDate.checked = true;
        galleryShoot(services, "about-up-to-date",
                     [upToDate, gate](Navigator& nav) { aboutPage(nav, upToDate, gate); });

        // Copied to keep checked set, without which the new version would not be fetched.
        AboutCase newer = upToDate;
        newer.update = AvailableUpdate{};
        newer.update->latestVersion = QStringLiteral("1.5.0");
        galleryShoot(services, "about-update-available",
                     [newer, gate](Navigator& nav) { aboutPage(nav, newer, gate); });

        // No core running, logging off, no GeoIP file yet and its download under way.
        AboutCase bare;
        bare.fileLogging = false;
        bare.geodataPresent = false;
        bare.downloading = 0.42;
        galleryShoot(services, "about-no-core-downloading",
                     [bare, gate](Navigator& nav) { aboutPage(nav, bare, gate); });
        delete gate; // the held downloads end with their pages gone
    }
};

TELVO_TEST(AboutGalleryTest)
#include "AboutGallery.moc"
