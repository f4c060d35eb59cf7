#include "config/CampusNetwork.h"

#include "base/AppLog.h"
#include "base/Clock.h"
#include "base/Redaction.h"
#include "config/AppConfigService.h"
#include "config/ProtectedContent.h"
#include "config/RemoteConfigLoader.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QElapsedTimer>
#include <QFuture>
#include <QPromise>
#include <QTcpSocket>
#include <QTimer>

namespace {
TcpReachability::NativePing& nativePing() {
    static TcpReachability::NativePing ping;
    return ping;
}
} // namespace

// ---- reachability ----

void TcpReachability::setNativePing(NativePing ping) {
    nativePing() = std::move(ping);
}

QCoro::Task<int> TcpReachability::nativeTcpPing(QString host, int port, int timeoutMs) {
    // Copied: a later install must not replace the function while this call runs it.
    const NativePing ping = nativePing();
    if (!ping)
        co_return -2;
    const int ms = co_await ping(host, port, timeoutMs);
    co_return ms;
}

QCoro::Task<int> TcpReachability::osSocketPing(QString host, int port, int timeoutMs) {
    QTcpSocket socket;
    QElapsedTimer stopwatch;
    stopwatch.start();
    QTimer timer;
    timer.setSingleShot(true);
    socket.connectToHost(host, quint16(port));
    timer.start(timeoutMs);
    QObject::connect(&timer, &QTimer::timeout, &socket, [&socket] { socket.abort(); });
    // Connected, refused, or aborted by the timer: each ends the wait.
    while (socket.state() == QAbstractSocket::HostLookupState ||
           socket.state() == QAbstractSocket::ConnectingState)
        co_await qCoro(&socket, &QAbstractSocket::stateChanged);
    if (socket.state() == QAbstractSocket::ConnectedState) {
        const int ms = int(stopwatch.elapsed());
        appLog(QStringLiteral("[NativeTcpPing] ✓ %1:%2 = %3ms (fallback OS socket)")
                   .arg(host)
                   .arg(port)
                   .arg(ms));
        socket.abort();
        co_return ms;
    }
    appLog(QStringLiteral("[NativeTcpPing] ✗ %1:%2 fallback OS socket 失败: %3")
               .arg(host)
               .arg(port)
               .arg(socket.errorString()));
    co_return -1;
}

QCoro::Task<bool> TcpReachability::isReachable(QString host, int port, int timeoutMs) {
    int ms = -1;
    try {
        ms = co_await nativeTcpPing(host, port, timeoutMs);
        if (ms == -2) {
            appLog(QStringLiteral(
                "[NativeTcpPing] ⚠️ MissingPluginException：native handler 未注册，降级 "
                "OS socket"));
            ms = co_await osSocketPing(host, port, timeoutMs);
        }
    } catch (const std::exception&) {
        ms = -1;
    }
    co_return ms >= 0;
}

// ---- probe ----

CampusProbe::CampusProbe(const Clock& clock, Reachable reachable)
    : reachable(std::move(reachable)), m_clock(clock) {}

CampusProbe::Reachable CampusProbe::over(TcpReachability& tcp) {
    return [&tcp](QString host, int port) { return tcp.isReachable(host, port, 1500); };
}

QCoro::Task<std::optional<QString>> CampusProbe::probe(QStringList targets, QString host, int port) {
    QStringList candidates;
    for (const QString& t : targets)
        if (!t.trimmed().isEmpty())
            candidates << t.trimmed();
    if (candidates.isEmpty())
        co_return std::nullopt;
    const QString key = host + QLatin1Char(':') + QString::number(port);
    const auto hit = cache.constFind(key);
    if (hit != cache.constEnd() && hit->expiresAtMs > m_clock.nowMs()) {
        if (candidates.contains(hit->target)) {
            appLog(QStringLiteral("[CampusProbe] 命中缓存 %1 → %2").arg(key, hit->target));
            const QString target = hit->target;
            co_return target;
        }
        cache.remove(key);
    }
    appLog(QStringLiteral("[CampusProbe] 探测 %1（%2 候选, 端口 %3）")
               .arg(host)
               .arg(candidates.size())
               .arg(port));

    // Every candidate at once; the first to prove reachable is the answer, the rest run to their end.
    struct Race {
        QPromise<std::optional<QString>> promise;
        bool answered = false;
        int remaining = 0;
    };
    auto race = std::make_shared<Race>();
    race->remaining = int(candidates.size());
    race->promise.start();
    QFuture<std::optional<QString>> answer = race->promise.future();
    for (const QString& candidate : candidates) {
        [](Reachable test, QString c, int p, std::shared_ptr<Race> r) -> QCoro::Task<> {
            bool ok = false;
            try {
                ok = co_await test(c, p);
            } catch (const std::exception&) {
                ok = false;
            }
            if (ok && !r->answered) {
                appLog(QStringLiteral("[CampusProbe]   ✅ %1 可达").arg(c));
                r->answered = true;
                r->promise.addResult(std::optional<QString>(c));
                r->promise.finish();
            } else if (!ok) {
                appLog(QStringLiteral("[CampusProbe]   ❌ %1 不可达").arg(c));
            }
            if (--r->remaining == 0 && !r->answered) {
                r->answered = true;
                r->promise.addResult(std::optional<QString>());
                r->promise.finish();
            }
        }(reachable, candidate, port, race);
    }
    const std::optional<QString> found = co_await answer;
    if (!found) {
        appLog(QStringLiteral("[CampusProbe] ⚠️ %1 全部候选不可达，返回 null").arg(host));
        co_return std::nullopt;
    }
    cache.insert(key, CampusProbeCacheEntry{*found, m_clock.nowMs() + cacheLifetimeMs});
    co_return found;
}

// ---- mappings ----

namespace CampusNetwork {

void logMappings(const CampusNetworkConfig& config) {
    if (config.mappings.isEmpty()) {
        appLog(QStringLiteral("[CampusNetwork] 未配置域名映射"));
        return;
    }
    appLog(QStringLiteral("[CampusNetwork] 域名映射 (%1 条):").arg(config.mappings.size()));
    for (const auto& m : config.mappings)
        appLog(
            QStringLiteral("[CampusNetwork]   %1 → %2").arg(m.domain, m.targets.join(QStringLiteral(", "))));
}

static std::optional<CampusNetworkConfig> fromJsonText(const QString& text) {
    const Json j = json::parseOrThrow(text);
    if (j.is_array())
        return CampusNetworkConfig::fromJsonArray(j);
    if (j.is_object())
        return CampusNetworkConfig::fromJson(j);
    return std::nullopt;
}

QCoro::Task<std::optional<CampusNetworkConfig>> loadRemote(FetchText fetch, QueryTxt queryTxt, Decoder decode,
                                                           CampusNetworkSource source) {
    QString text;
    if (source.url && !source.url->isEmpty()) {
        appLog(QStringLiteral("[CampusNetwork] 从 URL 加载: ") + redactUrlSecrets(*source.url));
        text = co_await fetch(*source.url);
    } else if (source.dns && !source.dns->isEmpty()) {
        appLog(QStringLiteral("[CampusNetwork] 从 DNS TXT 加载: ") + *source.dns);
        text = co_await queryTxt(*source.dns);
    }
    if (text.isEmpty()) {
        appLog(QStringLiteral("[CampusNetwork] ⚠️ 无法获取远程内容"));
        co_return std::nullopt;
    }
    try {
        co_return fromJsonText(text);
    } catch (const std::exception&) {
    }
    appLog(QStringLiteral("[CampusNetwork] 内容非 JSON，尝试解密..."));
    const std::optional<QString> plain = decode(text.trimmed());
    if (!plain)
        co_return std::nullopt;
    try {
        co_return fromJsonText(*plain);
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[CampusNetwork] 解密后仍非有效 JSON: ") + errorText(e));
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<CampusNetworkConfig>> loadRemoteFromService(RemoteConfigLoader* loader,
                                                                      CampusNetworkSource source) {
    co_return co_await loadRemote([loader](QString url) { return loader->fetchText(url); },
                                  [loader](QString name) { return loader->queryDnsTxt(name); },
                                  [](const QString& t) { return decodeProtectedConfig(t); }, source);
}

QCoro::Task<CampusNetworkConfig> loadConfig() {
    AppConfigService* service = AppConfigService::instance();
    const auto config = service->configInForce();
    if (!config)
        co_return CampusNetworkConfig();
    if (config->campusNetwork.hasValidMapping()) {
        appLog(QStringLiteral("[CampusNetwork] 使用已加载的配置: %1 条映射")
                   .arg(config->campusNetwork.mappings.size()));
        co_return config->campusNetwork;
    }
    if (!config->campusNetworkSource || !config->campusNetworkSource->hasSource()) {
        appLog(QStringLiteral("[CampusNetwork] 无远程配置源"));
        co_return config->campusNetwork;
    }
    appLog(QStringLiteral("[CampusNetwork] 同步加载远程配置..."));
    try {
        const auto loaded = co_await loadRemoteFromService(service->loader(), *config->campusNetworkSource);
        if (loaded && loaded->hasValidMapping()) {
            service->replaceSections([&](AppConfig::Changes& ch) { ch.campusNetwork = *loaded; });
            appLog(QStringLiteral("[CampusNetwork] ✅ 同步加载成功: %1 条映射").arg(loaded->mappings.size()));
            logMappings(*loaded);
            co_return *loaded;
        }
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[CampusNetwork] ❌ 同步加载失败: ") + errorText(e));
    }
    const auto now = service->configInForce();
    co_return now ? now->campusNetwork : CampusNetworkConfig();
}

QCoro::Task<> resolveServer(CampusNetworkConfig config, QString host, QList<int> ports,
                            std::shared_ptr<QHash<QString, QString>> result) {
    const CampusNetworkMapping* mapping = config.findMapping(host);
    if (!mapping || mapping->targets.isEmpty())
        co_return;
    const QStringList targets = mapping->targets;
    const auto found = co_await CampusProbe::instance()->probe(targets, host, ports.value(0, 443));
    if (found)
        result->insert(host, *found);
}

} // namespace CampusNetwork
