#include "config/ApiEndpointManager.h"

#include "base/AppIdentity.h"
#include "base/AppLog.h"
#include "base/Async.h"
#include "base/Clock.h"
#include "net/HttpTransport.h"
#include "storage/SecureStorage.h"

#include <QElapsedTimer>

namespace {
const QString kUrlKey = QStringLiteral("selected_api_url");
const QString kTimeKey = QStringLiteral("selected_api_time");
} // namespace

ApiEndpointManager::ApiEndpointManager(const Clock& clock) : m_clock(clock) {}

QCoro::Task<std::optional<int>> ApiEndpointManager::measureLatency(QString url) {
    QElapsedTimer stopwatch;
    stopwatch.start();
    HttpTransport::Options options;
    options.connectTimeoutMs = measureTimeoutMs;
    options.receiveTimeoutMs = measureTimeoutMs;
    HttpTransport transport(options);
    HttpTransport::Request req;
    req.method = QStringLiteral("HEAD");
    req.url = url;
    req.headers.set(QStringLiteral("User-Agent"), userAgent ? userAgent() : fallbackUserAgent());
    const QMap<QString, QString> extra = customHeaders ? customHeaders() : QMap<QString, QString>();
    for (auto it = extra.begin(); it != extra.end(); ++it)
        req.headers.set(it.key(), it.value());
    const HttpTransport::Outcome outcome = co_await transport.send(req);
    const qint64 elapsed = stopwatch.elapsed();
    if (!outcome.response) {
        appLog(QStringLiteral("[ApiEndpointManager] Latency test failed for %1: %2")
                   .arg(url, outcome.error.value_or(TransportError{}).message));
        co_return std::nullopt;
    }
    if (outcome.response->statusCode >= 500)
        co_return std::nullopt;
    co_return int(elapsed);
}

QCoro::Task<> ApiEndpointManager::testEndpoints(QStringList urls, Callback failover) {
    if (urls.isEmpty()) {
        appLog(QStringLiteral("[ApiEndpointManager] No API URLs configured"));
        co_return;
    }
    if (urls.size() == 1) {
        m_currentUrl = urls.first();
        appLog(QStringLiteral("[ApiEndpointManager] Only one API URL, using: ") + urls.first());
        co_return;
    }
    appLog(QStringLiteral("[ApiEndpointManager] Testing %1 API endpoints...").arg(urls.size()));
    // All at once; the pending results are collected afterwards.
    QList<QFuture<std::optional<int>>> pending;
    for (const QString& url : urls) {
        SharedPending<std::optional<int>> one;
        pending.append(one.run([this, url]() { return m_probe ? m_probe(url) : measureLatency(url); }));
    }
    QList<std::optional<int>> latencies;
    for (auto& f : pending)
        latencies.append(co_await f);

    int best = -1;
    QList<int> answering;
    for (int i = 0; i < urls.size(); ++i) {
        appLog(QStringLiteral("[ApiEndpointManager] %1 latency: %2")
                   .arg(urls[i],
                        latencies[i] ? QStringLiteral("%1ms").arg(*latencies[i]) : QStringLiteral("failed")));
        if (latencies[i])
            answering.append(i);
    }
    QList<int> candidates;
    for (int i : answering)
        if (!isRecentlyFailed(urls[i]))
            candidates.append(i);
    if (candidates.isEmpty() && !answering.isEmpty()) {
        candidates = answering;
        appLog(QStringLiteral("[ApiEndpointManager] 全部端点近期均故障过，忽略标记按延迟选"));
    }
    for (int i : candidates)
        if (best < 0 || *latencies[i] < *latencies[best])
            best = i;
    if (best >= 0) {
        m_currentUrl = urls[best];
        co_await saveSelection(urls[best]);
        appLog(QStringLiteral("[ApiEndpointManager] ✅ Selected optimal API: %1 (%2ms)")
                   .arg(urls[best])
                   .arg(*latencies[best]));
        co_return;
    }
    appLog(QStringLiteral("[ApiEndpointManager] ⚠️ All API tests failed!"));
    if (failover) {
        appLog(QStringLiteral("[ApiEndpointManager] 🔄 Triggering failover callback..."));
        co_await failover();
        co_return;
    }
    m_currentUrl = urls.first();
    co_await saveSelection(urls.first());
    appLog(QStringLiteral("[ApiEndpointManager] Using first URL as fallback: ") + urls.first());
}

bool ApiEndpointManager::isRecentlyFailed(const QString& url) {
    const auto it = m_recentFailures.find(url);
    if (it == m_recentFailures.end())
        return false;
    if (m_clock.nowMs() - it.value() <= failureWindowMs)
        return true;
    m_recentFailures.erase(it);
    return false;
}

void ApiEndpointManager::markRecentFailure(const QString& url) {
    m_recentFailures.insert(url, m_clock.nowMs());
    appLog(QStringLiteral("[ApiEndpointManager] 标记端点近期故障: ") + url);
}

QCoro::Task<std::optional<QString>> ApiEndpointManager::loadCachedSelection(QStringList configured) {
    try {
        const auto url = co_await SecureStorage::read(kUrlKey);
        const auto time = co_await SecureStorage::read(kTimeKey);
        if (!url || !time)
            co_return std::nullopt;
        bool ok = false;
        const qint64 at = time->toLongLong(&ok);
        if (!ok)
            co_return std::nullopt;
        if (m_clock.nowMs() - at > cacheLifetimeMs) {
            appLog(QStringLiteral("[ApiEndpointManager] Cached API expired, will re-test"));
            co_return std::nullopt;
        }
        if (!configured.contains(*url)) {
            appLog(QStringLiteral("[ApiEndpointManager] Cached API not in current config, will re-test"));
            co_return std::nullopt;
        }
        co_return url;
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[ApiEndpointManager] Error loading cached API: ") + errorText(e));
        co_return std::nullopt;
    }
}

QCoro::Task<> ApiEndpointManager::saveSelection(QString url) {
    try {
        const QString now = QString::number(m_clock.nowMs());
        const bool urlStored = co_await SecureStorage::write(kUrlKey, url);
        if (!urlStored)
            throw std::runtime_error("the secure store could not persist selected_api_url");
        const bool timeStored = co_await SecureStorage::write(kTimeKey, now);
        if (!timeStored)
            throw std::runtime_error("the secure store could not persist selected_api_time");
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[ApiEndpointManager] Error saving cached API: ") + errorText(e));
    }
}

std::optional<QString> ApiEndpointManager::switchToNext(const QStringList& urls, const QString& current) {
    if (urls.size() < 2)
        return std::nullopt;
    const QString next = urls.at((urls.indexOf(current) + 1) % urls.size());
    if (next == current)
        return std::nullopt;
    m_currentUrl = next;
    appLog(QStringLiteral("[ApiEndpointManager] 🔄 API 端点切换: %1 → %2").arg(current, next));
    startDetached(QStringLiteral("[ApiEndpointManager] Error saving cached API: "),
                  [this, next]() { return saveSelection(next); });
    return next;
}

void ApiEndpointManager::resetTo(const QString& url) {
    m_currentUrl = url;
    startDetached(QStringLiteral("[ApiEndpointManager] Error saving cached API: "),
                  [this, url]() { return saveSelection(url); });
}

QCoro::Task<> ApiEndpointManager::clearCachedSelection() {
    for (const QString& key : {kUrlKey, kTimeKey}) {
        const bool removed = co_await SecureStorage::remove(key);
        if (!removed)
            throw std::runtime_error("the secure store could not remove " + key.toStdString());
    }
    m_currentUrl.reset();
}
