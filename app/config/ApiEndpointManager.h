#pragma once

#include "base/AppWide.h"

#include <QCoroTask>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class Clock;

// Chooses the panel API base URL: the choice of the last 24 hours, else the fastest URL that has
// not failed in the last 600 s; moves to the next URL when one fails. The choice is kept in the
// secure store ("selected_api_url", "selected_api_time").
class ApiEndpointManager : public AppWide<ApiEndpointManager> {
public:
    using LatencyProbe = std::function<QCoro::Task<std::optional<int>>(QString url)>;
    using Callback = std::function<QCoro::Task<>()>;

    // The failure window and the kept choice's age run on `clock`.
    explicit ApiEndpointManager(const Clock& clock);
    // Start-up builds and installs the app-wide one; reaching it before that stops the run.
    static constexpr const char* kInstalledByStartup = "ApiEndpointManager";

    QCoro::Task<> testEndpoints(QStringList urls, Callback failover = {});
    // HEAD on the bare base URL: whole milliseconds, none for 5xx, errors and the time-out.
    QCoro::Task<std::optional<int>> measureLatency(QString url);
    bool isRecentlyFailed(const QString& url);
    void markRecentFailure(const QString& url);
    QCoro::Task<std::optional<QString>> loadCachedSelection(QStringList configured);
    QCoro::Task<> saveSelection(QString url);
    std::optional<QString> switchToNext(const QStringList& urls, const QString& current);
    void resetTo(const QString& url);
    QCoro::Task<> clearCachedSelection();

    const std::optional<QString>& currentUrl() const { return m_currentUrl; }
    void setCurrentUrl(std::optional<QString> url) { m_currentUrl = std::move(url); }

    // Seams for tests: the latency measurement, the HEAD time-out and the custom headers.
    void setLatencyProbe(LatencyProbe probe) { m_probe = std::move(probe); }
    int measureTimeoutMs = 5000;
    // The configuration's headers and the run's User-Agent on each HEAD (none: no extra headers,
    // the built-in User-Agent).
    std::function<QMap<QString, QString>()> customHeaders;
    std::function<QString()> userAgent;

    static constexpr qint64 failureWindowMs = 600'000;
    static constexpr qint64 cacheLifetimeMs = 86'400'000;

private:
    const Clock& m_clock;
    std::optional<QString> m_currentUrl;
    QHash<QString, qint64> m_recentFailures;
    LatencyProbe m_probe;
};
