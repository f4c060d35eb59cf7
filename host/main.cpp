#include "MainWindow.h"

#include <BinaryMessenger.h>
#include <BuildSettings.h>
#include <Elevation.h>
#include <EngineHandle.h>
#include <HostChannels.h>
#include <HostToolRunner.h>
#include <LoginItem.h>
#include <LogindPowerEvents.h>
#include <PrivilegedProxyChannel.h>
#include <QuitSignals.h>
#include <ShutdownHandler.h>
#include <SingleInstance.h>
#include <SystemProxyCleanup.h>

#include <QApplication>
#include <QLibrary>
#include <QTimer>

#include <cstdio>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
// With TELVO_REPORT_FIRST_FRAME set, "first-frame" goes to standard output once the window has painted
// and flushed its first frame, so that start-up can be timed to what the user sees.
class FirstFrameReport : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_reported) {
            m_reported = true;
            // Queued: the frame reaches the screen when this paint returns.
            QTimer::singleShot(0, this, [] {
                std::fputs("first-frame\n", stdout);
                std::fflush(stdout);
            });
            watched->removeEventFilter(this);
        }
        return false;
    }

private:
    bool m_reported = false;
};

// With the same switch, "signin-frame" once the sign-in page (found by its e-mail field's object
// name) has painted, so that start-up can also be timed to the first screen a user can work.
class SignInFrameReport : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_reported &&
            watched->objectName() == QLatin1String("login.email")) {
            m_reported = true;
            QTimer::singleShot(0, this, [this] {
                std::fputs("signin-frame\n", stdout);
                std::fflush(stdout);
                qApp->removeEventFilter(this);
            });
        }
        return false;
    }

private:
    bool m_reported = false;
};
} // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // Eight allocator arenas for the whole process. By default each worker thread that allocates
    // gets an arena of its own and keeps the pages it freed there, so every refresh would leave its
    // memory with another one; with two, the workers that parse a large list in slices waited on
    // each other's allocations.
    ::mallopt(M_ARENA_MAX, 8);
    // Blocks up to 32 MiB cut from the arenas and no trim on each free, so the megabyte texts of
    // every refresh and connect reuse pages already in place instead of faulting in fresh ones. App
    // hands what is left free back to the system once it is idle.
    ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
#endif
    // No GL context sharing here: App sets it up with the web engine, the first time a support page opens.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Telvo"));
    QApplication::setOrganizationDomain(QString::fromLatin1(BuildSettings::bundleId));
    QApplication::setApplicationVersion(QString::fromLatin1(BuildSettings::appVersion));
    // Closing the window hides it; App quits from its tray.
    QApplication::setQuitOnLastWindowClosed(false);
    // A second launch brings the running window forward instead of opening another one.
    SingleInstance instance;
    if (!instance.claim())
        return 0;
    QObject::connect(&instance, &SingleInstance::activationRequested, &app, [] { MainWindow::reopen(); });
    quitOnSignals(app);

    Engine engine;
    MainWindow window;

    static ProcessHostToolRunner runner;
    // What App reports setting the system proxy to: the shutdown clean-up clears only that.
    auto reportedPorts = std::make_shared<ReportedProxyPorts>();
#ifdef Q_OS_MACOS
    auto elevation = std::make_shared<AppleScriptElevation>(runner);
    auto cleanup = std::make_unique<NetworksetupCleanup>(runner, reportedPorts);
#else
    auto elevation = std::make_shared<PkexecElevation>(runner);
    auto cleanup = std::make_unique<GsettingsCleanup>(runner, reportedPorts);
#endif
    HostChannels::install(engine.hostMessenger(), QString::fromLatin1(BuildSettings::bundleId),
                          std::make_shared<PrivilegedProxyChannel>(elevation, reportedPorts),
                          std::make_shared<LoginItem>(QApplication::applicationFilePath()));
    window.setPowerEventsChannel(engine.hostMessenger());
    LogindPowerEvents powerEvents;
    QObject::connect(&powerEvents, &LogindPowerEvents::willSleep, &window,
                     &MainWindow::handleSystemWillSleep);
    QObject::connect(&powerEvents, &LogindPowerEvents::didWake, &window, &MainWindow::handleSystemDidWake);
#ifdef Q_OS_MACOS
    // A Dock click while the window is hidden brings it back.
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &window,
                     [&window](Qt::ApplicationState s) {
                         if (s == Qt::ApplicationActive && !window.isVisible())
                             MainWindow::reopen();
                     });
#endif
    ShutdownHandler shutdown(std::move(cleanup));
    shutdown.registerNotifications(&powerEvents);

    QLibrary appLibrary(QApplication::applicationDirPath() + QStringLiteral("/libApp.so"));
    auto entry = reinterpret_cast<TelvoAppMainFn>(appLibrary.resolve(kTelvoAppEntryPoint));
    if (!entry) {
        std::fprintf(stderr, "[Host] cannot load App: %s\n", qPrintable(appLibrary.errorString()));
        return 1;
    }
    TelvoEngineHandle handle{kTelvoEngineAbiVersion, window.rootView(), engine.appMessenger()};
    if (entry(&handle) != 0) {
        std::fprintf(stderr, "[Host] App refused to start\n");
        return 1;
    }
    if (qEnvironmentVariableIsSet("TELVO_REPORT_FIRST_FRAME")) {
        window.installEventFilter(new FirstFrameReport(&window));
        qApp->installEventFilter(new SignInFrameReport(&window));
    }
    window.show();
    return app.exec();
}
