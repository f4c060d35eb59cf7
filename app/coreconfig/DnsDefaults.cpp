/*
 * Chooses between the configured resolvers and a built-in list, and writes the dns section for a
 * configuration that has none. The fallback and marker lists mix fixed entries with values from
 * the build settings; each is built on first use and then shared by reference. fallbackBlock()
 * passes the nameserver list and the proxy-server list through resolverList() separately, so one
 * may be custom while the other falls back.
 */
#include "coreconfig/DnsDefaults.h"

#include "base/AppLog.h"
#include "config/NetworkSections.h"
#include "coreconfig/YamlQuote.h"

#include <BuildSettings.h>

namespace {
QStringList settingList(const char* value) {
    // Skipping empty parts turns an empty setting into an empty list, and "a;;b;" into just a and
    // b.
    return QString::fromUtf8(value).split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

QString describe(const DnsConfig& config, const QStringList& configured) {
    const bool custom = config.enabled && !configured.isEmpty();
    // Counts the list that is really written, so an enabled section without entries logs
    // fallback(n) with the size of the fallback list.
    const auto n = DnsDefaults::resolverList(config, configured).size();
    return (custom ? QStringLiteral("custom(%1)") : QStringLiteral("fallback(%1)")).arg(n);
}
} // namespace

const QStringList& DnsDefaults::fallbackResolvers() {
    static const QStringList list = QStringList{QStringLiteral("223.5.5.5"), QStringLiteral("119.29.29.29")} +
                                    settingList(BuildSettings::fallbackDohUrls);
    return list;
}

const QStringList& DnsDefaults::blockedResolverMarkers() {
    static const QStringList list = [] {
        const QStringList hosts = settingList(BuildSettings::blockedDnsHosts);
        // Gives an empty string when the setting holds fewer hosts than the indexes used below.
        const auto host = [&](int i) { return i < hosts.size() ? hosts[i].toLower() : QString(); };
        QStringList markers = {host(0),
                               QStringLiteral("1.1.1.1"),
                               QStringLiteral("1.0.0.1"),
                               host(1),
                               QStringLiteral("8.8.8.8"),
                               QStringLiteral("8.8.4.4"),
                               QStringLiteral("quad9"),
                               QStringLiteral("9.9.9.9"),
                               host(2),
                               host(3),
                               QStringLiteral("opendns"),
                               QStringLiteral("nextdns")};
        // A marker left empty by the build settings would match every entry.
        markers.removeAll(QString());
        return markers;
    }();
    return list;
}

QStringList DnsDefaults::resolverList(const DnsConfig& config, const QStringList& configured) {
    return config.enabled && !configured.isEmpty() ? configured : fallbackResolvers();
}

QString DnsDefaults::fallbackBlock(const DnsConfig& config) {
    appLog(QStringLiteral("[DnsDefaults] 🌐 兜底 DNS 块生成: nameserver=%1, proxy-server-nameserver=%2")
               .arg(describe(config, config.nameservers), describe(config, config.proxyServerNameservers)));
    QString out;
    // The text ends with an open proxy-server-nameserver key, so its entries must be appended
    // before the nameserver key. YAML nests by indentation, so the loops have to keep these four
    // spaces.
    out += QStringLiteral("\n# DNS 配置（自动添加）\n"
                          "dns:\n"
                          "  enable: true\n"
                          "  ipv6: false\n"
                          // Loopback only: the TUN stack hijacks DNS itself, nothing else needs it.
                          "  listen: 127.0.0.1:1053\n"
                          "  enhanced-mode: fake-ip\n"
                          "  fake-ip-range: 198.18.0.1/16\n"
                          "  default-nameserver:\n"
                          "    - 223.5.5.5\n"
                          "    - 119.29.29.29\n"
                          "  proxy-server-nameserver:\n");
    // The fallback list holds at least its two fixed entries, so neither key ends up without a
    // value.
    for (const QString& entry : resolverList(config, config.proxyServerNameservers))
        out += QStringLiteral("    - ") + quoteYamlString(entry) + QLatin1Char('\n');
    out += QStringLiteral("  nameserver:\n");
    for (const QString& entry : resolverList(config, config.nameservers))
        out += QStringLiteral("    - ") + quoteYamlString(entry) + QLatin1Char('\n');
    return out;
}
