#pragma once

#include <QCoroTask>

#include <functional>

// Brings the app back to a fresh remote configuration without restarting: drops the connection
// and the core, clears what depends on the configuration, reloads it and starts the services that
// read it again, in a fixed order.
class ConfigReloadHelper {
public:
    // What lives above this layer; start-up installs it. A missing hook is skipped.
    struct Hooks {
        std::function<void()> clearImageCache;
        std::function<QCoro::Task<>()> clearNotices;
        std::function<QCoro::Task<>()> initRegionDetector;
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
