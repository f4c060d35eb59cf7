#include "config/NetworkSections.h"

#include "base/AppLog.h"
#include "base/YamlJson.h"

#include <BuildSettings.h>

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

// ---- dns ----

bool isValidDnsServer(const QString& text) {
    if (text.isEmpty())
        return false;
    static const QString octet = QStringLiteral("(25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)");
    static const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral("^(%1\\.){3}%1$").arg(octet)),
        QRegularExpression(QStringLiteral("^(%1\\.){3}%1:\\d{1,5}$").arg(octet)),
        QRegularExpression(QStringLiteral("^[0-9a-fA-F]*(?::[0-9a-fA-F]*){2,}$")),
        QRegularExpression(QStringLiteral("^\\[[0-9a-fA-F:]+\\]:\\d{1,5}$")),
    };
    for (const auto& re : patterns)
        if (re.match(text).hasMatch())
            return true;
    const QString lower = text.toLower();
    for (const char* prefix : {"https://", "tls://", "quic://", "udp://"}) {
        const QLatin1String p(prefix);
        if (lower.startsWith(p) && lower.size() > p.size())
            return true;
    }
    return false;
}

static QStringList dnsList(const Json& o, const char* key) {
    const Json* v = cfg::member(o, key);
    if (!v)
        return {};
    if (!v->is_array()) {
        appLog(QStringLiteral("[DnsConfig] ⚠️ %1 不是数组（实际 %2）→ 该字段降级为空")
                   .arg(QLatin1String(key), cfg::typeName(*v)));
        return {};
    }
    QStringList kept;
    QStringList notes;
    for (const auto& e : *v) {
        if (!e.is_string()) {
            notes.append(QLatin1Char('<') + cfg::typeName(e) + QLatin1Char('>'));
            continue;
        }
        const QString t = cfg::fromJson(e).trimmed();
        if (t.isEmpty())
            notes.append(QStringLiteral("<空串>"));
        else if (!isValidDnsServer(t))
            notes.append(t);
        else if (kept.contains(t))
            notes.append(t + QStringLiteral(" (dup)"));
        else
            kept.append(t);
    }
    if (!notes.isEmpty())
        appLog(QStringLiteral("[DnsConfig] ⚠️ %1 丢弃 %2 条非法/重复: %3")
                   .arg(QLatin1String(key))
                   .arg(notes.size())
                   .arg(cfg::listNotation(notes)));
    return kept;
}

DnsConfig DnsConfig::fromJson(const Json* v) {
    DnsConfig d;
    if (!v || !v->is_object()) {
        appLog(QStringLiteral("[DnsConfig] 📭 未下发 dns 字段 → noop（向后兼容硬编码行为）"));
        return d;
    }
    const auto it = v->find("enabled");
    if (it == v->end() || !it->is_boolean() || !it->get<bool>()) {
        const QString shown = it == v->end() ? QStringLiteral("缺失") : cfg::textForm(*it);
        appLog(QStringLiteral("[DnsConfig] 📴 dns.enabled=") + shown +
               QStringLiteral(" → noop（向后兼容硬编码行为）"));
        return d;
    }
    d.enabled = true;
    d.nameservers = dnsList(*v, "nameservers");
    d.proxyServerNameservers = dnsList(*v, "proxyServerNameservers");
    d.appBootstrapDns = dnsList(*v, "appBootstrapDns");
    appLog(QStringLiteral(
               "[DnsConfig] ✅ 已激活 (nameservers=%1, proxy-server-nameservers=%2, appBootstrapDns=%3)")
               .arg(d.nameservers.size())
               .arg(d.proxyServerNameservers.size())
               .arg(d.appBootstrapDns.size()));
    return d;
}

Json DnsConfig::toJson() const {
    Json o = Json::object();
    o["enabled"] = enabled;
    if (!nameservers.isEmpty())
        o["nameservers"] = cfg::toJson(nameservers);
    if (!proxyServerNameservers.isEmpty())
        o["proxyServerNameservers"] = cfg::toJson(proxyServerNameservers);
    if (!appBootstrapDns.isEmpty())
        o["appBootstrapDns"] = cfg::toJson(appBootstrapDns);
    return o;
}

QStringList DnsConfig::dohServers() const {
    QStringList out;
    for (const auto& s : appBootstrapDns)
        if (s.toLower().startsWith(QLatin1String("https://")))
            out.append(s);
    return out;
}

// ---- delayTest ----

QString DelayTestMethod::defaultUrl(DelayTestMethodType type) {
    const QString host = QString::fromUtf8(BuildSettings::delayProbeHost);
    switch (type) {
    case DelayTestMethodType::http:
        return QStringLiteral("http://") + host + QStringLiteral("/generate_204");
    case DelayTestMethodType::https:
        return QStringLiteral("https://") + host + QStringLiteral("/generate_204");
    case DelayTestMethodType::ping:
        break;
    }
    return QString();
}

QString DelayTestMethod::typeName(DelayTestMethodType type) {
    switch (type) {
    case DelayTestMethodType::http:
        return QStringLiteral("http");
    case DelayTestMethodType::https:
        return QStringLiteral("https");
    case DelayTestMethodType::ping:
        return QStringLiteral("ping");
    }
    return QStringLiteral("http");
}

Json DelayTestMethod::toJson() const {
    Json o = Json::object();
    o["type"] = typeName(type).toStdString();
    if (!testUrl.isEmpty())
        o["testUrl"] = testUrl.toStdString();
    return o;
}

static bool tolerantFlag(const Json& o, const char* key) {
    const auto it = o.find(key);
    return it != o.end() && it->is_boolean() ? it->get<bool>() : true;
}

static DelayTestMethod readMethod(const Json& m) {
    DelayTestMethod method;
    const QString type = cfg::text(m, "type", QString()).toLower();
    if (type == QLatin1String("https")) {
        method.type = DelayTestMethodType::https;
    } else if (type == QLatin1String("ping")) {
        method.type = DelayTestMethodType::ping;
    } else {
        if (!type.isEmpty() && type != QLatin1String("http"))
            appLog(QStringLiteral("[DelayTestConfig] ⚠️ method.type 未知值 \"%1\" → fallback http")
                       .arg(cfg::text(m, "type", QString())));
        method.type = DelayTestMethodType::http;
    }
    const Json* url = cfg::member(m, "testUrl");
    const QString given = url && url->is_string() ? cfg::fromJson(*url).trimmed() : QString();
    if (given.isEmpty()) {
        method.testUrl = DelayTestMethod::defaultUrl(method.type);
        return method;
    }
    method.testUrl = given;
    const QString lower = given.toLower();
    if (method.type == DelayTestMethodType::http && lower.startsWith(QLatin1String("https://")))
        appLog(QStringLiteral(
                   "[DelayTestConfig] ⚠️ type=http 但 testUrl 是 https URL：%1（原样使用）")
                   .arg(given));
    if (method.type == DelayTestMethodType::https && lower.startsWith(QLatin1String("http://")))
        appLog(QStringLiteral(
                   "[DelayTestConfig] ⚠️ type=https 但 testUrl 是 http URL：%1（原样使用）")
                   .arg(given));
    return method;
}

static std::optional<int> readReduction(const Json* v) {
    if (!v)
        return std::nullopt;
    const auto clamp = [](double d) { return static_cast<int>(std::clamp(std::trunc(d), 0.0, 100.0)); };
    if (v->is_number_integer())
        return static_cast<int>(std::clamp<long long>(v->get<long long>(), 0, 100));
    if (v->is_number_float())
        return clamp(v->get<double>());
    if (v->is_string()) {
        const auto d = cfg::parseReal(cfg::fromJson(*v));
        if (d && std::isfinite(*d))
            return clamp(*d);
    }
    appLog(
        QStringLiteral(
            "[DelayTestConfig] ⚠️ delayReductionPercent 非法值 (%1, %2) → null（fallback 顶层）")
            .arg(cfg::textForm(*v), cfg::typeName(*v)));
    return std::nullopt;
}

DelayTestConfig DelayTestConfig::fromJson(const Json* v) {
    DelayTestConfig c;
    if (!v || !v->is_object()) {
        appLog(QStringLiteral("[DelayTestConfig] 📭 未下发 delayTest → 默认全开（向后兼容硬编码行为）"));
        return c;
    }
    c.enabled = tolerantFlag(*v, "enabled");
    c.autoTest = tolerantFlag(*v, "autoTest");
    c.singleNodeEnabled = tolerantFlag(*v, "singleNodeEnabled");
    if (const Json* m = cfg::member(*v, "method"); m && m->is_object())
        c.method = readMethod(*m);
    c.delayReductionPercent = readReduction(cfg::member(*v, "delayReductionPercent"));
    const auto b = [](bool x) { return x ? QStringLiteral("true") : QStringLiteral("false"); };
    appLog(QStringLiteral("[DelayTestConfig] ✅ enabled=%1, autoTest=%2, singleNodeEnabled=%3, method=%4, "
                          "testUrl=%5, delayReductionPercent=%6")
               .arg(b(c.enabled), b(c.autoTest), b(c.singleNodeEnabled),
                    DelayTestMethod::typeName(c.method.type),
                    c.method.testUrl.isEmpty() ? QStringLiteral("<不需要>") : c.method.testUrl,
                    c.delayReductionPercent ? QString::number(*c.delayReductionPercent)
                                            : QStringLiteral("<fallback 顶层>")));
    return c;
}

Json DelayTestConfig::toJson() const {
    Json o = Json::object();
    o["enabled"] = enabled;
    o["autoTest"] = autoTest;
    o["singleNodeEnabled"] = singleNodeEnabled;
    o["method"] = method.toJson();
    if (delayReductionPercent)
        o["delayReductionPercent"] = *delayReductionPercent;
    return o;
}

// ---- preProxy ----

static QString anyText(const Json& v) {
    return cfg::textForm(v);
}

PreProxyNode PreProxyNode::fromJson(const Json& v) {
    PreProxyNode n;
    static const char* reserved[] = {"name",     "type", "server", "port",        "cipher",
                                     "password", "uuid", "udp",    "dialer-proxy"};
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string& k = it.key();
        if (std::none_of(std::begin(reserved), std::end(reserved), [&](const char* r) { return k == r; }))
            n.extra[k] = *it;
    }
    const auto textOf = [&](const char* key) -> std::optional<QString> {
        const Json* m = cfg::member(v, key);
        return m ? std::optional<QString>(anyText(*m)) : std::nullopt;
    };
    n.name = textOf("name").value_or(QString());
    n.type = textOf("type").value_or(n.type);
    n.server = textOf("server").value_or(QString());
    n.cipher = textOf("cipher");
    n.password = textOf("password");
    n.uuid = textOf("uuid");
    if (const Json* p = cfg::member(v, "port")) {
        if (p->is_number_integer()) {
            n.port = p->get<long long>();
        } else if (p->is_number_float()) {
            const double d = p->get<double>();
            n.port = std::isfinite(d) && d == std::trunc(d) ? static_cast<long long>(d) : 0;
        } else if (p->is_string()) {
            bool ok = false;
            const long long port = cfg::fromJson(*p).trimmed().toLongLong(&ok);
            n.port = ok ? port : 0;
        }
    }
    if (const Json* u = cfg::member(v, "udp")) {
        if (u->is_boolean())
            n.udp = u->get<bool>();
        else if (u->is_number())
            n.udp = u->get<double>() != 0;
        else if (u->is_string())
            n.udp = cfg::fromJson(*u).toLower() != QLatin1String("false");
    }
    return n;
}

std::optional<PreProxyNode> PreProxyNode::fromYamlText(const QString& text) {
    QString t = text.trimmed();
    if (t.isEmpty() || t.startsWith(QLatin1Char('[')))
        return std::nullopt;
    if (!t.startsWith(QLatin1Char('{')))
        t = QLatin1Char('{') + t + QLatin1Char('}');
    try {
        const Json j = yamljson::parse(t);
        if (!j.is_object())
            return std::nullopt;
        return fromJson(j);
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[PreProxyConfig] YAML 解析失败: ") + errorText(e));
        return std::nullopt;
    }
}

Json PreProxyNode::toJson() const {
    Json o = Json::object();
    o["name"] = name.toStdString();
    o["type"] = type.toStdString();
    o["server"] = server.toStdString();
    o["port"] = port;
    o["udp"] = udp;
    for (auto it = extra.begin(); it != extra.end(); ++it)
        o[it.key()] = *it;
    if (cipher)
        o["cipher"] = cipher->toStdString();
    if (password)
        o["password"] = password->toStdString();
    if (uuid)
        o["uuid"] = uuid->toStdString();
    return o;
}

namespace {
bool usable(const PreProxyNode& node) {
    if (node.isUsable())
        return true;
    if (!node.server.isEmpty() && node.port != 0)
        appLog(QStringLiteral("[PreProxyConfig] 跳过端口超出范围的节点: %1 (port=%2)")
                   .arg(node.name)
                   .arg(node.port));
    return false;
}
} // namespace

PreProxyConfig PreProxyConfig::fromJson(const Json* v) {
    PreProxyConfig c;
    if (!v)
        return c;
    if (!v->is_object())
        throw cfg::ConfigTypeError("preProxy is " + cfg::typeName(*v).toStdString() + ", expected Map");
    c.enabled = cfg::flag(*v, "enabled", false);
    c.forced = cfg::flag(*v, "forced", false);
    const Json* nodes = cfg::member(*v, "nodes");
    if (!nodes || !nodes->is_array())
        return c;
    for (const auto& e : *nodes) {
        try {
            if (e.is_object()) {
                const auto inv = e.find("__invalid");
                if (inv != e.end() && inv->is_string()) {
                    const auto node = PreProxyNode::fromYamlText(cfg::fromJson(*inv));
                    if (node && usable(*node)) {
                        c.nodes.append(*node);
                        appLog(QStringLiteral("[PreProxyConfig] __invalid 节点 YAML 兜底成功: ") +
                               node->name);
                    } else {
                        appLog(QStringLiteral("[PreProxyConfig] __invalid 节点 YAML 兜底失败，已丢弃"));
                    }
                    continue;
                }
                PreProxyNode node = PreProxyNode::fromJson(e);
                if (usable(node))
                    c.nodes.append(node);
            } else if (e.is_string()) {
                const auto node = PreProxyNode::fromYamlText(cfg::fromJson(e));
                if (node && usable(*node))
                    c.nodes.append(*node);
            }
        } catch (const std::exception& ex) {
            appLog(QStringLiteral("[PreProxyConfig] 节点解析异常: ") + QString::fromUtf8(ex.what()));
        }
    }
    return c;
}

Json PreProxyConfig::toJson() const {
    Json o = Json::object();
    o["enabled"] = enabled;
    o["forced"] = forced;
    o["nodes"] = cfg::listToJson(nodes);
    return o;
}
