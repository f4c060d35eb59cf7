#pragma once

#include "base/Clock.h"
#include "base/Json.h"
#include "ui/tray/TrayMenuModel.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class LaunchAtStartupService;
class ProxyService;
class TrayPlatform;

// What the tray reaches beyond the connection; start-up fills in the app's own, tests fakes. An
// empty port does nothing.
struct TrayPorts {
    // The login item behind the menu's switch; none: shown off and left alone.
    LaunchAtStartupService* launchAtStartup = nullptr;
    // The core's proxies and groups (its controller's answer).
    std::function<QCoro::Task<Json>()> getProxies;
    std::function<QCoro::Task<>()> disableSystemProxy;
    std::function<QCoro::Task<>()> stopCore;
    // Ends the process through the application's normal quit, so the host's shutdown handler still
    // clears the system proxy when the watchdog ends a hung clean-up.
    std::function<void(int status)> exitProcess;
    std::function<void()> showWindow;
    std::function<QCoro::Task<>()> reloadConfiguration;
    // Replaces every route by "/"; false when there is no navigator.
    std::function<bool()> resetToRoot;
};

// The tray icon and its menu for the whole run: colour icon while connected, grey otherwise; the
// menu is rebuilt from the connection state, debounced on bursts of changes.
class TrayService : public QObject {
    Q_OBJECT
public:
    static constexpr int kRebuildDebounceMs = 200;
    static constexpr int kQuitWatchdogMs = 3000;

    // The platform is owned by the service.
    TrayService(TrayPlatform* platform, ProxyService& proxy, Clock& clock, TrayPorts ports = {},
                QObject* parent = nullptr);
    ~TrayService() override;

    QCoro::Task<> init();
    QCoro::Task<> loadNodes();
    QCoro::Task<> rebuildMenu();
    QCoro::Task<> updateTrayIcon();
    void onProxyStateChanged();
    void handleMenuClick(int id);

    // Menu handlers.
    void showWindow();
    QCoro::Task<> runLatencyTest();
    QCoro::Task<> selectNode(QString name);
    QCoro::Task<> toggleConnection(bool builtWhileRunning);
    QCoro::Task<> selectMode(QString mode);
    QCoro::Task<> toggleTun();
    QCoro::Task<> toggleLaunchAtStartup(bool shownValue);
    QCoro::Task<> reloadConfiguration();
    void quit();
    QCoro::Task<> runQuitSequence();

    const QList<TrayMenuItem>& menu() const { return m_menu; }
    QStringList trayNodeNames() const { return m_nodeNames; }
    std::optional<QString> grayIconPath() const { return m_grayIconPath; }
    // The grey copy of the colour icon in the temporary directory; none when it cannot be made.
    std::optional<QString> grayIcon();
    static QString colorIconPath();

signals:
    void menuSent();

private:
    QCoro::Task<TrayMenuInput> readState();
    void startDetachedStep(const QString& errorPrefix, std::function<QCoro::Task<>()> step);
    void exitOnce(int status);

    TrayPlatform* m_platform;
    ProxyService& m_proxy;
    Clock& m_clock;
    TrayPorts m_ports;
    QStringList m_nodeNames;
    QHash<QString, int> m_trayDelays;
    std::optional<bool> m_lastRunning;
    std::unique_ptr<ClockTimer> m_rebuildTimer;
    std::unique_ptr<ClockTimer> m_watchdog;
    std::optional<QString> m_grayIconPath;
    QList<TrayMenuItem> m_menu;
    bool m_exiting = false;
    bool m_initialized = false;
};
