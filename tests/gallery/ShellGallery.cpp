/*
 * Brings dialogs and small start-up widgets into a chosen state with scripted callbacks, so no
 * download really takes place. The update shots share one path: shootUpdate puts up a page,
 * creates the state with a download coroutine, opens the dialog and starts the download. What the
 * coroutine does (wait, return a path or return nothing) decides which state is shot. Dialogs are
 * opened without waiting for their answer, because they have to stay open for the picture.
 */
#include "gallery/GalleryShot.h"
#include "support/AsyncTest.h"
#include "support/TestMain.h"

#include "base/Async.h"
#include "base/Clock.h"
#include "base/PendingEvent.h"
#include "platform/LaunchAtStartupService.h"
#include "shell/AppServices.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Surfaces.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/desktop/LaunchAtStartupTileView.h"
#include "ui/screens/desktop/UpdateDialogView.h"
#include "ui/screens/root/RootView.h"
#include "ui/state/desktop/LaunchAtStartupTileState.h"
#include "ui/state/desktop/UpdateDialogState.h"
#include "ui/theme/AppTheme.h"

#include <QTest>
#include <QVBoxLayout>

// The start-up splash, the update dialog in each of its states and the configuration notice.
class ShellGalleryTest : public QObject {
    Q_OBJECT
    AppServices services;
    PendingEvent never; // a download that never ends until the gallery does
    LaunchAtStartupService launchAtStartup{*Clock::instance()}; // no host: the switch stays off

    // Gives the dialogs a page to lie over; shootUpdate and configIncompatibility call it before
    // they present anything.
    static void page(Navigator& nav) {
        nav.addRoute(QStringLiteral("/main"), [](AppServices&, const QVariant&) {
            return makePlaceholderPage(QStringLiteral("/main"), nullptr);
        });
        nav.replaceAll(QStringLiteral("/main"));
    }

    // The dialog over a page, its state driven to `downloadTo` (none: left in the first state).
    void shootUpdate(const QString& name, AvailableUpdate update, UpdateDialogState::Download download = {}) {
        // Both values are captured by copy, so the lambda does not depend on the parameters of
        // shootUpdate.
        galleryShoot(services, name, [update, download](Navigator& nav) {
            page(nav);
            // The last argument takes any path and reports success without doing anything with it.
            auto* state =
                new UpdateDialogState(update, download, [](QString) -> QCoro::Task<bool> { co_return true; });
            auto* view = new UpdateDialogView(state);
            state->setParent(view);
            // The dialog is open from here on; the task would end only with an answer, so it is
            // not awaited.
            auto task = nav.presentDialog(view, QStringLiteral("update"));
            Q_UNUSED(task);
            // An empty function converts to false. That is the default argument, and it leaves the
            // dialog on its first state for the info and mandatory shots.
            if (download)
                state->startDownload();
            // Lets events that are already queued run, so that the effects of startDownload reach
            // the view before the shot.
            QCoreApplication::processEvents();
        });
    }

    // The notes hold six lines of text and one blank line, to show both the handling of blanks and
    // the cut after the fifth text line.
    static AvailableUpdate sample(bool mandatory) {
        return {
            "2.4.0",
            "Faster connection to the nearest node\n\nNew tray menu with latencies\nFixes the system proxy "
            "after sleep\nSmaller downloads\nBetter Arabic and Persian layout\nA sixth line that is not "
            "shown",
            mandatory, "https://downloads.example.com/Telvo-2.4.0.deb"};
    }

private slots:
    void initTestCase() {
        AnimationClock::shared().setManual(true);
        registerAppFonts();
    }

    void splash() {
        galleryShoot(services, QStringLiteral("startup-splash"), [](Navigator& nav) {
            nav.addRoute(QStringLiteral("/splash"), [](AppServices&, const QVariant&) -> QWidget* {
                return new StartupSplash(AppTheme::current().dark, nullptr);
            });
            nav.replaceAll(QStringLiteral("/splash"));
        });
    }

    void updateInfo() { shootUpdate(QStringLiteral("update-info"), sample(false)); }
    void updateMandatory() { shootUpdate(QStringLiteral("update-mandatory"), sample(true)); }

    void updateDownloading() {
        // The coroutine gets a plain pointer to the member event, which lives as long as the test
        // object and so outlasts the dialog's shot.
        PendingEvent* hold = &never;
        shootUpdate(QStringLiteral("update-downloading"), sample(false),
                    [hold](AvailableUpdate,
                           std::function<void(double)> progress) -> QCoro::Task<std::optional<QString>> {
                        // Reports 42% before suspending; in the other order the shot would have no
                        // progress to show.
                        progress(0.42);
                        // Captures live in the lambda object, not in the coroutine's frame. `hold`
                        // is read before the suspension and nothing captured is used after it, so
                        // resuming does not need the lambda.
                        co_await hold->wait();
                        co_return std::nullopt;
                    });
    }

    void updateReady() {
        shootUpdate(QStringLiteral("update-ready"), sample(false),
                    [](AvailableUpdate, std::function<void(double)>) -> QCoro::Task<std::optional<QString>> {
                        // Finishes at once with a path, which counts as a completed download. The
                        // file itself is not created.
                        co_return QStringLiteral("/home/user/Downloads/Telvo-2.4.0.deb");
                    });
    }

    void updateError() {
        shootUpdate(QStringLiteral("update-error"), sample(true),
                    [](AvailableUpdate, std::function<void(double)>) -> QCoro::Task<std::optional<QString>> {
                        // An empty result is how a download reports failure. The sample is
                        // mandatory here, so the picture shows an error on an update that is
                        // required.
                        co_return std::nullopt;
                    });
    }

    void launchAtStartupTile() {
        LaunchAtStartupService* service = &launchAtStartup;
        galleryShoot(services, QStringLiteral("launch-at-startup-tile"), [service](Navigator& nav) {
            nav.addRoute(QStringLiteral("/menu"), [service](AppServices&, const QVariant&) -> QWidget* {
                auto* background = new ThemedBackground;
                // Leaves 60 pixels free above the card; the stretch added last takes the remaining
                // height, so the card keeps its own size at the top.
                background->contentLayout()->setContentsMargins(0, 60, 0, 0);
                auto* card = new ThemedCard(background);
                auto* state = new LaunchAtStartupTileState(service);
                auto* tile = new LaunchAtStartupTileView(*state, AppTheme::current().dark, card);
                // The tile works on a reference to the state, so the state becomes its child and
                // goes away with it.
                state->setParent(tile);
                card->contentLayout()->addWidget(tile);
                background->contentLayout()->addWidget(card);
                background->contentLayout()->addStretch();
                return background;
            });
            nav.replaceAll(QStringLiteral("/menu"));
        });
    }

    void configIncompatibility() {
        galleryShoot(services, QStringLiteral("config-incompatibility"), [](Navigator& nav) {
            page(nav);
            // Allocated on the heap because the notice stays open after this lambda has returned;
            // the view then owns it as its child.
            auto* notice = new ConfigIncompatibilityState;
            auto* view = new ConfigIncompatibilityView(notice);
            notice->setParent(view);
            auto task =
                nav.presentDialog(view, QStringLiteral("configIncompatibility"), {}, [] { return false; });
            Q_UNUSED(task);
        });
    }
};

TELVO_TEST(ShellGalleryTest)
#include "ShellGallery.moc"
