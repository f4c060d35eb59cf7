#include "subscription/SubscriptionService.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "base/YamlJson.h"
#include "config/AppConfigService.h"
#include "coreconfig/ConfigLog.h"
#include "net/NetworkEnvironment.h"
#include "storage/SecureStorage.h"
#include "subscription/CoreConfigBuilder.h"
#include "subscription/ProtocolParser.h"

#include <QHash>

#include <algorithm>
#include <stdexcept>

namespace {

void log(const QString& line) {
    appLog(QStringLiteral("[SubscriptionService] ") + line);
}
void logRule() {
    appLog(QString(59, QChar(0x2550)));
}
QString yesNo(bool v) {
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

CoreConfigBuilder& builder() {
    return *CoreConfigBuilder::instance();
}

QString optionSummary(const Json& v) {
    return QString::fromStdString(v.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The list in counts per type and its first few nodes. A line per node would be ten thousand lines
// on every connect and refresh; the builder logs the nodes that need a word (skipped, renamed).
void logNodeSummary(const QList<ProxyNode>& nodes) {
    QStringList types;
    QHash<QString, int> perType;
    for (const ProxyNode& n : nodes)
        if (perType[n.type]++ == 0)
            types << n.type;
    QStringList counts;
    for (const QString& type : types)
        counts << QStringLiteral("%1: %2").arg(type).arg(perType.value(type));
    log(QStringLiteral("节点列表 (%1 个): %2").arg(nodes.size()).arg(counts.join(QStringLiteral(", "))));
    constexpr qsizetype kShown = 3;
    for (qsizetype i = 0; i < std::min(kShown, nodes.size()); ++i) {
        const ProxyNode& n = nodes[i];
        log(QStringLiteral("  [%1] %2 (%3) %4:%5")
                .arg(i)
                .arg(n.name, n.type, maskedServer(n.server))
                .arg(n.port));
    }
    if (nodes.size() > kShown)
        log(QStringLiteral("  ... 还有 %1 个节点").arg(nodes.size() - kShown));
}

} // namespace

void SubscriptionService::clearCache() {
    m_cachedConfig.reset();
    m_lastGoodAddress.reset();
    m_serverListTag.reset();
    m_serverRates.clear();
    emit subscriptionChanged();
    startDetached(QStringLiteral("[SubscriptionService] 清除订阅缓存失败: "), []() -> QCoro::Task<> {
        for (const char* key :
             {"subscription_cached_config", "subscription_cached_fetch_url", "subscription_cached_headers"}) {
            const bool removed = co_await SecureStorage::remove(QString::fromLatin1(key));
            if (!removed)
                throw std::runtime_error(std::string("could not remove ") + key);
        }
    });
}

bool SubscriptionService::isClashYaml(const std::optional<QString>& text) {
    // Decided by the document's structure rather than by substrings, so a link list whose node
    // names contain "proxies:" stays a link list.
    return text && !text->isEmpty() && ProtocolParser::isClashYamlText(*text);
}

QList<Json> SubscriptionService::extractRawProxies(const QString& yaml) {
    log(QStringLiteral("📋 开始从 YAML 提取原始 proxies..."));
    QList<Json> proxies;
    try {
        const Json doc = yamljson::parse(yaml);
        if (!doc.is_object()) {
            log(QStringLiteral("⚠️ YAML 解析结果不是 Map"));
            return {};
        }
        const auto list = doc.find("proxies");
        if (list == doc.end() || !list->is_array()) {
            log(QStringLiteral("⚠️ 未找到 proxies 列表"));
            return {};
        }
        for (const Json& entry : *list)
            if (entry.is_object())
                proxies.append(entry);
        log(QStringLiteral("✅ 原始代理提取完成，共 %1 个").arg(proxies.size()));
        // Only names, types and transport shapes: never credentials.
        for (qsizetype i = 0; i < std::min<qsizetype>(3, proxies.size()); ++i) {
            const Json& p = proxies[i];
            log(QStringLiteral("  [%1] %2 (%3)")
                    .arg(i)
                    .arg(json::string(p, "name").value_or(QStringLiteral("unknown")),
                         json::string(p, "type").value_or(QStringLiteral("unknown"))));
            for (const char* key : {"ws-opts", "grpc-opts", "reality-opts"}) {
                const auto it = p.find(key);
                if (it == p.end() || it->is_null())
                    continue;
                // Reality keys are credentials of the node; show only which options are set.
                Json shape = Json::array();
                if (it->is_object())
                    for (auto kv = it->begin(); kv != it->end(); ++kv)
                        shape.push_back(kv.key());
                log(QStringLiteral("      ↳ %1: %2").arg(QLatin1String(key), optionSummary(shape)));
            }
        }
        if (proxies.size() > 3)
            log(QStringLiteral("  ... 还有 %1 个代理").arg(proxies.size() - 3));
        return proxies;
    } catch (const std::exception& e) {
        log(QStringLiteral("❌ 提取原始代理失败: ") + errorText(e));
        log(QStringLiteral("堆栈: ") + QStringLiteral("(none)"));
        return {};
    }
}

QCoro::Task<QList<Json>> SubscriptionService::extractRawProxiesOnWorker(QString yaml) {
    auto reading = runOnWorker([yaml = std::move(yaml)] { return extractRawProxies(yaml); });
    co_return co_await std::move(reading);
}

QCoro::Task<QList<ProxyNode>> SubscriptionService::parseOnWorker(QString text) {
    auto parsing = runOnWorker([text = std::move(text)] { return ProtocolParser::parse(text); });
    co_return co_await std::move(parsing);
}

QCoro::Task<QString> SubscriptionService::decodeReplyOnWorker(QString body, bool encrypted,
                                                              std::optional<QString> expectedDigest,
                                                              std::optional<QString> iv) {
    auto decoding =
        runOnWorker([body = std::move(body), encrypted, expectedDigest = std::move(expectedDigest),
                     iv = std::move(iv), settings = AppConfigService::instance()->apiSettings()] {
            return decodeReply(body, encrypted, expectedDigest, iv, settings);
        });
    co_return co_await std::move(decoding);
}

QString proxyMapToYaml(const Json& map) {
    Json clean = Json::object();
    if (map.is_object())
        for (auto it = map.begin(); it != map.end(); ++it)
            if (!it->is_null())
                clean[it.key()] = *it;
    const QString text = builder().writeYaml(clean).trimmed();
    const QStringList lines = text.split(u'\n');
    if (lines.size() < 2)
        return text;
    QStringList out{lines.front()};
    for (qsizetype i = 1; i < lines.size(); ++i)
        out << QStringLiteral("    ") + lines[i];
    return out.join(u'\n');
}

QCoro::Task<QByteArray> SubscriptionService::generateClashConfig(Subscription subscription) {
    AppConfigService* config = AppConfigService::instance();
    const bool merged = subscription.mergedExtra;
    std::optional<QString> raw = m_cachedConfig;

    logRule();
    log(QStringLiteral("generateClashConfig 开始"));
    log(QStringLiteral("节点数量: %1").arg(subscription.nodes.size()));
    log(QStringLiteral("_cachedConfig 是否为空: %1").arg(yesNo(!raw)));
    // Each look at a text of megabytes crosses all of it: they run on a worker.
    auto inspecting = runOnWorker([raw] {
        if (raw) {
            log(QStringLiteral("_cachedConfig 长度: %1").arg(raw->size()));
            log(QStringLiteral("包含 proxies: %1").arg(yesNo(raw->contains(QLatin1String("proxies:")))));
            log(QStringLiteral("包含 mixed-port: %1")
                    .arg(yesNo(raw->contains(QLatin1String("mixed-port:")))));
        }
        return isClashYaml(raw);
    });
    const bool ownYaml = co_await std::move(inspecting);
    const bool ruleUrls = config->hasClashRulesUrls();
    if (merged) {
        log(QStringLiteral(
            "🧩 已合并额外订阅，强制使用解析后的节点在客户端生成配置"));
    } else if (ownYaml && !ruleUrls) {
        log(QStringLiteral(
            "🪄 未配置 clashRulesUrls：使用订阅返回的 Clash YAML + 应用补丁"));
        QByteArray result = co_await builder().patchClashConfig(*raw);
        log(QStringLiteral("✅ 直通配置已修补完成"));
        logRule();
        co_return result;
    } else if (ownYaml && ruleUrls) {
        log(QStringLiteral("🎯 Clash YAML 模式：提取 proxies 注入内置模板"));
        builder().handOverRuleSources();
        auto extracting = extractRawProxiesOnWorker(*raw);
        QList<Json> proxies = co_await std::move(extracting);
        log(QStringLiteral("📦 提取到 %1 个原始代理配置").arg(proxies.size()));
        if (!proxies.isEmpty()) {
            QByteArray result = co_await builder().generateClashConfigWithRawProxies(std::move(proxies));
            log(QStringLiteral("✅ 使用内置模板 + 原始代理生成配置完成"));
            logRule();
            co_return result;
        }
        log(QStringLiteral("⚠️ 未提取到代理，回退到标准解析模式"));
    }

    const bool campus = config->hasCampusMappings();
    // A fetch may have completed meanwhile; the provider test sees the text as it is now.
    const bool sameText = raw && m_cachedConfig && raw->constData() == m_cachedConfig->constData() &&
                          raw->size() == m_cachedConfig->size();
    raw = m_cachedConfig;
    const QString fetchUrl = subscription.fetchUrl.value_or(QString());
    bool providerYaml = false;
    if (!merged && !campus && !fetchUrl.isEmpty()) {
        if (sameText) {
            providerYaml = ownYaml;
        } else {
            auto checking = runOnWorker([raw] { return isClashYaml(raw); });
            providerYaml = co_await std::move(checking);
        }
    }
    if (providerYaml) {
        log(QStringLiteral("🔗 使用 proxy-provider 模式（mihomo 原生解析节点）"));
        builder().handOverRuleSources();
        const QString userAgent = co_await SessionHooks::instance()->getUserAgent();
        HeaderList headers{{QStringLiteral("User-Agent"), userAgent}};
        for (auto it = subscription.headers.cbegin(); it != subscription.headers.cend(); ++it)
            headers.append({it.key(), it.value()});
        QByteArray result = co_await builder().generateClashConfigWithProvider(std::move(headers), fetchUrl);
        if (appLogEnabled())
            log(QStringLiteral("✅ Provider 配置生成完成，长度: %1").arg(configlog::textLength(result)));
        logRule();
        co_return result;
    }

    log(QStringLiteral("使用客户端生成完整 Clash 配置") +
        (campus ? QStringLiteral("（校园网模式）") : QString()));
    if (appLogEnabled())
        logNodeSummary(subscription.nodes);
    builder().handOverRuleSources();
    QByteArray result = co_await builder().generateClashConfig(subscription.nodes);
    // Counting the characters crosses the megabytes: only for a line that is written.
    if (appLogEnabled())
        log(QStringLiteral("✅ Clash YAML 生成完成，长度: %1").arg(configlog::textLength(result)));
    logRule();
    co_return result;
}
