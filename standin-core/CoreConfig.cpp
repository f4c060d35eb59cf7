/*
 * Turns the YAML text of a configuration into a CoreConfig, or into an error message that names
 * the first thing found wrong. parseCoreConfig drives it all: it checks the key tables, then the
 * single blocks, then builds proxies, provider members and groups, and checks group loops and
 * rules last. The order matters, because each stage looks names up in sets that the earlier ones
 * filled. The check helpers share one convention: they return an empty string when all is well and
 * the error text otherwise. Proxies from providers are read from disk or from the inline payload,
 * after a check of their path.
 */
#include "CoreConfig.h"

#include "ConfigSchema.h"
#include "ProxyCheck.h"
#include "base/YamlReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <functional>

using namespace schema;

namespace {
// The top level and its blocks, decoded strictly.
const Fields profileFields = {{"store-selected", Kind::boolean}, {"store-fake-ip", Kind::boolean}};
// checkTun looks at the values of stack and of seven address lists; parseCoreConfig keeps enable,
// device, stack and auto-route. The other keys are listed here for the check of keys and kinds
// alone.
const Fields tunFields = {{"enable", Kind::boolean},
                          {"stack", Kind::text},
                          {"device", Kind::text},
                          {"auto-route", Kind::boolean},
                          {"auto-redirect", Kind::boolean},
                          {"auto-detect-interface", Kind::boolean},
                          {"dns-hijack", Kind::list},
                          {"strict-route", Kind::boolean},
                          {"mtu", Kind::integer},
                          {"gso", Kind::boolean},
                          {"gso-max-size", Kind::integer},
                          {"udp-timeout", Kind::integer},
                          {"iproute2-table-index", Kind::integer},
                          {"iproute2-rule-index", Kind::integer},
                          {"endpoint-independent-nat", Kind::boolean},
                          {"route-address", Kind::list},
                          {"route-exclude-address", Kind::list},
                          {"route-address-set", Kind::list},
                          {"route-exclude-address-set", Kind::list},
                          {"inet4-route-address", Kind::list},
                          {"inet6-route-address", Kind::list},
                          {"inet4-route-exclude-address", Kind::list},
                          {"inet6-route-exclude-address", Kind::list},
                          {"inet6-address", Kind::list},
                          {"include-interface", Kind::list},
                          {"exclude-interface", Kind::list}};
// Stands above dnsFields because that table holds its address. A nested table has to be declared
// before the table that points to it.
const Fields fallbackFilterFields = {{"geoip", Kind::boolean},
                                     {"geoip-code", Kind::text},
                                     {"ipcidr", Kind::list},
                                     {"domain", Kind::list},
                                     {"geosite", Kind::list}};
// Describes kinds only. Rules that join several keys, such as an enabled block that needs a
// nameserver, are in checkDns.
const Fields dnsFields = {{"enable", Kind::boolean},
                          {"listen", Kind::text},
                          {"ipv6", Kind::boolean},
                          {"ipv6-timeout", Kind::integer},
                          {"prefer-h3", Kind::boolean},
                          {"use-hosts", Kind::boolean},
                          {"use-system-hosts", Kind::boolean},
                          {"respect-rules", Kind::boolean},
                          {"enhanced-mode", Kind::text},
                          {"fake-ip-range", Kind::text},
                          {"fake-ip-filter", Kind::list},
                          {"fake-ip-filter-mode", Kind::text},
                          {"nameserver", Kind::list},
                          {"fallback", Kind::list},
                          {"fallback-filter", Kind::map, false, &fallbackFilterFields},
                          {"default-nameserver", Kind::list},
                          {"proxy-server-nameserver", Kind::list},
                          {"direct-nameserver", Kind::list},
                          {"direct-nameserver-follow-policy", Kind::boolean},
                          {"nameserver-policy", Kind::map},
                          {"proxy-server-nameserver-policy", Kind::map},
                          {"cache-algorithm", Kind::text}};
// Only profile, tun and dns point to a nested table. What lies inside the other maps and lists is
// not described here, so parseCoreConfig checks the entries of proxies, proxy-groups,
// proxy-providers and sub-rules itself as it reads them. A key added here is only checked; it has
// no effect on the result until parseCoreConfig reads it.
const Fields topFields = {{"port", Kind::integer},
                          {"socks-port", Kind::integer},
                          {"redir-port", Kind::integer},
                          {"tproxy-port", Kind::integer},
                          {"mixed-port", Kind::integer},
                          {"allow-lan", Kind::boolean},
                          {"bind-address", Kind::text},
                          {"lan-allowed-ips", Kind::list},
                          {"lan-disallowed-ips", Kind::list},
                          {"authentication", Kind::list},
                          {"skip-auth-prefixes", Kind::list},
                          {"mode", Kind::text},
                          {"log-level", Kind::text},
                          {"ipv6", Kind::boolean},
                          {"external-controller", Kind::text},
                          {"external-controller-tls", Kind::text},
                          {"external-controller-unix", Kind::text},
                          {"external-controller-pipe", Kind::text},
                          {"external-controller-cors", Kind::map},
                          {"secret", Kind::text},
                          {"external-ui", Kind::text},
                          {"external-ui-name", Kind::text},
                          {"external-ui-url", Kind::text},
                          {"interface-name", Kind::text},
                          {"routing-mark", Kind::integer},
                          {"unified-delay", Kind::boolean},
                          {"tcp-concurrent", Kind::boolean},
                          {"find-process-mode", Kind::text},
                          {"global-ua", Kind::text},
                          {"keep-alive-interval", Kind::integer},
                          {"keep-alive-idle", Kind::integer},
                          {"disable-keep-alive", Kind::boolean},
                          {"geodata-mode", Kind::boolean},
                          {"geo-auto-update", Kind::boolean},
                          {"geo-update-interval", Kind::integer},
                          {"geox-url", Kind::map},
                          {"profile", Kind::map, false, &profileFields},
                          {"hosts", Kind::map},
                          {"tun", Kind::map, false, &tunFields},
                          {"dns", Kind::map, false, &dnsFields},
                          {"proxies", Kind::mapList},
                          {"proxy-groups", Kind::mapList},
                          {"proxy-providers", Kind::map},
                          {"rule-providers", Kind::map},
                          {"rules", Kind::list},
                          {"sub-rules", Kind::map}};

// Groups and providers, decoded weakly with case-insensitive keys.
const Fields groupFields = {{"name", Kind::text, true},
                            {"type", Kind::text, true},
                            {"proxies", Kind::list},
                            {"use", Kind::list},
                            {"url", Kind::text},
                            {"interval", Kind::integer},
                            {"timeout", Kind::integer},
                            {"tolerance", Kind::any}, // read only when a YAML integer
                            {"lazy", Kind::boolean},
                            {"max-failed-times", Kind::integer},
                            {"expected-status", Kind::text},
                            {"filter", Kind::text},
                            {"exclude-filter", Kind::text},
                            {"exclude-type", Kind::text},
                            {"include-all", Kind::boolean},
                            {"include-all-proxies", Kind::boolean},
                            {"include-all-providers", Kind::boolean},
                            {"hidden", Kind::boolean},
                            {"icon", Kind::text},
                            {"disable-udp", Kind::boolean},
                            {"strategy", Kind::text},
                            {"interface-name", Kind::text},
                            {"routing-mark", Kind::integer}};
// Reached through the health-check key of providerFields, with the same weak typing and caseless
// keys as the provider around it.
const Fields healthCheckFields = {{"enable", Kind::boolean},   {"url", Kind::text},
                                  {"interval", Kind::integer}, {"timeout", Kind::integer},
                                  {"lazy", Kind::boolean},     {"expected-status", Kind::text}};
const Fields proxyNameFields = {{"pattern", Kind::text}, {"target", Kind::text}};
// Reached through the override key of providerFields. proxy-name is a list of maps, so its own
// table describes one entry of that list.
const Fields overrideFields = {{"tfo", Kind::boolean},
                               {"mptcp", Kind::boolean},
                               {"udp", Kind::boolean},
                               {"udp-over-tcp", Kind::boolean},
                               {"up", Kind::text},
                               {"down", Kind::text},
                               {"skip-cert-verify", Kind::boolean},
                               {"dialer-proxy", Kind::text},
                               {"interface-name", Kind::text},
                               {"routing-mark", Kind::integer},
                               {"ip-version", Kind::text},
                               {"additional-prefix", Kind::text},
                               {"additional-suffix", Kind::text},
                               {"proxy-name", Kind::mapList, false, &proxyNameFields}};
// Applied to the entries of proxy-providers only. Rule providers do not go through this table;
// parseCoreConfig looks at nothing but their path.
const Fields providerFields = {{"type", Kind::text, true},
                               {"url", Kind::text},
                               {"path", Kind::text},
                               {"interval", Kind::integer},
                               {"proxy", Kind::text},
                               {"header", Kind::listMap},
                               {"size-limit", Kind::integer},
                               {"health-check", Kind::map, false, &healthCheckFields},
                               {"override", Kind::map, false, &overrideFields},
                               {"filter", Kind::text},
                               {"exclude-filter", Kind::text},
                               {"exclude-type", Kind::text},
                               {"payload", Kind::mapList}};

bool isCidr(const QString& text) {
    if (!text.contains(QLatin1Char('/')))
        return false;
    // On text it can't read, parseSubnet gives a null address and a length of -1.
    const auto [address, length] = QHostAddress::parseSubnet(text);
    return !address.isNull() && length >= 0;
}

// The host of a resolver entry such as "tls://1.1.1.1:853#proxy" or "[2001:db8::1]:53".
QString resolverHost(QString entry) {
    entry = entry.section(QLatin1Char('#'), 0, 0).trimmed();
    if (const auto scheme = entry.indexOf(QLatin1String("://")); scheme >= 0)
        entry = entry.mid(scheme + 3);
    entry = entry.section(QLatin1Char('/'), 0, 0);
    // In "[2001:db8::1]:53" the closing bracket is at index 12, so 11 characters from index 1 are
    // taken, which leaves "2001:db8::1" without brackets and port.
    if (entry.startsWith(QLatin1Char('[')))
        return entry.mid(1, entry.indexOf(QLatin1Char(']')) - 1);
    if (entry.count(QLatin1Char(':')) == 1)
        return entry.section(QLatin1Char(':'), 0, 0);
    return entry;
}

// Takes the result of Block::find directly: a null pointer or a value that is not a list gives an
// empty list, so callers need no test of their own.
QStringList textList(const Json* list) {
    QStringList out;
    if (list && list->is_array()) {
        for (const Json& item : *list)
            out.append(asText(item));
    }
    return out;
}

// Expects a tun block whose keys and kinds were already checked against tunFields, and judges only
// the values. An absent key is no error.
QString checkTun(const Json& tun) {
    const Block block(tun, Keys::exact);
    static const QStringList stacks = {"system", "gvisor", "mixed"};
    // The comparison ignores case, so "gVisor" passes as "gvisor". The message quotes the text as
    // written.
    if (block.has("stack") && !stacks.contains(block.text("stack").toLower()))
        return QStringLiteral("tun: invalid stack: %1").arg(block.text("stack"));
    for (const char* key :
         {"route-address", "route-exclude-address", "inet4-route-address", "inet6-route-address",
          "inet4-route-exclude-address", "inet6-route-exclude-address", "inet6-address"}) {
        for (const QString& entry : textList(block.find(key))) {
            if (!isCidr(entry))
                return QStringLiteral("tun: %1: netip.ParsePrefix(\"%2\"): no '/'")
                    .arg(QLatin1String(key), entry);
        }
    }
    return {};
}

// Validates only: parseCoreConfig copies nothing from the dns block into CoreConfig.
QString checkDns(const Json& dns) {
    const Block block(dns, Keys::exact);
    static const QStringList modes = {"fake-ip", "redir-host", "normal"};
    if (block.has("enhanced-mode") && !modes.contains(block.text("enhanced-mode").toLower()))
        return QStringLiteral("dns: invalid enhanced-mode: %1").arg(block.text("enhanced-mode"));
    // An empty nameserver list matters only while DNS is on; a disabled block may leave it out.
    if (block.boolean("enable") && textList(block.find("nameserver")).isEmpty())
        return QStringLiteral("if DNS configuration is turned on, NameServer cannot be empty");
    for (const QString& entry : textList(block.find("default-nameserver"))) {
        if (entry != QLatin1String("system") && QHostAddress(resolverHost(entry)).isNull())
            return QStringLiteral("dns: default nameserver should be pure IP: %1").arg(entry);
    }
    // Tested whether or not enable is set, unlike the nameserver rule above.
    if (block.boolean("respect-rules") && textList(block.find("proxy-server-nameserver")).isEmpty())
        return QStringLiteral("if respect-rules is turned on, proxy-server-nameserver cannot be empty");
    return {};
}

// Expects hosts to be a map, which the check against topFields has settled by then.
QString checkHosts(const Json& hosts) {
    for (const auto& [domain, value] : hosts.items()) {
        // A single value is accepted without a look at it, so a name may map to another name. Only
        // lists are limited to addresses: one host name among the items fails the whole
        // configuration.
        if (!value.is_array())
            continue;
        for (const Json& item : value) {
            if (QHostAddress(asText(item)).isNull())
                return QStringLiteral("hosts: %1: a list may hold IP addresses only, got %2")
                    .arg(QString::fromStdString(domain), asText(item));
        }
    }
    return {};
}

// A provider file larger than this is refused rather than read whole.
constexpr qint64 maxProviderFileBytes = 32 * 1024 * 1024;

// Proxies that a group lists through "use" come from these providers: the file already fetched
// (the stand-in fetches nothing) and the inline payload. Entries the core would drop are left out.
QList<ProxyDef> providerProxies(const Block& provider, const QString& homeDir, QString* error) {
    // The inline payload comes first and the entries of the file follow. That order counts,
    // because parseCoreConfig keeps the first proxy of a name and passes over later ones.
    QList<ProxyDef> result;
    Json list = Json::array();
    if (const Json* payload = provider.find("payload"))
        list = *payload;
    if (QString path = provider.text("path"); !path.isEmpty()) {
        // A relative path is taken from homeDir, as checkProviderPath does, so both mean the same
        // file. If the file is missing or can't be opened, neither branch below sets an error and
        // the provider simply has no members from it.
        QFile file(QDir::isRelativePath(path) ? QDir(homeDir).filePath(path) : path);
        // A device or a pipe (also behind a link) never ends; only regular files are read.
        if (file.exists() && !QFileInfo(file).isFile()) {
            *error = QStringLiteral("%1: not a regular file").arg(path);
        } else if (file.open(QIODevice::ReadOnly)) {
            // Asks for one byte more than the limit. A file of exactly 33554432 bytes still
            // passes, while a larger one yields 33554433 bytes and is recognised without reading
            // the rest.
            const QByteArray bytes = file.read(maxProviderFileBytes + 1);
            try {
                if (bytes.size() > maxProviderFileBytes) {
                    *error = QStringLiteral("%1: larger than %2 bytes").arg(path).arg(maxProviderFileBytes);
                } else {
                    const Json root =
                        yamlread::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
                    // A file that parses but has no "proxies" list adds nothing and is not an
                    // error. Only broken YAML, caught below, is reported.
                    if (root.is_object() && root.contains("proxies") && root["proxies"].is_array())
                        list.insert(list.end(), root["proxies"].begin(), root["proxies"].end());
                }
            } catch (const yamlread::YamlError& e) {
                *error = QStringLiteral("%1: %2").arg(path, QString::fromStdString(e.what()));
            }
        }
    }
    // parseProxyEntry returns an empty text on success. A bad entry is skipped here, whereas the
    // same entry in the configuration's own proxies list makes the whole parse fail.
    for (const Json& entry : list) {
        ProxyDef p;
        if (parseProxyEntry(entry, &p).isEmpty())
            result.append(p);
    }
    return result;
}

// Compares text only, so path must be absolute and cleaned by the caller. The directory is cleaned
// here.
bool insideDirectory(const QString& path, const QString& directory) {
    const QString dir = QDir::cleanPath(QDir(directory).absolutePath());
    // The added slash keeps siblings apart: with directory "/home/u", the path "/home/user/x"
    // starts with "/home/u" but not with "/home/u/".
    return path == dir || path.startsWith(dir + QLatin1Char('/'));
}

// Has to run before the file is opened; parseCoreConfig calls it ahead of providerProxies. An
// empty path is accepted, since a provider may do without a file.
QString checkProviderPath(const QString& path, const QString& homeDir) {
    if (path.isEmpty())
        return {};
    // Cleaning resolves ".." before the comparison. With home "/home/u", "../x.yaml" becomes
    // "/home/x.yaml" and is refused unless a SAFE_PATHS directory holds it.
    const QString full =
        QDir::cleanPath(QDir::isRelativePath(path) ? QDir(homeDir).absoluteFilePath(path) : path);
    if (insideDirectory(full, homeDir))
        return {};
    // SAFE_PATHS is a list of directories joined by the platform's list separator, a colon on Unix
    // and a semicolon on Windows. It is read anew on each call that gets this far.
    for (const QString& safe :
         qEnvironmentVariable("SAFE_PATHS").split(QDir::listSeparator(), Qt::SkipEmptyParts)) {
        if (insideDirectory(full, safe))
            return {};
    }
    return QStringLiteral("path is not subpath of home directory: %1").arg(path);
}

// Keeps the members a group's filter, exclude-filter and exclude-type let through.
QList<const ProxyDef*> filtered(const QList<const ProxyDef*>& members, const Block& group) {
    // One key can hold several patterns divided by backticks: "HK`JP" gives two expressions, and a
    // name needs to match just one of them. An absent key gives an empty list.
    const auto patterns = [&](const char* key) {
        QList<QRegularExpression> list;
        for (const QString& p : group.text(key).split(QLatin1Char('`'), Qt::SkipEmptyParts))
            list.append(QRegularExpression(p));
        return list;
    };
    // An invalid expression matches nothing, so in exclude-filter it drops nobody. A match
    // anywhere in the name is enough: "HK" matches "HK 01".
    const auto matchesAny = [](const QList<QRegularExpression>& list, const QString& name) {
        return std::any_of(list.begin(), list.end(), [&](const QRegularExpression& re) {
            return re.isValid() && re.match(name).hasMatch();
        });
    };
    const QList<QRegularExpression> keep = patterns("filter");
    const QList<QRegularExpression> drop = patterns("exclude-filter");
    const QStringList types = group.text("exclude-type").split(QLatin1Char('|'), Qt::SkipEmptyParts);
    QList<const ProxyDef*> out;
    for (const ProxyDef* p : members) {
        // Without a filter every member goes on to the exclusions. With one, a filter whose
        // patterns are all invalid keeps no member at all.
        if (!keep.isEmpty() && !matchesAny(keep, p->name))
            continue;
        // Exclusion wins over the filter. Types are compared whole and without regard to case, so
        // "ss" does not exclude "ssr".
        if (matchesAny(drop, p->name) || types.contains(p->type, Qt::CaseInsensitive))
            continue;
        out.append(p);
    }
    return out;
}

// The policy a rule line sends matching traffic to, and what names it.
struct RuleTarget {
    // Upper-cased by splitRule, so comparisons can use the capital spelling.
    QString kind;
    // Stays empty for a rule of two fields, such as "MATCH,DIRECT".
    QString payload;
    QString target;
    // False only for a line with fewer than two fields; the target is then empty as well.
    bool valid = true;
};

// Splits at every comma and trims each part. An empty line still yields one empty part and so ends
// up invalid instead of failing on an index.
RuleTarget splitRule(const QString& line) {
    RuleTarget r;
    QStringList parts = line.split(QLatin1Char(','));
    for (QString& part : parts)
        part = part.trimmed();
    r.kind = parts.value(0).toUpper();
    if (parts.size() < 2) {
        r.valid = false;
        return r;
    }
    static const QStringList lastIsTarget = {
        "AND", "OR", "NOT", "SUB-RULE", "DOMAIN-REGEX", "PROCESS-NAME-REGEX", "PROCESS-PATH-REGEX"};
    // Example: "AND,((DOMAIN,a.com),(NETWORK,UDP)),PROXY" splits into six parts. The last,
    // "PROXY", is the target, and the four between kind and target are joined again to
    // "((DOMAIN,a.com),(NETWORK,UDP))". Taking the third part instead would give "a.com)" as the
    // target.
    if (lastIsTarget.contains(r.kind)) {
        // The payload may hold commas of its own: the target is the last field.
        r.target = parts.last();
        r.payload = parts.mid(1, parts.size() - 2).join(QLatin1Char(','));
        return r;
    }
    // With only two fields the second is the target for any kind. "DOMAIN,example.com" therefore
    // fails later in checkRules as an unknown proxy named example.com.
    if (r.kind == QLatin1String("MATCH") || r.kind == QLatin1String("FINAL") || parts.size() == 2) {
        r.target = parts[1];
        return r;
    }
    r.payload = parts[1];
    r.target = parts[2];
    return r;
}

// The first rule of `rules` whose target or rule set names nothing; empty when all do.
QString checkRules(const Json* rules, const QString& label, const QSet<QString>& policies,
                   const QSet<QString>& subRules, const QSet<QString>& ruleSets) {
    // An absent list has no faults. A list that is present must be an array; parseCoreConfig makes
    // sure of that for the rules and for each sub-rule list.
    if (!rules)
        return {};
    for (std::size_t i = 0; i < rules->size(); ++i) {
        const QString line = asText((*rules)[i]);
        const RuleTarget r = splitRule(line);
        const QString at = QStringLiteral("%1[%2] [%3] error: ").arg(label).arg(i).arg(line);
        if (!r.valid)
            return at + QStringLiteral("format invalid");
        // The target of a SUB-RULE is the name of a rule list, not a policy, so it skips the
        // policy lookup below.
        if (r.kind == QLatin1String("SUB-RULE")) {
            if (!subRules.contains(r.target))
                return at + QStringLiteral("sub-rule [%1] not found").arg(r.target);
            continue;
        }
        // A RULE-SET line has two names to check: the set in its payload here, and its target
        // below like any other rule.
        if (r.kind == QLatin1String("RULE-SET") && !ruleSets.contains(r.payload))
            return at + QStringLiteral("rule set [%1] not found").arg(r.payload);
        if (!policies.contains(r.target))
            return at + QStringLiteral("proxy [%1] not found").arg(r.target);
    }
    return {};
}

// A group that reaches itself through the groups it lists, searched in declaration order; empty
// when there is none.
QString groupLoop(const QStringList& order, const QHash<QString, QStringList>& members) {
    // A group not visited yet has no entry, and value() reads that as 0.
    QHash<QString, int> state; // 1 on the current path, 2 done
    QStringList path;
    // A depth-first search. It is a std::function so that the lambda can call itself. On true it
    // leaves path as it is, with the repeated group at its end, because the caller builds the
    // message from it.
    std::function<bool(const QString&)> visit = [&](const QString& group) {
        state[group] = 1;
        path.append(group);
        for (const QString& m : members.value(group)) {
            // Names that are not groups, such as proxies and builtins, lead nowhere and can't
            // close a loop.
            if (!members.contains(m))
                continue;
            // Only a group still on the current path closes a loop. One marked 2 was followed to
            // its end without finding any, so two groups may list the same third one.
            if (state.value(m) == 1) {
                path.append(m);
                return true;
            }
            if (state.value(m) == 0 && visit(m))
                return true;
        }
        path.removeLast();
        state[group] = 2;
        return false;
    };
    for (const QString& group : order) {
        // The path can begin with groups that merely lead to the loop. If x lists a, a lists b and
        // b lists a, path is x, a, b, a; cutting at the first a gives "a -> b -> a".
        if (state.value(group) == 0 && visit(group))
            return path.mid(path.indexOf(path.last())).join(QLatin1String(" -> "));
    }
    return {};
}

ParsedConfig failed(const QString& error) {
    ParsedConfig result;
    result.error = error;
    return result;
}
} // namespace

// Accepts any case, so "URL-Test" gives "URLTest". An unknown type gives an empty string, which
// parseCoreConfig reports as unsupported.
QString coreGroupTypeName(const QString& configType) {
    static const QHash<QString, QString> names = {{"select", "Selector"},
                                                  {"url-test", "URLTest"},
                                                  {"fallback", "Fallback"},
                                                  {"load-balance", "LoadBalance"},
                                                  {"relay", "Relay"}};
    return names.value(configType.toLower());
}

// Returns a reference to one static list. parseCoreConfig takes begin() and end() from two
// separate calls, which works only because both refer to the same list.
const QStringList& builtinProxyNames() {
    static const QStringList names = {QStringLiteral("DIRECT"), QStringLiteral("REJECT"),
                                      QStringLiteral("REJECT-DROP"), QStringLiteral("PASS"),
                                      QStringLiteral("COMPATIBLE")};
    return names;
}

// Returns false without touching the outputs when there is no colon. With a bad port it returns
// false after writing both, so their values count only when the result is true.
bool parseHostPort(const QString& text, QString* host, int* port) {
    // The last colon divides host and port, so "[::1]:9090" gives the host "::1" and the port
    // 9090. ":9090" is valid too and gives an empty host.
    const int colon = int(text.lastIndexOf(QLatin1Char(':')));
    if (colon < 0)
        return false;
    bool ok = false;
    *port = text.mid(colon + 1).toInt(&ok);
    *host = text.left(colon);
    if (host->startsWith(QLatin1Char('[')) && host->endsWith(QLatin1Char(']')))
        *host = host->mid(1, host->size() - 2);
    return ok && *port > 0 && *port <= 65535;
}

// Null for an unknown name. The pointer leads into proxies and holds only until that list changes.
const ProxyDef* CoreConfig::proxy(const QString& name) const {
    // The index is rebuilt when the number of proxies differs from the number indexed. Appending
    // is noticed that way; renaming or swapping entries at an unchanged count is not, so proxies
    // must not be edited like that after a lookup.
    if (m_indexedProxies != proxies.size()) {
        m_proxyIndex.clear();
        m_proxyIndex.reserve(proxies.size());
        for (qsizetype i = 0; i < proxies.size(); ++i)
            if (!m_proxyIndex.contains(proxies.at(i).name)) // the first of a name, as a scan finds it
                m_proxyIndex.insert(proxies.at(i).name, i);
        m_indexedProxies = proxies.size();
    }
    const auto it = m_proxyIndex.constFind(name);
    return it == m_proxyIndex.cend() ? nullptr : &proxies.at(*it);
}

// Returns a pointer into groups, so a caller can change the group in place. It must not be kept
// across a change to the list.
GroupDef* CoreConfig::group(const QString& name) {
    for (auto& g : groups) {
        if (g.name == name)
            return &g;
    }
    return nullptr;
}

const GroupDef* CoreConfig::group(const QString& name) const {
    return const_cast<CoreConfig*>(this)->group(name);
}

// On failure the result carries an error text and on success the configuration. The first fault
// ends the parse, and a partly filled cfg is never handed out.
ParsedConfig parseCoreConfig(const QByteArray& text, const QString& homeDir) {
    Json root;
    try {
        root = yamlread::parse(std::string_view(text.constData(), size_t(text.size())));
    } catch (const yamlread::YamlError& e) {
        return failed(QStringLiteral("yaml: %1").arg(QString::fromStdString(e.what())));
    }
    if (!root.is_object())
        return failed(QStringLiteral("yaml: configuration is not a mapping"));
    // Must come before any value is read: the code below walks proxies, proxy-groups and rules as
    // lists, and the provider blocks as maps, without testing their kind again.
    if (QString why = check(root, topFields, Keys::exact, Typing::strict); !why.isEmpty())
        return failed(why);
    const Block top(root, Keys::exact);

    CoreConfig cfg;
    for (auto [key, port] : {std::pair{"mixed-port", &cfg.mixedPort}, std::pair{"port", &cfg.httpPort},
                             std::pair{"socks-port", &cfg.socksPort}}) {
        *port = int(top.integer(key));
        // Zero is allowed here, unlike in the controller address, where parseHostPort demands at
        // least 1.
        if (*port < 0 || *port > 65535)
            return failed(QStringLiteral("invalid %1: %2").arg(QLatin1String(key), top.text(key)));
    }
    const QString controller = top.text("external-controller");
    if (!controller.isEmpty() && !parseHostPort(controller, &cfg.controllerHost, &cfg.controllerPort))
        return failed(QStringLiteral("external-controller: invalid address %1").arg(controller));
    cfg.secret = top.text("secret");
    // Without the key, the default of CoreConfig stays. "Rule" is stored as "rule".
    if (top.has("mode")) {
        cfg.mode = top.text("mode").toLower();
        if (cfg.mode != QLatin1String("rule") && cfg.mode != QLatin1String("global") &&
            cfg.mode != QLatin1String("direct"))
            return failed(QStringLiteral("invalid mode: %1").arg(top.text("mode")));
    }
    cfg.logLevel = top.text("log-level", cfg.logLevel).toLower();
    cfg.ipv6 = top.boolean("ipv6");
    cfg.interfaceName = top.text("interface-name");
    if (const Json* tun = top.find("tun")) {
        if (QString why = checkTun(*tun); !why.isEmpty())
            return failed(why);
        const Block t(*tun, Keys::exact);
        cfg.tun.enable = t.boolean("enable");
        cfg.tun.device = t.text("device");
        // Stored as written: checkTun ignores case, so the text may still hold capitals.
        cfg.tun.stack = t.text("stack", cfg.tun.stack);
        cfg.tun.autoRoute = t.boolean("auto-route");
    }
    if (const Json* dns = top.find("dns")) {
        if (QString why = checkDns(*dns); !why.isEmpty())
            return failed(why);
    }
    if (const Json* hosts = top.find("hosts")) {
        if (QString why = checkHosts(*hosts); !why.isEmpty())
            return failed(why);
    }

    // Proxies, groups and the builtins share one namespace.
    QSet<QString> names(builtinProxyNames().begin(), builtinProxyNames().end());
    // Reserved from the start, so a proxy can't take this name and a rule may use it even if no
    // such group is declared.
    names.insert(QStringLiteral("GLOBAL"));
    if (const Json* list = top.find("proxies")) {
        for (std::size_t i = 0; i < list->size(); ++i) {
            ProxyDef p;
            if (QString why = parseProxyEntry((*list)[i], &p); !why.isEmpty())
                return failed(QStringLiteral("proxy %1: %2").arg(i).arg(why));
            if (names.contains(p.name))
                return failed(QStringLiteral("proxy %1 is the duplicate name").arg(p.name));
            names.insert(p.name);
            cfg.proxies.append(p);
        }
    }
    // Marks the border in cfg.proxies: indexes below it are the configuration's own proxies, the
    // rest come from providers. include-all-proxies and include-all-providers rely on it, so own
    // proxies may not be appended after this line.
    const qsizetype ownProxies = cfg.proxies.size();

    // Provider members are not in that namespace: only groups reach them, through "use".
    QHash<QString, QStringList> providers;
    if (const Json* map = top.find("proxy-providers")) {
        for (const auto& [key, settings] : map->items()) {
            const QString name = QString::fromStdString(key);
            if (name == QLatin1String("default"))
                return failed(QStringLiteral("can not defined a provider called `default`"));
            const auto fail = [&](const QString& why) {
                return failed(QStringLiteral("proxy provider %1: %2").arg(name, why));
            };
            if (!settings.is_object())
                return fail(QStringLiteral("not a map"));
            // Runs before the Block is read. Keys may be in any case and typing is weak here, in
            // contrast to the top level.
            if (QString why = check(settings, providerFields, Keys::caseless, Typing::weak); !why.isEmpty())
                return fail(why);
            const Block provider(settings, Keys::caseless);
            const QString vehicle = provider.text("type");
            if (vehicle != QLatin1String("http") && vehicle != QLatin1String("file") &&
                vehicle != QLatin1String("inline"))
                return fail(QStringLiteral("unsupport vehicle type: %1").arg(vehicle));
            if (vehicle == QLatin1String("http") && provider.text("url").isEmpty())
                return fail(QStringLiteral("key 'url' missing"));
            if (QString why = checkProviderPath(provider.text("path"), homeDir); !why.isEmpty())
                return fail(why);
            QString error;
            QStringList members;
            for (const ProxyDef& p : providerProxies(provider, homeDir, &error)) {
                // A name already taken is passed over without an error: builtins, GLOBAL and own
                // proxies win over provider entries, and an earlier entry wins over a later one.
                if (names.contains(p.name) || cfg.proxy(p.name))
                    continue;
                cfg.proxies.append(p);
                members.append(p.name);
            }
            if (!error.isEmpty())
                return fail(error);
            // A provider without members is entered too, so a group that uses it is not told that
            // it doesn't exist.
            providers.insert(name, members);
        }
    }

    // The groups' own "proxies" lists, for the loop check.
    QStringList groupOrder;
    QHash<QString, QStringList> groupMembers;
    if (const Json* groups = top.find("proxy-groups")) {
        // Group names first: members may name a group declared further down.
        QSet<QString> declared;
        for (std::size_t i = 0; i < groups->size(); ++i) {
            const QString name = Block((*groups)[i], Keys::caseless).text("name");
            if (name.isEmpty())
                return failed(QStringLiteral("proxy group[%1]: missing name").arg(i));
            // A configuration may define GLOBAL itself; it then replaces the core's own.
            if (names.contains(name) && (name != QLatin1String("GLOBAL") || declared.contains(name)))
                return failed(QStringLiteral("proxy group %1: the duplicate name").arg(name));
            names.insert(name);
            // names holds GLOBAL from the outset, so it can't tell a first group of that name from
            // a second. This set can: the first is accepted, the second refused as a duplicate.
            declared.insert(name);
        }
        for (std::size_t i = 0; i < groups->size(); ++i) {
            const Json& node = (*groups)[i];
            const Block group(node, Keys::caseless);
            GroupDef g;
            g.name = group.text("name");
            const auto fail = [&](const QString& why) {
                return failed(QStringLiteral("proxy group[%1]: %2: %3").arg(i).arg(g.name, why));
            };
            if (QString why = check(node, groupFields, Keys::caseless, Typing::weak); !why.isEmpty())
                return fail(why);
            g.type = coreGroupTypeName(group.text("type"));
            if (g.type.isEmpty())
                return fail(QStringLiteral("unsupport proxy group type: %1").arg(group.text("type")));
            const QStringList listed = textList(group.find("proxies"));
            const QStringList used = textList(group.find("use"));
            const bool allProxies = group.boolean("include-all") || group.boolean("include-all-proxies");
            const bool allProviders = group.boolean("include-all") || group.boolean("include-all-providers");
            // A group needs at least one source of members. Sources that turn out empty are
            // allowed and handled further down.
            if (listed.isEmpty() && used.isEmpty() && !allProxies && !allProviders)
                return fail(QStringLiteral("`use` or `proxies` missing"));
            if (!listed.isEmpty() && providers.contains(g.name))
                return fail(QStringLiteral("duplicate provider name"));
            // Names listed directly must be in the shared namespace, which leaves provider members
            // out. They keep their order and bypass the filters, which act only on the pool below.
            for (const QString& member : listed) {
                if (!names.contains(member))
                    return fail(QStringLiteral("'%1' not found").arg(member));
                g.members.append(member);
            }
            groupOrder.append(g.name);
            // Only listed names can be groups; the pool holds nothing but proxies. These lists are
            // therefore all that the loop check needs.
            groupMembers.insert(g.name, listed);
            // Holds pointers into cfg.proxies. That is sound because the list is complete by now;
            // an append while a pool is in use could move the entries.
            QList<const ProxyDef*> pool;
            for (const QString& provider : used) {
                if (!providers.contains(provider))
                    return fail(QStringLiteral("proxy provider %1 not found").arg(provider));
                for (const QString& name : providers.value(provider))
                    pool.append(cfg.proxy(name));
            }
            if (allProviders) {
                for (qsizetype p = ownProxies; p < cfg.proxies.size(); ++p)
                    pool.append(&cfg.proxies.at(p));
            }
            if (allProxies) {
                QList<const ProxyDef*> own;
                for (qsizetype p = 0; p < ownProxies; ++p)
                    own.append(&cfg.proxies.at(p));
                // Own proxies are added in order of name, not as declared. Provider members before
                // them keep the order in which they were read.
                std::sort(own.begin(), own.end(), [](auto* a, auto* b) { return a->name < b->name; });
                pool += own;
            }
            for (const ProxyDef* p : filtered(pool, group)) {
                // A proxy can reach the pool twice, through use and include-all-providers, or be
                // listed by name already. It is added once, at its first place.
                if (!g.members.contains(p->name))
                    g.members.append(p->name);
            }
            // Filters or empty providers may leave nothing. The builtin fills the gap, so first()
            // on the next line has an element to return.
            if (g.members.isEmpty())
                g.members.append(QStringLiteral("COMPATIBLE"));
            g.selected = g.members.first();
            cfg.groups.append(g);
        }
    }
    // Waits until all groups are read, since a group may list one declared after it.
    if (const QString loop = groupLoop(groupOrder, groupMembers); !loop.isEmpty())
        return failed(QStringLiteral("loop is detected in ProxyGroup: %1").arg(loop));

    // Provider members are missing from this set, so a rule can reach them only through a group.
    QSet<QString> policies = names;
    policies.insert(QStringLiteral("PASS-RULE"));
    QSet<QString> subRules;
    QSet<QString> ruleSets;
    // All names are collected before any rule is checked, so a rule may refer to a sub-rule list
    // declared later, also from within another one.
    if (const Json* map = top.find("sub-rules")) {
        for (const auto& [key, list] : map->items())
            subRules.insert(QString::fromStdString(key));
    }
    if (const Json* map = top.find("rule-providers")) {
        for (const auto& [key, settings] : map->items()) {
            // Rule sets are read from the home like proxy providers.
            if (settings.is_object()) {
                const Block provider(settings, Keys::caseless);
                if (QString why = checkProviderPath(provider.text("path"), homeDir); !why.isEmpty())
                    return failed(
                        QStringLiteral("rule provider %1: %2").arg(QString::fromStdString(key), why));
            }
            // Entered even if the settings are not a map; such an entry just has no path to check.
            ruleSets.insert(QString::fromStdString(key));
        }
    }
    if (QString why = checkRules(top.find("rules"), QStringLiteral("rules"), policies, subRules, ruleSets);
        !why.isEmpty())
        return failed(why);
    if (const Json* map = top.find("sub-rules")) {
        for (const auto& [key, list] : map->items()) {
            // topFields only says that sub-rules is a map, so the kind of each value is tested
            // here, before checkRules indexes into it.
            if (!list.is_array())
                return failed(QStringLiteral("sub-rules %1: not a list").arg(QString::fromStdString(key)));
            const QString label = QStringLiteral("sub-rules %1").arg(QString::fromStdString(key));
            if (QString why = checkRules(&list, label, policies, subRules, ruleSets); !why.isEmpty())
                return failed(why);
        }
    }
    // Counts the main list only; lines in sub-rules are not added.
    cfg.ruleCount = top.find("rules") ? int(top.find("rules")->size()) : 0;

    ParsedConfig result;
    result.config = cfg;
    return result;
}
