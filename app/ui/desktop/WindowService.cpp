/*
 * Fits one main window to its screen, keeps it alive when it is closed, and turns the system proxy
 * off and stops the core before the process ends. Qt events reach the listener's filter, which
 * hands them to the service; the service drives the window through a platform object and reaches
 * the rest of the app through replaceable callbacks. The platform has to be set before init(),
 * which otherwise only logs a failure. Two flags link the exit paths: one says a clean-up was
 * claimed and stays set, the other says its coroutine is still running. The exit request reads
 * both to choose between starting a clean-up and waiting for one.
 */
#include "ui/desktop/WindowService.h"

#include "base/AppLog.h"
#include "base/Async.h"

#include <QAbstractEventDispatcher>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindowStateChangeEvent>

#include <cmath>
#include <stdexcept>

namespace {
// A port start-up did not hand in does nothing: a service built anywhere else (a test) turns off no
// system proxy and stops no core of the app's.
void fillDefaults(WindowPorts& ports) {
    // Every port is callable once this returns, so the event handlers and the clean-up call them
    // without a null check.
    if (!ports.disableSystemProxy)
        ports.disableSystemProxy = []() -> QCoro::Task<> { co_return; };
    if (!ports.stopCore)
        ports.stopCore = []() -> QCoro::Task<> { co_return; };
    if (!ports.windowShown)
        ports.windowShown = [] {};
    if (!ports.windowHidden)
        ports.windowHidden = [] {};
    if (!ports.endChildRuns)
        ports.endChildRuns = [] {};
}

// The first of a task's end and a limit on the clock.
class Race : public QObject {
    Q_OBJECT
public:
    bool finished = false;
    bool expired = false;
    void finish() {
        // Whichever of finish() and expire() comes first wins and the other then changes nothing,
        // so over() is emitted at most once and the two flags are never both true.
        if (!finished && !expired) {
            finished = true;
            emit over();
        }
    }
    void expire() {
        if (!finished && !expired) {
            expired = true;
            emit over();
        }
    }
signals:
    void over();
};
} // namespace

// ---- the Qt window ----

WindowPlatform::Display QtWindowPlatform::primaryDisplay() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        throw std::runtime_error("no primary screen");
    return {QSizeF(screen->size()), QSizeF(screen->availableSize())};
}

void QtWindowPlatform::setSize(QSizeF size) {
    if (!m_window)
        throw std::runtime_error("no window");
    // A fixed size sets the minimum and the maximum together, so the user cannot resize the window
    // afterwards.
    m_window->setFixedSize(qRound(size.width()), qRound(size.height()));
}

bool QtWindowPlatform::isMinimised() const {
    return m_window && m_window->isMinimized();
}

void QtWindowPlatform::restore() {
    // Clears only the minimised bit, so a window that was maximised before comes back maximised.
    if (m_window)
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
}

void QtWindowPlatform::show() {
    if (!m_window)
        throw std::runtime_error("no window");
    m_window->show();
    m_window->raise();
}

void QtWindowPlatform::focus() {
    if (m_window)
        m_window->activateWindow();
}

void QtWindowPlatform::hide() {
    if (m_window)
        m_window->hide();
}

// ---- the service ----

WindowService::WindowService(QObject* parent) : QObject(parent) {
    fillDefaults(m_ports);
}

WindowService::~WindowService() = default;

void WindowService::setPlatform(std::unique_ptr<WindowPlatform> platform) {
    m_platform = std::move(platform);
}

void WindowService::setPorts(WindowPorts ports) {
    // The whole set is replaced: a port left empty here gets the do-nothing default, not the one
    // set earlier.
    m_ports = std::move(ports);
    fillDefaults(m_ports);
}

QSizeF WindowService::fitWindowSize() {
    try {
        if (!m_platform)
            throw std::runtime_error("no window");
        const WindowPlatform::Display display = m_platform->primaryDisplay();
        const double usable = display.visibleSize ? display.visibleSize->height() : display.size.height();
        // The height is 24 less than the usable height, held between 560 and 700: 1040 usable
        // gives 700, 650 gives 626, and 500 gives 560 because the minimum wins over the screen.
        const double height = std::max(kMinHeight, std::min(kDefaultHeight, usable - 24));
        if (height < kDefaultHeight)
            appLog(QStringLiteral("[WindowService] 高 DPI 屏适配：可用高度=%1，窗口高度从 700.0 收缩到 %2")
                       .arg(qint64(std::floor(usable)))
                       .arg(qint64(std::floor(height))));
        return {kWidth, height};
    } catch (const std::exception& e) {
        // A failed probe falls through to the default size below, so callers get a size in either
        // case and need no error path.
        appLog(QStringLiteral("[WindowService] 屏幕信息探测失败，使用默认尺寸: ") + errorText(e));
    }
    return {kWidth, kDefaultHeight};
}

// Nothing is awaited in here, so the work is done by the time the call returns. Failures are
// logged and not thrown, and the initialised flag is set only on success, so a later call tries
// again after a failure.
QCoro::Task<> WindowService::init() {
    if (m_initialized) {
        appLog(QStringLiteral("[WindowService] 已初始化，跳过"));
        co_return;
    }
    try {
        if (!m_platform)
            throw std::runtime_error("no window");
        m_platform->initialise();
        const QSizeF size = fitWindowSize();
        // The window is resized only when the fitted height is under 700; otherwise it keeps the
        // size it already has. A failed resize is caught on its own so that close prevention is
        // still set up.
        if (size.height() < kDefaultHeight) {
            try {
                m_platform->setSize(size);
            } catch (const std::exception& e) {
                appLog(QStringLiteral("[WindowService] macOS setSize 失败（沿用 native 默认）: ") +
                       errorText(e));
            }
        }
        m_platform->setPreventClose(true);
        m_initialized = true;
        appLog(QStringLiteral("[WindowService] 窗口初始化成功 (size=%1x%2)")
                   .arg(qint64(size.width()))
                   .arg(qint64(size.height())));
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[WindowService] 窗口初始化异常: ") + errorText(e));
        // Even without a completed set-up the user should get a window, so it is restored and
        // shown here. A second failure ends in the log.
        try {
            if (!m_platform)
                throw std::runtime_error("no window");
            if (m_platform->isMinimised())
                m_platform->restore();
            m_platform->show();
        } catch (const std::exception& inner) {
            appLog(QStringLiteral("[WindowService] Error: ") + errorText(inner));
        }
    }
}

void WindowService::show() {
    if (!m_platform)
        throw std::runtime_error("no window");
    // Restoring comes first, since showing a minimised window would leave it minimised. Unlike
    // hide(), which quietly returns, show() throws when there is no platform, so callers have to
    // expect that.
    if (m_platform->isMinimised())
        m_platform->restore();
    m_platform->show();
    m_platform->focus();
    m_platform->setSkipTaskbar(false);
}

void WindowService::hide() {
    if (!m_platform)
        return;
    m_platform->hide();
    m_platform->setSkipTaskbar(true);
}

void WindowService::onFocus() {
    if (m_platform)
        m_platform->setSkipTaskbar(false);
    appLog(QStringLiteral("[WindowService] Window focused, taskbar icon restored"));
    // Activation and restoring both end in this port, just as blur, close and minimise share the
    // other one. One user action can raise several of these events, so the same port may be called
    // twice in a row.
    m_ports.windowShown();
}

void WindowService::onBlur() {
    m_ports.windowHidden();
}

void WindowService::onClose() {
    hide();
    m_ports.windowHidden();
}

void WindowService::onMinimize() {
    m_ports.windowHidden();
}

void WindowService::onRestore() {
    m_ports.windowShown();
}

QCoro::Task<> WindowService::cleanupOnExit() {
    // The claim is never released, so a second caller returns at once without waiting for the
    // first; whoever must wait asks cleanupRunning(). markCleanedUp() sets this flag alone, which
    // turns a later call into a no-op.
    if (m_cleaningUp) {
        appLog(QStringLiteral("[WindowService] Already cleaning up, skip"));
        co_return;
    }
    m_cleaningUp = true;
    m_cleanupRunning = true;
    // Runs when the coroutine ends, and also if its frame is destroyed while suspended, so the
    // running flag does not stay set on any of those paths.
    const auto over = qScopeGuard([this] { m_cleanupRunning = false; });
    try {
        appLog(QStringLiteral("[WindowService] Cleaning up system proxy..."));
        try {
            // The proxy is dealt with before the core, and this wait has no limit of its own; on
            // the exit path only the listener's deadline bounds it.
            co_await m_ports.disableSystemProxy();
            appLog(QStringLiteral("[WindowService] System proxy disabled"));
        } catch (const std::exception& e) {
            // The core is stopped all the same.
            appLog(QStringLiteral("[WindowService] ") + errorText(e));
        }

        // Shared ownership is needed because the stop may outlast the limit: its coroutine then
        // still writes to both objects after this function has returned.
        auto race = std::make_shared<Race>();
        auto failure = std::make_shared<QString>();
        // The lambda captures nothing and takes its state as parameters, which are copied into the
        // coroutine frame. Captures would die with the temporary lambda at the first suspension.
        [](std::function<QCoro::Task<>()> stop, std::shared_ptr<Race> r,
           std::shared_ptr<QString> failed) -> QCoro::Task<> {
            try {
                co_await stop();
            } catch (const std::exception& e) {
                *failed = errorText(e);
            }
            r->finish();
        }(m_ports.stopCore, race, failure);
        const std::unique_ptr<ClockTimer> limit =
            Clock::instance()->startTimer(kCoreStopLimitMs, [race] { race->expire(); });
        // A stop that never suspends has already emitted over() by now. Awaiting the signal then
        // would hang, because expire() does nothing once the race is finished.
        if (!race->finished && !race->expired)
            co_await qCoro(race.get(), &Race::over);
        if (race->expired)
            appLog(QStringLiteral("[WindowService] Core shutdown timeout, skip"));
        // An error counts only if the stop ended within the limit; after expiry finish() no longer
        // sets the flag, so a late error is not logged.
        if (race->finished && !failure->isEmpty())
            appLog(QStringLiteral("[WindowService] Core shutdown failed: ") + *failure);
        else
            appLog(QStringLiteral("[WindowService] Core shutdown"));
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[WindowService] Cleanup failed: ") + errorText(e));
    }
}

void WindowService::endCleanupWork() {
    if (m_ports.endChildRuns)
        m_ports.endChildRuns();
}

// ---- the listener ----

WindowLifecycleListener::WindowLifecycleListener(QWidget* window, WindowService* service, QObject* parent)
    : QObject(parent), m_window(window), m_service(service) {
    if (m_window)
        m_window->installEventFilter(this);
    // Under a plain QCoreApplication the cast gives null and no state changes are followed. No Qt
    // state maps to detached, so that one comes only from a direct call.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            switch (state) {
            case Qt::ApplicationActive:
                onLifecycleChanged(Lifecycle::resumed);
                break;
            case Qt::ApplicationInactive:
                onLifecycleChanged(Lifecycle::inactive);
                break;
            case Qt::ApplicationHidden:
                onLifecycleChanged(Lifecycle::hidden);
                break;
            case Qt::ApplicationSuspended:
                onLifecycleChanged(Lifecycle::paused);
                break;
            }
        });
    }
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &WindowLifecycleListener::onExitRequest);
    appLog(QStringLiteral("[WindowService] Registered system shutdown/exit listener"));
}

WindowLifecycleListener::~WindowLifecycleListener() {
    if (m_window)
        m_window->removeEventFilter(this);
}

QString WindowLifecycleListener::lifecycleName(Lifecycle state) {
    switch (state) {
    case Lifecycle::resumed:
        return QStringLiteral("resumed");
    case Lifecycle::inactive:
        return QStringLiteral("inactive");
    case Lifecycle::hidden:
        return QStringLiteral("hidden");
    case Lifecycle::paused:
        return QStringLiteral("paused");
    case Lifecycle::detached:
        return QStringLiteral("detached");
    }
    return {};
}

void WindowLifecycleListener::onLifecycleChanged(Lifecycle state) {
    const qint64 now = Clock::instance()->nowMs();
    QString suffix;
    if (state == Lifecycle::inactive || state == Lifecycle::hidden || state == Lifecycle::paused) {
        // Each background state restarts this mark, so the time logged on resume counts from the
        // latest one. Resumed at 10000 ms and inactive at 75500 logs foregroundFor=65s; hidden at
        // 76000 and resumed at 80000 then logs backgroundFor=4s.
        m_backgroundSince = now;
        if (m_foregroundSince)
            suffix = QStringLiteral(" foregroundFor=%1s").arg((now - *m_foregroundSince) / 1000);
    } else if (state == Lifecycle::resumed) {
        m_foregroundSince = now;
        if (m_backgroundSince)
            suffix = QStringLiteral(" backgroundFor=%1s").arg((now - *m_backgroundSince) / 1000);
    }
    appLog(QStringLiteral("[WindowService] App lifecycle changed: %1 (prev=%2)%3")
               .arg(lifecycleName(state), m_previous ? lifecycleName(*m_previous) : QStringLiteral("<none>"),
                    suffix));
    m_previous = state;
    if (state == Lifecycle::detached) {
        appLog(QStringLiteral("[WindowService] Detected detached state, cleaning up..."));
        startDetached(QStringLiteral("[WindowService] Cleanup failed: "),
                      [s = m_service] { return s->cleanupOnExit(); });
    }
}

void WindowLifecycleListener::onExitRequest() {
    appLog(QStringLiteral("[WindowService] Received exit request, cleaning up..."));
    // The main loop has ended: events are dispatched here until the clean-up is over, within a bound.
    // A clean-up already under way (the detach's) is waited for the same way.
    std::function<bool()> finished;
    // Covers a clean-up still running, one already over and one only marked as done. In the last
    // two the running flag is false, so the wait below ends before it dispatches anything.
    if (m_service->cleaningUp()) {
        appLog(QStringLiteral("[WindowService] Already cleaning up, skip"));
        finished = [service = QPointer<WindowService>(m_service)] {
            return !service || !service->cleanupRunning();
        };
    } else {
        // On the heap and shared, since the coroutine may still be suspended when the deadline
        // passes and this function returns.
        auto done = std::make_shared<bool>(false);
        [](WindowService* service, std::shared_ptr<bool> over) -> QCoro::Task<> {
            co_await service->cleanupOnExit();
            *over = true;
        }(m_service, done);
        finished = [done] { return *done; };
    }
    QDeadlineTimer deadline(m_exitWaitMs);
    // Wakes the wait when nothing else happens before the deadline.
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(m_exitWaitMs);
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    // The end is tested before events are dispatched, so a clean-up that completed without
    // suspending costs no wait. Without a dispatcher the loop is skipped.
    while (!finished() && !deadline.hasExpired() && dispatcher)
        dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (!finished())
        appLog(QStringLiteral("[WindowService] Cleanup timeout, ending it"));
    // Nothing turns the event loop after this: what the clean-up (or any other task) still runs is
    // ended here, and its waits with it.
    m_service->endCleanupWork();
}

void WindowLifecycleListener::onDetach() {
    appLog(QStringLiteral("[WindowService] Received onDetach event, cleaning up..."));
    startDetached(QStringLiteral("[WindowService] Cleanup failed: "),
                  [s = m_service] { return s->cleanupOnExit(); });
}

bool WindowLifecycleListener::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_window)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::WindowActivate:
        m_service->onFocus();
        break;
    case QEvent::WindowDeactivate:
        m_service->onBlur();
        break;
    case QEvent::Close: {
        auto* platform = dynamic_cast<QtWindowPlatform*>(m_service->platform());
        // Until init() has switched prevention on, or with another kind of platform, the event
        // goes on and the window closes normally.
        if (platform && platform->preventsClose()) {
            // Close events start out accepted, and swallowing one in the filter does not change
            // that. Without ignore() Qt would go on and close the window.
            event->ignore();
            m_service->onClose();
            return true;
        }
        break;
    }
    case QEvent::WindowStateChange: {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        const bool wasMinimised = change->oldState() & Qt::WindowMinimized;
        const bool minimised = m_window->windowState() & Qt::WindowMinimized;
        // Only a change of the minimised bit counts: going from normal to maximised leaves both
        // values false and reports nothing.
        if (minimised && !wasMinimised)
            m_service->onMinimize();
        else if (wasMinimised && !minimised)
            m_service->onRestore();
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

#include "WindowService.moc"
