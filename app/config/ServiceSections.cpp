#include "config/ServiceSections.h"

#include "base/AppLog.h"

#include <cmath>

using cfg::ConfigTypeError;

// ---- customHeaders ----

CustomHeader CustomHeader::fromJson(const Json& v) {
    CustomHeader h;
    h.key = cfg::text(v, "key", QString());
    h.value = cfg::text(v, "value", QString());
    h.scope = cfg::text(v, "scope", QString()) == QLatin1String("subscription")
                  ? CustomHeaderScope::subscription
                  : CustomHeaderScope::all;
    return h;
}

Json CustomHeader::toJson() const {
    Json o = Json::object();
    o["key"] = key.toStdString();
    o["value"] = value.toStdString();
    o["scope"] = scope == CustomHeaderScope::subscription ? "subscription" : "all";
    return o;
}

QList<CustomHeader> parseCustomHeaders(const Json* v) {
    QList<CustomHeader> out;
    if (!v || !v->is_array())
        return out;
    for (const auto& h : cfg::objectsOf<CustomHeader>(*v, CustomHeader::fromJson))
        if (!h.key.isEmpty() && !h.value.isEmpty())
            out.append(h);
    return out;
}

QMap<QString, QString> customHeadersFor(const QList<CustomHeader>& headers, CustomHeaderScope scope,
                                        bool includeAll) {
    QMap<QString, QString> out;
    for (const auto& h : headers) {
        if (h.key.isEmpty() || h.value.isEmpty())
            continue;
        if (h.scope == scope || (includeAll && h.scope == CustomHeaderScope::all))
            out.insert(h.key, h.value);
    }
    return out;
}

// ---- subscriptionParams ----

QStringList parseSubscriptionParams(const Json* v) {
    QStringList out;
    if (!v)
        return out;
    if (v->is_array()) {
        for (const QString& p : cfg::textList(*v))
            if (!p.isEmpty() && p.contains(QLatin1Char('=')))
                out.append(p);
    } else if (v->is_string()) {
        for (const QString& raw : cfg::fromJson(*v).split(QLatin1Char('&'))) {
            const QString p = raw.trimmed();
            if (!p.isEmpty() && p.contains(QLatin1Char('=')))
                out.append(p);
        }
    }
    return out;
}

// ---- campusNetwork ----

CampusNetworkMapping CampusNetworkMapping::fromJson(const Json& v) {
    CampusNetworkMapping m;
    m.domain = cfg::text(v, "domain", QString()).trimmed();
    const auto add = [&m](const QString& raw) {
        const QString t = raw.trimmed();
        if (!t.isEmpty() && !m.targets.contains(t))
            m.targets.append(t);
    };
    const Json* list = cfg::member(v, "targets");
    if (!list)
        list = cfg::member(v, "ips");
    if (list && list->is_array())
        for (const auto& e : *list)
            if (e.is_string())
                add(cfg::fromJson(e));
    if (const Json* ip = cfg::member(v, "ip"); ip && ip->is_string())
        add(cfg::fromJson(*ip));
    return m;
}

Json CampusNetworkMapping::toJson() const {
    Json o = Json::object();
    o["domain"] = domain.toStdString();
    o["targets"] = cfg::toJson(targets);
    if (!targets.isEmpty())
        o["ip"] = targets.first().toStdString();
    return o;
}

bool CampusNetworkMapping::isValid() const {
    if (domain.isEmpty())
        return false;
    for (const auto& t : targets)
        if (!t.isEmpty())
            return true;
    return false;
}

CampusNetworkConfig CampusNetworkConfig::fromJsonArray(const Json& list) {
    appLog(QStringLiteral("[CampusNetworkConfig] fromJsonArray 输入: %1 项").arg(list.size()));
    CampusNetworkConfig c;
    for (const auto& e : list) {
        if (!e.is_object())
            continue;
        CampusNetworkMapping m = CampusNetworkMapping::fromJson(e);
        if (m.isValid())
            c.mappings.append(m);
    }
    appLog(QStringLiteral("[CampusNetworkConfig] fromJsonArray 结果: %1 条有效映射").arg(c.mappings.size()));
    return c;
}

CampusNetworkConfig CampusNetworkConfig::fromJson(const Json& obj) {
    const Json* list = cfg::list(obj, "mappings");
    return list ? fromJsonArray(*list) : CampusNetworkConfig();
}

Json CampusNetworkConfig::toJson() const {
    Json o = Json::object();
    o["mappings"] = cfg::listToJson(mappings);
    return o;
}

bool CampusNetworkConfig::hasValidMapping() const {
    for (const auto& m : mappings)
        if (m.isValid())
            return true;
    return false;
}

const CampusNetworkMapping* CampusNetworkConfig::findMapping(const QString& host) const {
    for (const auto& m : mappings)
        if (m.domain == host)
            return &m;
    return nullptr;
}

static bool isHttpUrl(const QString& t) {
    return t.startsWith(QLatin1String("http://")) || t.startsWith(QLatin1String("https://"));
}

CampusNetworkSource CampusNetworkSource::fromJson(const Json* v) {
    CampusNetworkSource s;
    if (!v)
        return s;
    if (v->is_array()) {
        s.inlineSection = CampusNetworkConfig::fromJsonArray(*v);
    } else if (v->is_string()) {
        const QString t = cfg::fromJson(*v);
        if (t.isEmpty())
            return s;
        if (isHttpUrl(t))
            s.url = t;
        else
            s.dns = t;
    } else if (v->is_object()) {
        if (const Json* mappings = cfg::list(*v, "mappings")) {
            s.inlineSection = CampusNetworkConfig::fromJsonArray(*mappings);
        } else {
            s.url = cfg::text(*v, "url");
            s.dns = cfg::text(*v, "dns");
        }
    }
    return s;
}

CampusNetworkConfig readCampusNetworkSection(const Json* v,
                                             const std::optional<CampusNetworkSource>& source) {
    if (source && source->inlineSection && !source->inlineSection->mappings.isEmpty())
        return *source->inlineSection;
    if (!v || v->is_string())
        return CampusNetworkConfig();
    appLog(QStringLiteral("[AppConfig] campusNetwork: type=") + cfg::typeName(*v));
    if (v->is_array())
        return CampusNetworkConfig::fromJsonArray(*v);
    return CampusNetworkConfig();
}

// ---- extraSubscriptions ----

static QStringList nonEmptyTexts(const Json& obj, const char* key) {
    const Json* v = cfg::member(obj, key);
    if (!v || !v->is_array())
        return {};
    QStringList out;
    for (const QString& t : cfg::textList(*v))
        if (!t.isEmpty())
            out.append(t);
    return out;
}

static QList<long long> planIdsOf(const Json& obj) {
    const Json* v = cfg::member(obj, "planIds");
    QList<long long> out;
    if (!v || !v->is_array())
        return out;
    for (const auto& e : *v) {
        long long id = 0;
        if (e.is_number_integer()) {
            id = e.get<long long>();
        } else if (e.is_string()) {
            bool ok = false;
            id = cfg::fromJson(e).trimmed().toLongLong(&ok);
            if (!ok)
                continue;
        } else {
            continue;
        }
        if (id >= 1)
            out.append(id);
    }
    return out;
}

static Json planIdsJson(const QList<long long>& ids) {
    Json a = Json::array();
    for (long long id : ids)
        a.push_back(id);
    return a;
}

ExtraSubscriptionSource ExtraSubscriptionSource::fromJson(const Json& v) {
    ExtraSubscriptionSource s;
    s.id = cfg::text(v, "id", QString());
    s.name = cfg::text(v, "name", QString());
    s.url = cfg::text(v, "url", QString());
    s.enabled = cfg::flag(v, "enabled", true);
    s.platforms = nonEmptyTexts(v, "platforms");
    s.userScope = cfg::text(v, "userScope", QString());
    s.emails = nonEmptyTexts(v, "emails");
    s.planIds = planIdsOf(v);
    s.namePrefix = cfg::text(v, "namePrefix", QString());
    if (const Json* h = cfg::member(v, "headers"); h && h->is_object())
        for (auto it = h->begin(); it != h->end(); ++it)
            if (it->is_string())
                s.headers.insert(QString::fromStdString(it.key()), cfg::fromJson(*it));
    s.params = nonEmptyTexts(v, "params");
    s.maxNodes = cfg::tolerantWhole(cfg::member(v, "maxNodes"), 0);
    s.required = cfg::flag(v, "required", false);
    return s;
}

Json ExtraSubscriptionSource::toJson() const {
    Json o = Json::object();
    o["id"] = id.toStdString();
    o["name"] = name.toStdString();
    o["url"] = url.toStdString();
    o["enabled"] = enabled;
    o["platforms"] = cfg::toJson(platforms);
    o["userScope"] = userScope.toStdString();
    o["emails"] = cfg::toJson(emails);
    o["planIds"] = planIdsJson(planIds);
    o["namePrefix"] = namePrefix.toStdString();
    Json h = Json::object();
    for (auto it = headers.begin(); it != headers.end(); ++it)
        h[it.key().toStdString()] = it.value().toStdString();
    o["headers"] = h;
    o["params"] = cfg::toJson(params);
    o["maxNodes"] = maxNodes;
    o["required"] = required;
    return o;
}

QString ExtraSubscriptionSource::toString() const {
    return QStringLiteral("ExtraSubscriptionSource(id: %1, name: %2, enabled: %3)")
        .arg(id, name, enabled ? QStringLiteral("true") : QStringLiteral("false"));
}

ExtraSubscriptionsConfig ExtraSubscriptionsConfig::fromJson(const Json& v) {
    ExtraSubscriptionsConfig c;
    c.enabled = cfg::flag(v, "enabled", false);
    c.dedupe = cfg::flag(v, "dedupe", true);
    c.conflictStrategy = cfg::text(v, "conflictStrategy", c.conflictStrategy);
    c.useProxyOnFetch = cfg::flag(v, "useProxyOnFetch", false);
    c.namePrefix = cfg::text(v, "namePrefix", QString());
    c.maxNodesPerSource = cfg::tolerantWhole(cfg::member(v, "maxNodesPerSource"), 0);
    c.userScope = cfg::text(v, "userScope", c.userScope);
    if (c.userScope.isEmpty())
        c.userScope = QStringLiteral("all");
    c.emails = nonEmptyTexts(v, "emails");
    c.planIds = planIdsOf(v);
    for (const QString& n : nonEmptyTexts(v, "nameBlocklist"))
        c.nameBlocklist.append(n.toLower());
    if (const Json* s = cfg::member(v, "sources"); s && s->is_array())
        c.sources = cfg::objectsOf<ExtraSubscriptionSource>(*s, ExtraSubscriptionSource::fromJson);
    return c;
}

Json ExtraSubscriptionsConfig::toJson() const {
    Json o = Json::object();
    o["enabled"] = enabled;
    o["dedupe"] = dedupe;
    o["conflictStrategy"] = conflictStrategy.toStdString();
    o["useProxyOnFetch"] = useProxyOnFetch;
    o["namePrefix"] = namePrefix.toStdString();
    o["maxNodesPerSource"] = maxNodesPerSource;
    o["userScope"] = userScope.toStdString();
    o["emails"] = cfg::toJson(emails);
    o["planIds"] = planIdsJson(planIds);
    o["nameBlocklist"] = cfg::toJson(nameBlocklist);
    o["sources"] = cfg::listToJson(sources);
    return o;
}

QString ExtraSubscriptionsConfig::toString() const {
    return QStringLiteral("ExtraSubscriptionsConfig(enabled: %1, sources: %2)")
        .arg(enabled ? QStringLiteral("true") : QStringLiteral("false"))
        .arg(sources.size());
}

bool ExtraSubscriptionsConfig::hasEnabledSource() const {
    if (!enabled)
        return false;
    for (const auto& s : sources)
        if (s.enabled && !s.url.isEmpty())
            return true;
    return false;
}

static std::optional<QString> nonEmptyMemberText(const Json& obj, const char* key) {
    const Json* m = cfg::member(obj, key);
    if (m && m->is_string() && !m->get_ref<const std::string&>().empty())
        return cfg::fromJson(*m);
    return std::nullopt;
}

std::optional<ExtraSubscriptionsSource> readExtraSubscriptionsSource(const Json* v) {
    // The text form is shared; only the object form differs (url and dns count when not empty).
    if (!v || !v->is_object())
        return ExtraSubscriptionsSource::read(v, true, ExtraSubscriptionsConfig::fromJson);
    ExtraSubscriptionsSource s;
    if (auto url = nonEmptyMemberText(*v, "url")) {
        s.url = url;
    } else if (auto dns = nonEmptyMemberText(*v, "dns")) {
        s.dns = dns;
    } else {
        s.inlineSection = ExtraSubscriptionsConfig::fromJson(*v);
        return s;
    }
    s.encrypted = cfg::flag(*v, "encrypted", false);
    return s;
}

ExtraSubscriptionsConfig readExtraSubscriptionsSection(const Json* v) {
    if (!v || !v->is_object() || nonEmptyMemberText(*v, "url") || nonEmptyMemberText(*v, "dns"))
        return ExtraSubscriptionsConfig();
    return ExtraSubscriptionsConfig::fromJson(*v);
}

// ---- deviceLimit ----

DeviceLimitEncryption DeviceLimitEncryption::fromJson(const Json* v) {
    DeviceLimitEncryption e;
    if (!v)
        return e;
    e.enabled = cfg::flag(*v, "enabled", false);
    e.key = cfg::text(*v, "key", QString()).trimmed();
    const bool path = cfg::flag(*v, "encryptionPath", false);
    const bool param = cfg::flag(*v, "encryptionParam", false);
    e.encryptionPath = e.enabled && path;
    e.encryptionParam = e.enabled && param;
    return e;
}

Json DeviceLimitEncryption::toJson() const {
    Json o = Json::object();
    o["enabled"] = enabled;
    o["key"] = key.toStdString();
    o["encryptionPath"] = encryptionPath;
    o["encryptionParam"] = encryptionParam;
    return o;
}

DeviceLimitConfig DeviceLimitConfig::fromJson(const Json* v) {
    DeviceLimitConfig d;
    if (!v)
        return d;
    if (!v->is_object())
        throw ConfigTypeError("deviceLimit is " + cfg::typeName(*v).toStdString() + ", expected Map");
    const Json& o = *v;
    if (const Json* urls = cfg::member(o, "reportUrl")) {
        if (urls->is_array()) {
            for (const auto& e : *urls)
                if (e.is_string() && !cfg::fromJson(e).trimmed().isEmpty())
                    d.reportUrl.append(cfg::fromJson(e).trimmed());
        } else if (urls->is_string() && !cfg::fromJson(*urls).trimmed().isEmpty()) {
            d.reportUrl.append(cfg::fromJson(*urls).trimmed());
        }
    }
    if (auto prefix = cfg::text(o, "reportPrefix")) {
        QString p = prefix->trimmed();
        if (!p.startsWith(QLatin1Char('/')))
            p.prepend(QLatin1Char('/'));
        if (p.size() > 1 && p.endsWith(QLatin1Char('/')))
            p.chop(1);
        d.reportPrefix = p;
    }
    d.intervalSeconds = cfg::tolerantWhole(cfg::member(o, "intervalSeconds"), 60);
    if (d.intervalSeconds < 5)
        d.intervalSeconds = 60;
    d.enabled = cfg::flag(o, "enabled", false);
    d.encryption = DeviceLimitEncryption::fromJson(cfg::object(o, "encryption"));
    d.reportIp = cfg::flag(o, "reportIp", false);
    d.showCustomerService = cfg::flag(o, "showCustomerService", true);
    d.showWebsite = cfg::flag(o, "showWebsite", true);
    return d;
}

Json DeviceLimitConfig::toJson() const {
    Json o = Json::object();
    o["enabled"] = enabled;
    o["encryption"] = encryption.toJson();
    o["reportUrl"] = cfg::toJson(reportUrl);
    o["reportPrefix"] = reportPrefix.toStdString();
    o["intervalSeconds"] = intervalSeconds;
    o["reportIp"] = reportIp;
    o["showCustomerService"] = showCustomerService;
    o["showWebsite"] = showWebsite;
    return o;
}
