/*
 * Keeps two maps of user entries in memory, stores each as a JSON object under its own
 * secure-storage key, and merges them into a configuration. init() must finish before entries are
 * edited, because it replaces both maps whole. An edit changes memory, emits changed(), then
 * rewrites the stored map; applyToConfig() reads memory only, so it sees an edit even while the
 * write is pending.
 */
#include "coreconfig/DnsOverridesService.h"

#include "base/AppLog.h"
#include "base/Json.h"
#include "storage/SecureStorage.h"

namespace {
const QString kHostsKey = QStringLiteral("dns_overrides_hosts");
const QString kPolicyKey = QStringLiteral("dns_overrides_nameserver_policy");

// A string is taken without its JSON quotes; any other value becomes its JSON text, so the number
// 5 turns into "5".
QString scalarText(const Json& v) {
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    return QString::fromStdString(v.dump());
}
} // namespace

QCoro::Task<OrderedTextMap> DnsOverridesService::loadMap(const QString& key) {
    OrderedTextMap map;
    const auto stored = co_await SecureStorage::read(key);
    if (!stored || stored->isEmpty())
        co_return map;
    try {
        const Json j = Json::parse(stored->toStdString());
        if (!j.is_object())
            co_return map;
        for (auto it = j.begin(); it != j.end(); ++it)
            map.set(QString::fromStdString(it.key()), scalarText(it.value()));
    } catch (const std::exception& e) {
        // A failure midway returns a fresh map, so entries read before it are dropped as well.
        appLog(QStringLiteral("[DnsOverridesService] 解析 %1 失败: %2").arg(key, errorText(e)));
        co_return OrderedTextMap{};
    }
    co_return map;
}

QCoro::Task<> DnsOverridesService::saveMap(const QString& key, const OrderedTextMap& map) {
    Json j = Json::object();
    for (const auto& [k, v] : map.entries())
        j[k.toStdString()] = v.toStdString();
    // The text is complete before the write is awaited, so edits made meanwhile do not alter it.
    co_await SecureStorage::write(key, json::dump(j));
}

QCoro::Task<> DnsOverridesService::init() {
    m_hosts = co_await loadMap(kHostsKey);
    m_policy = co_await loadMap(kPolicyKey);
    emit changed();
    appLog(QStringLiteral("[DnsOverridesService] 初始化完成: hosts %1 条, nameserver-policy %2 条")
               .arg(m_hosts.size())
               .arg(m_policy.size()));
}

QCoro::Task<> DnsOverridesService::setHost(const QString& domain, const QString& address) {
    const QString d = domain.trimmed(), a = address.trimmed();
    // Input that is blank after trimming ends the call with no signal and no write.
    if (d.isEmpty() || a.isEmpty())
        co_return;
    m_hosts.set(d, a);
    emit changed();
    co_await saveMap(kHostsKey, m_hosts);
    appLog(QStringLiteral("[DnsOverridesService] +host: %1 → %2").arg(d, a));
}

QCoro::Task<> DnsOverridesService::removeHost(const QString& domain) {
    // The key is looked up as given, without the trimming that setHost() does.
    if (!m_hosts.remove(domain))
        co_return;
    emit changed();
    co_await saveMap(kHostsKey, m_hosts);
    appLog(QStringLiteral("[DnsOverridesService] -host: %1").arg(domain));
}

QCoro::Task<> DnsOverridesService::setPolicy(const QString& domain, const QString& server) {
    const QString d = domain.trimmed(), s = server.trimmed();
    if (d.isEmpty() || s.isEmpty())
        co_return;
    m_policy.set(d, s);
    emit changed();
    co_await saveMap(kPolicyKey, m_policy);
    appLog(QStringLiteral("[DnsOverridesService] +policy: %1 → %2").arg(d, s));
}

QCoro::Task<> DnsOverridesService::removePolicy(const QString& domain) {
    if (!m_policy.remove(domain))
        co_return;
    emit changed();
    co_await saveMap(kPolicyKey, m_policy);
    appLog(QStringLiteral("[DnsOverridesService] -policy: %1").arg(domain));
}

OrderedTextMap DnsOverridesService::nonEmptyEntries(const OrderedTextMap& map) {
    OrderedTextMap out;
    // The setters refuse blanks, but loadMap() accepts whatever was stored, so blank entries are
    // held back here.
    for (const auto& [k, v] : map.entries())
        if (!k.isEmpty() && !v.isEmpty())
            out.set(k, v);
    return out;
}

void DnsOverridesService::applyToConfig(Json& config) const {
    if (!hasOverrides() || !config.is_object())
        return;
    const OrderedTextMap hosts = nonEmptyEntries(m_hosts);
    if (!hosts.isEmpty()) {
        // The core reads its hosts table at the top level; under "dns" it would be ignored.
        Json merged = Json::object();
        // A hosts value that is not an object is replaced whole. With a=1, b=2 in the
        // configuration and b=3, c=4 from the user, the result is a=1, b=3, c=4: two injected,
        // three in total.
        if (const auto it = config.find("hosts"); it != config.end() && it->is_object())
            merged = *it;
        for (const auto& [k, v] : hosts.entries())
            merged[k.toStdString()] = v.toStdString();
        appLog(QStringLiteral("[DnsOverridesService] 已注入 %1 条用户 hosts（合并后总计 %2 条）")
                   .arg(hosts.size())
                   .arg(merged.size()));
        config["hosts"] = std::move(merged);
    }
    const OrderedTextMap policy = nonEmptyEntries(m_policy);
    // Looked up after hosts is assigned, since adding a key can invalidate iterators into the
    // object. Without a dns object the policies are left out, while the hosts stay applied.
    const auto dnsIt = config.find("dns");
    if (policy.isEmpty() || dnsIt == config.end() || !dnsIt->is_object())
        return;
    Json& dns = *dnsIt;
    Json merged = Json::object();
    for (const auto& [k, v] : policy.entries())
        merged[k.toStdString()] = v.toStdString();
    // Existing policies only fill keys the user has not set: b=3 from the user beats b=2 here, and
    // a=1 is added.
    if (const auto it = dns.find("nameserver-policy"); it != dns.end() && it->is_object())
        for (auto e = it->begin(); e != it->end(); ++e)
            if (!merged.contains(e.key()))
                merged[e.key()] = e.value();
    appLog(QStringLiteral("[DnsOverridesService] 已注入 %1 条用户 nameserver-policy（合并后总计 %2 "
                          "条，用户条目排在前以保证首匹配胜出）")
               .arg(policy.size())
               .arg(merged.size()));
    dns["nameserver-policy"] = std::move(merged);
}
