/*
 * Edits the DNS block and IPv6 switches of a configuration in place. merge() is the main path: it
 * lays the remote name servers over the document's, then the user's overrides over both, and logs
 * the block before and after. applyIpv6() is independent of it and creates no DNS block of its
 * own.
 */
#include "coreconfig/ConfigDns.h"

#include "base/AppLog.h"
#include "coreconfig/JsonText.h"

using namespace configtext;

namespace configdns {

void logState(const Json& config, const QString& phase, const QString& label) {
    const auto dns = config.find("dns");
    if (dns == config.end() || !dns->is_object()) {
        appLog(QStringLiteral("[ClashConfigService] 🌐 DNS %1 (%2): 无 dns 块").arg(phase, label));
        return;
    }
    appLog(QStringLiteral("[ClashConfigService] 🌐 DNS %1 (%2): nameserver=%3, proxy-server-nameserver=%4")
               .arg(phase, label, q(field(*dns, "nameserver").dump()),
                    q(field(*dns, "proxy-server-nameserver").dump())));
}

void applyRemoteNameservers(Json& config, const DnsConfig& remote) {
    // Enabled but with both lists empty counts as nothing to apply, so a document without a DNS
    // block does not gain one here.
    if (!remote.enabled || (remote.nameservers.isEmpty() && remote.proxyServerNameservers.isEmpty()))
        return;
    // Works on a copy, so the block's other keys survive. A missing or non-object "dns" starts as
    // {"enable": true}.
    Json dns = config.contains("dns") && config["dns"].is_object() ? config["dns"] : Json{{"enable", true}};
    auto list = [](const QStringList& l) {
        Json out = Json::array();
        for (const auto& s : l)
            out.push_back(st(s));
        return out;
    };
    // Each list replaces the document's as a whole, and an empty one leaves it alone. With two
    // nameservers and no proxy-server ones, only "nameserver" changes.
    if (!remote.nameservers.isEmpty()) {
        dns["nameserver"] = list(remote.nameservers);
        appLog(
            QStringLiteral("[DnsDefaults] 🔧 OSS 覆盖 dns.nameserver (%1 条)").arg(remote.nameservers.size()));
    }
    if (!remote.proxyServerNameservers.isEmpty()) {
        dns["proxy-server-nameserver"] = list(remote.proxyServerNameservers);
        appLog(QStringLiteral("[DnsDefaults] 🔧 OSS 覆盖 dns.proxy-server-nameserver (%1 条)")
                   .arg(remote.proxyServerNameservers.size()));
    }
    config["dns"] = std::move(dns);
}

void merge(Json& config, const QString& label, const BuilderConfig& appConfig,
           const DnsOverridesService::Entries& overrides) {
    const auto& remote = appConfig.dns;
    appLog(QStringLiteral("[ClashConfigService] 🔎 DNS 合并前 (%1): OSS enabled=%2, nameservers=%3, "
                          "proxyServerNameservers=%4")
               .arg(label, boolText(remote.enabled))
               .arg(remote.nameservers.size())
               .arg(remote.proxyServerNameservers.size()));
    logState(config, QStringLiteral("合并前"), label);
    applyRemoteNameservers(config, remote);
    // Must follow the remote step: run earlier, a user's name servers would be overwritten by the
    // remote list.
    overrides.applyToConfig(config);
    logState(config, QStringLiteral("合并后"), label);
}

void applyIpv6(Json& config, bool user, bool tunAuto) {
    // Either flag is enough: user=false with tunAuto=true gives true. False is written too,
    // replacing a true that the template carried.
    const bool effective = user || tunAuto;
    config["ipv6"] = effective;
    if (const auto dns = config.find("dns"); dns != config.end() && dns->is_object())
        (*dns)["ipv6"] = effective;
    appLog(QStringLiteral("[ClashConfigService] 🌐 IPv6: effective=%1 (user=%2, tunAuto=%3)")
               .arg(boolText(effective), boolText(user), boolText(tunAuto)));
}

} // namespace configdns
