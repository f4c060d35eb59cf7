#pragma once

#include <QCoroTask>

#include <functional>

// Brings the app back to a fresh remote configuration without restarting: drops the connection
// and the core, clears what depends on the configuration, reloads it and starts the services that
// read it again, in a fixed order.
class ConfigReloadHelper {
public:
    // The services a reload drives; start-up installs those the app has. A hook left empty is
    // skipped as a step with nothing to do.
    struct Hooks {
        std::function<bool()> isConnected;
        std::function<QCoro::Task<>()> disconnect;
        std::function<QCoro::Task<>()> stopCore;
        std::function<void()> resetCoreReady;
        std::function<QCoro::Task<>()> disableSystemProxy;

        std::function<void()> clearImageCache;
        std::function<QCoro::Task<>()> clearNotices;
        std::function<QCoro::Task<>()> clearConfigCache;

        std::function<QCoro::Task<>()> refreshRemoteConfig;
        std::function<QCoro::Task<>()> initAes;
        std::function<void()> initNetwork;
        std::function<QCoro::Task<>()> initToken;
        std::function<QCoro::Task<>()> initGeodata;
        std::function<QCoro::Task<>()> initRegionDetector;
        std::function<QCoro::Task<>()> loadProxyPort;
        std::function<QCoro::Task<>()> loadProxySettings;
        std::function<QCoro::Task<>()> restoreProxyState;
    };
    static Hooks& hooks();

    static QCoro::Task<> reload();

    static QCoro::Task<> stopProxyAndCore();
    static QCoro::Task<> clearCaches();
    static QCoro::Task<> reloadRemoteConfig();
    static QCoro::Task<> reinitAes();
    static void reinitNetwork();
    static QCoro::Task<> reinitToken();
    static void restartBackgroundServices();
    static void restoreProxyService();
};
