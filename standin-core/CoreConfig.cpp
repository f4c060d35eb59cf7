#include "CoreConfig.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>

#include <yaml-cpp/yaml.h>

namespace {
QString str(const YAML::Node& node) {
    if (!node || !node.IsScalar())
        return {};
    return QString::fromStdString(node.as<std::string>());
}

bool boolean(const YAML::Node& node, bool fallback = false) {
    if (!node || !node.IsScalar())
        return fallback;
    try {
        return node.as<bool>();
    } catch (const YAML::Exception&) {
        return fallback;
    }
}

int integer(const YAML::Node& node, bool* ok) {
    *ok = false;
    if (!node || !node.IsScalar())
        return 0;
    bool parsed = false;
    const int value = str(node).trimmed().toInt(&parsed);
    *ok = parsed;
    return value;
}

int port(const YAML::Node& node, const QString& key, QString* error) {
    if (!node)
        return 0;
    bool ok = false;
    const int value = integer(node, &ok);
    if (!ok || value < 0 || value > 65535)
        *error = QStringLiteral("invalid %1: %2").arg(key, str(node));
    return value;
}

// Proxies that a group lists through "use" come from these providers.
QList<ProxyDef> providerProxies(const YAML::Node& provider, const QString& homeDir, QString* error);

QString parseProxy(const YAML::Node& node, int index, ProxyDef* out) {
    if (!node.IsMap())
        return QStringLiteral("proxy %1: not a map").arg(index);
    out->name = str(node["name"]);
    if (out->name.isEmpty())
        return QStringLiteral("proxy %1: missing name").arg(index);
    const QString type = str(node["type"]).toLower();
    out->type = coreProxyTypeName(type);
    if (out->type.isEmpty())
        return QStringLiteral("proxy %1: unsupport proxy type: %2").arg(out->name, type);
    out->udp = boolean(node["udp"]);
    if (type == QLatin1String("direct") || type == QLatin1String("reject") || type == QLatin1String("dns"))
        return {};
    out->server = str(node["server"]);
    bool ok = false;
    out->port = integer(node["port"], &ok);
    if (out->server.isEmpty())
        return QStringLiteral("proxy %1: missing server").arg(out->name);
    if (!ok || out->port < 1 || out->port > 65535)
        return QStringLiteral("proxy %1: invalid port %2").arg(out->name, str(node["port"]));
    return {};
}

QList<ProxyDef> providerProxies(const YAML::Node& provider, const QString& homeDir, QString* error) {
    QList<ProxyDef> result;
    QString path = str(provider["path"]);
    if (path.isEmpty())
        return result;
    if (QDir::isRelativePath(path))
        path = QDir(homeDir).filePath(path);
    QFile file(path);
    // A provider file that is not there yet is fetched later by the real core; the stand-in
    // does not fetch, so the provider simply stays empty.
    if (!file.open(QIODevice::ReadOnly))
        return result;
    try {
        const YAML::Node root = YAML::Load(file.readAll().toStdString());
        const YAML::Node list = root["proxies"];
        if (!list || !list.IsSequence())
            return result;
        for (std::size_t i = 0; i < list.size(); ++i) {
            ProxyDef p;
            const QString why = parseProxy(list[i], int(i), &p);
            if (why.isEmpty())
                result.append(p);
        }
    } catch (const YAML::Exception& e) {
        *error = QStringLiteral("provider %1: %2").arg(path, QString::fromStdString(e.what()));
    }
    return result;
}

// The target of a rule line, or empty for rule kinds whose target is not a proxy.
QString ruleTarget(const QString& rule) {
    const QStringList parts = rule.split(QLatin1Char(','));
    const QString kind = parts.value(0).trimmed().toUpper();
    if (kind == QLatin1String("MATCH") || kind == QLatin1String("FINAL"))
        return parts.value(1).trimmed();
    if (kind == QLatin1String("AND") || kind == QLatin1String("OR") || kind == QLatin1String("NOT") ||
        kind == QLatin1String("SUB-RULE") || parts.size() < 3)
        return {};
    return parts.value(2).trimmed();
}
} // namespace

QString coreProxyTypeName(const QString& configType) {
    static const QHash<QString, QString> names = {{"ss", "Shadowsocks"},
                                                  {"ssr", "ShadowsocksR"},
                                                  {"vmess", "Vmess"},
                                                  {"vless", "Vless"},
                                                  {"trojan", "Trojan"},
                                                  {"hysteria", "Hysteria"},
                                                  {"hysteria2", "Hysteria2"},
                                                  {"tuic", "Tuic"},
                                                  {"wireguard", "WireGuard"},
                                                  {"socks5", "Socks5"},
                                                  {"http", "Http"},
                                                  {"snell", "Snell"},
                                                  {"ssh", "Ssh"},
                                                  {"anytls", "AnyTLS"},
                                                  {"mieru", "Mieru"},
                                                  {"direct", "Direct"},
                                                  {"reject", "Reject"},
                                                  {"dns", "Dns"}};
    return names.value(configType.toLower());
}

QString coreGroupTypeName(const QString& configType) {
    static const QHash<QString, QString> names = {{"select", "Selector"},
                                                  {"url-test", "URLTest"},
                                                  {"fallback", "Fallback"},
                                                  {"load-balance", "LoadBalance"},
                                                  {"relay", "Relay"}};
    return names.value(configType.toLower());
}

const QStringList& builtinProxyNames() {
    static const QStringList names = {QStringLiteral("DIRECT"), QStringLiteral("REJECT"),
                                      QStringLiteral("REJECT-DROP"), QStringLiteral("PASS"),
                                      QStringLiteral("COMPATIBLE")};
    return names;
}

bool parseHostPort(const QString& text, QString* host, int* port) {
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

const ProxyDef* CoreConfig::proxy(const QString& name) const {
    for (const auto& p : proxies) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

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

ParsedConfig parseCoreConfig(const QByteArray& text, const QString& homeDir) {
    ParsedConfig result;
    CoreConfig cfg;
    YAML::Node root;
    try {
        root = YAML::Load(text.toStdString());
    } catch (const YAML::Exception& e) {
        result.error = QStringLiteral("yaml: %1").arg(QString::fromStdString(e.what()));
        return result;
    }
    if (!root.IsMap()) {
        result.error = QStringLiteral("yaml: configuration is not a mapping");
        return result;
    }
    try {
        QString error;
        cfg.mixedPort = port(root["mixed-port"], QStringLiteral("mixed-port"), &error);
        cfg.httpPort = port(root["port"], QStringLiteral("port"), &error);
        cfg.socksPort = port(root["socks-port"], QStringLiteral("socks-port"), &error);
        if (!error.isEmpty()) {
            result.error = error;
            return result;
        }
        const QString controller = str(root["external-controller"]);
        if (!controller.isEmpty() && !parseHostPort(controller, &cfg.controllerHost, &cfg.controllerPort)) {
            result.error = QStringLiteral("external-controller: invalid address %1").arg(controller);
            return result;
        }
        cfg.secret = str(root["secret"]);
        if (root["mode"]) {
            cfg.mode = str(root["mode"]).toLower();
            if (cfg.mode != QLatin1String("rule") && cfg.mode != QLatin1String("global") &&
                cfg.mode != QLatin1String("direct")) {
                result.error = QStringLiteral("invalid mode: %1").arg(str(root["mode"]));
                return result;
            }
        }
        if (root["log-level"])
            cfg.logLevel = str(root["log-level"]).toLower();
        cfg.ipv6 = boolean(root["ipv6"]);
        cfg.interfaceName = str(root["interface-name"]);
        if (const YAML::Node tun = root["tun"]; tun && tun.IsMap()) {
            cfg.tun.enable = boolean(tun["enable"]);
            cfg.tun.device = str(tun["device"]);
            if (tun["stack"])
                cfg.tun.stack = str(tun["stack"]);
            cfg.tun.autoRoute = boolean(tun["auto-route"]);
        }

        QSet<QString> names(builtinProxyNames().begin(), builtinProxyNames().end());
        names.insert(QStringLiteral("GLOBAL"));
        if (const YAML::Node list = root["proxies"]; list && list.IsSequence()) {
            for (std::size_t i = 0; i < list.size(); ++i) {
                ProxyDef p;
                const QString why = parseProxy(list[i], int(i), &p);
                if (!why.isEmpty()) {
                    result.error = why;
                    return result;
                }
                if (names.contains(p.name)) {
                    result.error = QStringLiteral("proxy %1 is the duplicate name").arg(p.name);
                    return result;
                }
                names.insert(p.name);
                cfg.proxies.append(p);
            }
        }

        QHash<QString, QStringList> providers;
        if (const YAML::Node map = root["proxy-providers"]; map && map.IsMap()) {
            for (auto it = map.begin(); it != map.end(); ++it) {
                const QString name = QString::fromStdString(it->first.as<std::string>());
                for (const ProxyDef& p : providerProxies(it->second, homeDir, &error)) {
                    if (names.contains(p.name))
                        continue;
                    names.insert(p.name);
                    cfg.proxies.append(p);
                    providers[name].append(p.name);
                }
                providers.insert(name, providers.value(name));
                if (!error.isEmpty()) {
                    result.error = error;
                    return result;
                }
            }
        }

        const YAML::Node groups = root["proxy-groups"];
        if (groups && groups.IsSequence()) {
            // Group names first: members may name a group declared further down.
            QSet<QString> declared;
            for (std::size_t i = 0; i < groups.size(); ++i) {
                const QString name = str(groups[i]["name"]);
                if (name.isEmpty()) {
                    result.error = QStringLiteral("proxy group[%1]: missing name").arg(i);
                    return result;
                }
                // A configuration may define GLOBAL itself; it then replaces the core's own.
                if (names.contains(name) && (name != QLatin1String("GLOBAL") || declared.contains(name))) {
                    result.error = QStringLiteral("proxy group %1: the duplicate name").arg(name);
                    return result;
                }
                names.insert(name);
                declared.insert(name);
            }
            for (std::size_t i = 0; i < groups.size(); ++i) {
                const YAML::Node node = groups[i];
                GroupDef g;
                g.name = str(node["name"]);
                g.type = coreGroupTypeName(str(node["type"]));
                if (g.type.isEmpty()) {
                    result.error = QStringLiteral("proxy group[%1]: %2: unsupport proxy group type: %3")
                                       .arg(i)
                                       .arg(g.name, str(node["type"]));
                    return result;
                }
                const YAML::Node members = node["proxies"];
                const YAML::Node use = node["use"];
                if ((!members || !members.IsSequence() || members.size() == 0) &&
                    (!use || !use.IsSequence() || use.size() == 0)) {
                    result.error =
                        QStringLiteral("proxy group[%1]: %2: `use` or `proxies` missing").arg(i).arg(g.name);
                    return result;
                }
                if (members && members.IsSequence()) {
                    for (std::size_t m = 0; m < members.size(); ++m) {
                        const QString member = str(members[m]);
                        if (!names.contains(member)) {
                            result.error = QStringLiteral("proxy group[%1]: %2: '%3' not found")
                                               .arg(i)
                                               .arg(g.name, member);
                            return result;
                        }
                        g.members.append(member);
                    }
                }
                if (use && use.IsSequence()) {
                    for (std::size_t u = 0; u < use.size(); ++u) {
                        const QString provider = str(use[u]);
                        if (!providers.contains(provider)) {
                            result.error = QStringLiteral("proxy group[%1]: %2: proxy provider %3 not found")
                                               .arg(i)
                                               .arg(g.name, provider);
                            return result;
                        }
                        g.members.append(providers.value(provider));
                    }
                }
                if (g.members.isEmpty())
                    g.members.append(QStringLiteral("COMPATIBLE"));
                g.selected = g.members.first();
                cfg.groups.append(g);
            }
        }

        if (const YAML::Node rules = root["rules"]; rules && rules.IsSequence()) {
            for (std::size_t i = 0; i < rules.size(); ++i) {
                const QString rule = str(rules[i]);
                const QString target = ruleTarget(rule);
                if (!target.isEmpty() && !names.contains(target)) {
                    result.error =
                        QStringLiteral("rules[%1] [%2] error: proxy [%3] not found").arg(i).arg(rule, target);
                    return result;
                }
                ++cfg.ruleCount;
            }
        }
    } catch (const YAML::Exception& e) {
        result.error = QStringLiteral("yaml: %1").arg(QString::fromStdString(e.what()));
        return result;
    }
    result.config = cfg;
    return result;
}
