#pragma once

#include "base/AppWide.h"
#include "base/Clock.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>

#include <QWidget>

// The window as the window service drives it; tests put a recording fake in its place.
class WindowPlatform {
public:
    struct Display {
        QSizeF size;
        std::optional<QSizeF> visibleSize; // without the panels and the dock
    };
    virtual ~WindowPlatform() = default;
    virtual void initialise() {}
    // Throws when the display cannot be read.
    virtual Display primaryDisplay() const = 0;
    virtual void setSize(QSizeF size) = 0;
    virtual void setPreventClose(bool prevent) = 0;
    virtual bool isMinimised() const = 0;
    virtual void restore() = 0;
    virtual void show() = 0;
    virtual void focus() = 0;
    virtual void hide() = 0;
    virtual void setSkipTaskbar(bool skip) = 0;
};

// The host's top-level window.
class QtWindowPlatform : public WindowPlatform {
public:
    explicit QtWindowPlatform(QWidget* window) : m_window(window) {}
    Display primaryDisplay() const override;
    void setSize(QSizeF size) override;
    void setPreventClose(bool prevent) override { m_preventClose = prevent; }
    bool preventsClose() const { return m_preventClose; }
    bool isMinimised() const override;
    void restore() override;
    void show() override;
    void focus() override;
    void hide() override;
    // A hidden window has no taskbar entry here; the Dock icon is a macOS matter.
    void setSkipTaskbar(bool) override {}

private:
    QPointer<QWidget> m_window;
    bool m_preventClose = false;
};

// What the exit clean-up reaches; start-up fills in the app's own, tests fakes.
struct WindowPorts {
    std::function<QCoro::Task<>()> disableSystemProxy;
    std::function<QCoro::Task<>()> stopCore;
    std::function<void()> windowShown;  // resumes the subscription check
    std::function<void()> windowHidden; // pauses it
    // At quit, once the exit wait is over: kills the children still running and ends their waits.
    std::function<void()> endChildRuns;
};

// The one main window: 400 wide, its height fitted to the screen; closing only hides it. Its
// events pause and resume the subscription check, and the exit clean-up runs at most once.
class WindowService : public QObject, public AppWide<WindowService> {
    Q_OBJECT
public:
    static constexpr double kWidth = 400;
    static constexpr double kDefaultHeight = 700;
    static constexpr double kMinHeight = 560;
    static constexpr int kCoreStopLimitMs = 1000;

    explicit WindowService(QObject* parent = nullptr);
    ~WindowService() override;

    void setPlatform(std::unique_ptr<WindowPlatform> platform);
    void setPorts(WindowPorts ports);
    WindowPlatform* platform() const { return m_platform.get(); }
    bool initialized() const { return m_initialized; }
    bool cleaningUp() const { return m_cleaningUp; }
    bool cleanupRunning() const { return m_cleanupRunning; }
    // The exit wait is over and nothing turns the event loop again: the clean-up's work still under
    // way ends now, so no frame of it outlives the exit.
    void endCleanupWork();

    QCoro::Task<> init();
    QSizeF fitWindowSize();
    void show();
    void hide();
    // Never fails; runs once per run.
    QCoro::Task<> cleanupOnExit();
    // The tray's quit cleans up on its own path; the exit request then has nothing left to do.
    void markCleanedUp() { m_cleaningUp = true; }

    // Window events.
    void onFocus();
    void onBlur();
    void onClose();
    void onMinimize();
    void onRestore();

private:
    std::unique_ptr<WindowPlatform> m_platform;
    WindowPorts m_ports;
    bool m_initialized = false;
    bool m_cleaningUp = false;
    bool m_cleanupRunning = false;
};

// The window and lifecycle listener of the top view: turns the window's Qt events into the
// service's events, logs lifecycle changes and runs the clean-up on the system's exit request.
class WindowLifecycleListener : public QObject {
    Q_OBJECT
public:
    // How long the exit request waits for the clean-up at most.
    static constexpr int kExitWaitMs = 3000;

    WindowLifecycleListener(QWidget* window, WindowService* service, QObject* parent = nullptr);
    ~WindowLifecycleListener() override;

    enum class Lifecycle { resumed, inactive, hidden, paused, detached };
    void onLifecycleChanged(Lifecycle state);
    void onExitRequest();
    void onDetach();
    // Tests shorten the exit wait.
    void setExitWaitMs(int ms) { m_exitWaitMs = ms; }
    static QString lifecycleName(Lifecycle state);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_window;
    WindowService* m_service;
    std::optional<qint64> m_foregroundSince;
    std::optional<qint64> m_backgroundSince;
    std::optional<Lifecycle> m_previous;
    int m_exitWaitMs = kExitWaitMs;
};
