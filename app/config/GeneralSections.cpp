#include "config/GeneralSections.h"

#include <QSet>

#include <algorithm>
#include <cmath>

using cfg::ConfigTypeError;

namespace {
void putOptional(Json& o, const char* key, const std::optional<QString>& v) {
    if (v)
        o[key] = v->toStdString();
}
QString orNull(const std::optional<QString>& v) {
    return v ? *v : QStringLiteral("null");
}
} // namespace

// ---- apiSettings ----

ApiUrlEntry ApiUrlEntry::fromJson(const Json& v) {
    ApiUrlEntry e;
    if (v.is_string()) {
        e.url = cfg::fromJson(v);
    } else if (v.is_object()) {
        e.url = cfg::text(v, "url", QString());
        e.isSubscription = cfg::flag(v, "isSubscription", false);
    }
    return e;
}

Json ApiUrlEntry::toJson() const {
    Json o = Json::object();
    o["url"] = url.toStdString();
    if (isSubscription)
        o["isSubscription"] = true;
    return o;
}

QString normalizePathPrefix(const Json* v) {
    if (!v)
        return QString();
    if (!v->is_string())
        throw ConfigTypeError("\"pathPrefix\" is " + cfg::typeName(*v).toStdString() + ", expected String");
    QString p = cfg::fromJson(*v).trimmed();
    if (p.isEmpty())
        return QString();
    if (!p.startsWith(QLatin1Char('/')))
        p.prepend(QLatin1Char('/'));
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

ApiSettings ApiSettings::fromJson(const Json* v) {
    ApiSettings s;
    if (!v)
        return s;
    if (!v->is_object())
        throw ConfigTypeError("apiSettings is " + cfg::typeName(*v).toStdString() + ", expected Map");
    const Json& o = *v;
    if (const Json* urls = cfg::member(o, "urls")) {
        if (urls->is_array()) {
            for (const auto& e : *urls) {
                ApiUrlEntry entry = ApiUrlEntry::fromJson(e);
                if (entry.url.isEmpty())
                    continue;
                entry.url = cfg::removeTrailingSlashes(entry.url);
                s.urls.append(entry.url);
                s.urlEntries.append(entry);
            }
        } else if (urls->is_string()) {
            for (const QString& raw : cfg::fromJson(*urls).split(QLatin1Char(','))) {
                const QString piece = cfg::removeTrailingSlashes(raw.trimmed());
                if (piece.isEmpty())
                    continue;
                s.urls.append(piece);
                s.urlEntries.append(ApiUrlEntry{piece, false});
            }
        }
    }
    if (const Json* subs = cfg::member(o, "subscriptionUrls"); subs && subs->is_array()) {
        for (const auto& e : *subs)
            if (e.is_string() && !e.get_ref<const std::string&>().empty())
                s.subscriptionUrls.append(cfg::removeTrailingSlashes(cfg::fromJson(e)));
    }
    s.key = cfg::text(o, "key", QString());
    s.subscriptionKey = cfg::text(o, "subscriptionKey", QString());
    s.path = cfg::text(o, "path", QString());
    s.subscriptionPrefix = cfg::text(o, "subscriptionPrefix", s.subscriptionPrefix);
    s.pathPrefix = normalizePathPrefix(cfg::member(o, "pathPrefix"));
    return s;
}

Json ApiSettings::toJson() const {
    Json o = Json::object();
    o["urls"] = cfg::listToJson(urlEntries);
    o["key"] = key.toStdString();
    if (!subscriptionKey.isEmpty())
        o["subscriptionKey"] = subscriptionKey.toStdString();
    o["path"] = path.toStdString();
    if (!subscriptionUrls.isEmpty())
        o["subscriptionUrls"] = cfg::toJson(subscriptionUrls);
    if (subscriptionPrefix != QLatin1String("/sub"))
        o["subscriptionPrefix"] = subscriptionPrefix.toStdString();
    if (!pathPrefix.isEmpty())
        o["pathPrefix"] = pathPrefix.toStdString();
    return o;
}

QString ApiSettings::toString() const {
    const auto mask = [](const QString& k) { return k.isEmpty() ? QString() : QStringLiteral("*****"); };
    return QStringLiteral("ApiSettings(urls: ") + cfg::listNotation(urls) + QStringLiteral(", key: ") +
           mask(key) + QStringLiteral(", subscriptionKey: ") + mask(subscriptionKey) +
           QStringLiteral(", path: ") + path + QStringLiteral(", subscriptionUrls: ") +
           cfg::listNotation(subscriptionUrls) + QStringLiteral(", subscriptionPrefix: ") +
           subscriptionPrefix + QLatin1Char(')');
}

QStringList ApiSettings::distinctSubscriptionUrls() const {
    QStringList out;
    for (const auto& e : urlEntries)
        if (e.isSubscription && !e.url.isEmpty() && !out.contains(e.url))
            out.append(e.url);
    for (const auto& u : subscriptionUrls)
        if (!u.isEmpty() && !out.contains(u))
            out.append(u);
    return out;
}

// ---- telegram and community ----

TelegramConfig TelegramConfig::fromJson(const Json* v) {
    TelegramConfig t;
    if (!v || !v->is_object())
        return t;
    t.groupUrl = cfg::text(*v, "groupUrl");
    t.channelUrl = cfg::text(*v, "channelUrl");
    t.binding = cfg::flag(*v, "binding");
    return t;
}

Json TelegramConfig::toJson() const {
    Json o = Json::object();
    putOptional(o, "groupUrl", groupUrl);
    putOptional(o, "channelUrl", channelUrl);
    if (binding)
        o["binding"] = *binding;
    return o;
}

CommunityLink CommunityLink::fromJson(const Json& v) {
    CommunityLink l;
    l.platform = cfg::text(v, "platform", l.platform);
    l.name = cfg::text(v, "name", QString());
    l.url = cfg::text(v, "url", QString());
    l.type = cfg::text(v, "type");
    return l;
}

Json CommunityLink::toJson() const {
    Json o = Json::object();
    o["platform"] = platform.toStdString();
    o["name"] = name.toStdString();
    o["url"] = url.toStdString();
    putOptional(o, "type", type);
    return o;
}

QList<CommunityLink> buildCommunityLinks(const Json* community, const Json* telegram) {
    QList<CommunityLink> links;
    if (community) {
        if (!community->is_array())
            throw ConfigTypeError("community is " + cfg::typeName(*community).toStdString() +
                                  ", expected List");
        for (const auto& e : *community) {
            if (!e.is_object())
                continue;
            CommunityLink l = CommunityLink::fromJson(e);
            if (!l.url.isEmpty() && !l.name.isEmpty())
                links.append(l);
        }
    }
    if (telegram && telegram->is_object()) {
        const QString group = cfg::text(*telegram, "groupUrl", QString());
        const QString channel = cfg::text(*telegram, "channelUrl", QString());
        QSet<QString> known;
        for (const auto& l : links)
            known.insert(l.url);
        if (!group.isEmpty() && !known.contains(group))
            links.append(CommunityLink{QStringLiteral("telegram"), QStringLiteral("Telegram 群组"), group,
                                       QStringLiteral("group")});
        if (!channel.isEmpty() && !known.contains(channel))
            links.append(CommunityLink{QStringLiteral("telegram"), QStringLiteral("Telegram 频道"), channel,
                                       QStringLiteral("channel")});
    }
    return links;
}

// ---- updateInfo ----

UpdateInfo UpdateInfo::fromJson(const Json& v) {
    UpdateInfo u;
    if (const Json* d = cfg::member(v, "downloads"); d && d->is_object()) {
        for (auto it = d->begin(); it != d->end(); ++it)
            if (it->is_string())
                u.downloads.append({QString::fromStdString(it.key()), cfg::fromJson(*it)});
    }
    u.latestVersion = cfg::text(v, "latestVersion", QString());
    u.releaseNotes = cfg::text(v, "releaseNotes", QString());
    u.isMandatory = cfg::flag(v, "isMandatory", false);
    u.autoPopup = cfg::flag(v, "autoPopup", true);
    return u;
}

Json UpdateInfo::toJson() const {
    Json o = Json::object();
    o["latestVersion"] = latestVersion.toStdString();
    o["releaseNotes"] = releaseNotes.toStdString();
    o["isMandatory"] = isMandatory;
    Json d = Json::object();
    for (const auto& [k, url] : downloads)
        d[k.toStdString()] = url.toStdString();
    o["downloads"] = d;
    o["autoPopup"] = autoPopup;
    return o;
}

QString UpdateInfo::downloadFor(const QString& platform) const {
    for (const auto& [k, url] : downloads)
        if (k == platform)
            return url;
    return QString();
}

QStringList UpdateInfo::downloadKeys() const {
    QStringList keys;
    for (const auto& d : downloads)
        keys.append(d.first);
    return keys;
}

std::optional<UpdateInfoSource> readUpdateInfoSource(const Json* v) {
    return UpdateInfoSource::read(v, true, [](const Json& o) { return UpdateInfo::fromJson(o); });
}

UpdateInfo readUpdateInfoSection(const Json* v) {
    if (!v || !v->is_object() || namesSource(*v))
        return UpdateInfo();
    return UpdateInfo::fromJson(*v);
}

// ---- officialWebsites ----

OfficialWebsite OfficialWebsite::fromJson(const Json& v) {
    OfficialWebsite w;
    w.name = cfg::text(v, "name", w.name);
    w.url = cfg::text(v, "url", QString());
    w.isInviteUrl = cfg::flag(v, "isInviteUrl", false);
    w.registerPath = cfg::nonBlankText(v, "registerPath");
    w.param = cfg::nonBlankText(v, "param");
    w.showInMenu = cfg::flag(v, "showInMenu", true);
    return w;
}

Json OfficialWebsite::toJson() const {
    Json o = Json::object();
    o["name"] = name.toStdString();
    o["url"] = url.toStdString();
    o["isInviteUrl"] = isInviteUrl;
    putOptional(o, "registerPath", registerPath);
    putOptional(o, "param", param);
    o["showInMenu"] = showInMenu;
    return o;
}

QList<OfficialWebsite> parseOfficialWebsites(const Json* v) {
    QList<OfficialWebsite> out;
    if (!v || !v->is_array())
        return out;
    for (const auto& e : *v) {
        if (!e.is_object())
            continue;
        OfficialWebsite w = OfficialWebsite::fromJson(e);
        if (!w.url.isEmpty())
            out.append(w);
    }
    return out;
}

// ---- customerService ----

CrispConfig CrispConfig::fromJson(const Json* v) {
    CrispConfig c;
    if (v)
        c.websiteId = cfg::text(*v, "websiteId");
    return c;
}

Json CrispConfig::toJson() const {
    Json o = Json::object();
    putOptional(o, "websiteId", websiteId);
    return o;
}

ChatwootConfig ChatwootConfig::fromJson(const Json* v) {
    ChatwootConfig c;
    if (!v)
        return c;
    c.baseUrl = cfg::text(*v, "baseUrl");
    c.websiteToken = cfg::text(*v, "websiteToken");
    c.inboxIdentifier = cfg::text(*v, "inboxIdentifier");
    c.identityValidationKey = cfg::text(*v, "identityValidationKey");
    if (const Json* a = cfg::member(*v, "customAttributes"); a && a->is_array())
        c.customAttributes = cfg::textFormList(*a);
    return c;
}

Json ChatwootConfig::toJson() const {
    Json o = Json::object();
    putOptional(o, "baseUrl", baseUrl);
    putOptional(o, "websiteToken", websiteToken);
    putOptional(o, "inboxIdentifier", inboxIdentifier);
    putOptional(o, "identityValidationKey", identityValidationKey);
    if (!customAttributes.isEmpty())
        o["customAttributes"] = cfg::toJson(customAttributes);
    return o;
}

static bool present(const std::optional<QString>& s) {
    return s && !s->isEmpty();
}

bool ChatwootConfig::hasWebsiteToken() const {
    return present(baseUrl) && present(websiteToken);
}
bool ChatwootConfig::hasInboxIdentifier() const {
    return present(baseUrl) && present(inboxIdentifier);
}

CustomerServiceConfig CustomerServiceConfig::fromJson(const Json* v) {
    CustomerServiceConfig c;
    if (!v)
        return c;
    if (!v->is_object())
        throw ConfigTypeError("customerService is " + cfg::typeName(*v).toStdString() + ", expected Map");
    c.crisp = CrispConfig::fromJson(cfg::object(*v, "crisp"));
    c.chatwoot = ChatwootConfig::fromJson(cfg::object(*v, "chatwoot"));
    c.custom = cfg::text(*v, "custom");
    c.showFirstTimeGuide = cfg::flag(*v, "showFirstTimeGuide", true);
    c.showLoginEntry = cfg::flag(*v, "showLoginEntry", false);
    return c;
}

Json CustomerServiceConfig::toJson() const {
    Json o = Json::object();
    o["crisp"] = crisp.toJson();
    o["chatwoot"] = chatwoot.toJson();
    if (present(custom))
        o["custom"] = custom->toStdString();
    o["showFirstTimeGuide"] = showFirstTimeGuide;
    o["showLoginEntry"] = showLoginEntry;
    return o;
}

bool CustomerServiceConfig::isConfigured() const {
    return present(crisp.websiteId) || chatwoot.hasInboxIdentifier() || chatwoot.hasWebsiteToken() ||
           (custom && !cfg::isBlank(*custom));
}

QString customerServiceTypeText(CustomerServiceType type) {
    static const char* names[] = {"none", "crisp", "chatwoot", "custom"};
    return QStringLiteral("CustomerServiceType.") + QLatin1String(names[static_cast<int>(type)]);
}

// ---- clashRulesUrls ----

ClashRulesConfig ClashRulesConfig::fromJson(const Json& v) {
    ClashRulesConfig c;
    c.url = cfg::text(v, "url", QString());
    c.name = cfg::text(v, "name", QString());
    c.mode = cfg::text(v, "mode", c.mode);
    c.priority = cfg::text(v, "priority", c.priority);
    return c;
}

Json ClashRulesConfig::toJson() const {
    Json o = Json::object();
    o["url"] = url.toStdString();
    o["name"] = name.toStdString();
    o["mode"] = mode.toStdString();
    o["priority"] = priority.toStdString();
    return o;
}

QString ClashRulesConfig::toString() const {
    return QStringLiteral("ClashRulesConfig(url: %1, mode: %2, priority: %3)").arg(url, mode, priority);
}

QList<ClashRulesConfig> parseClashRulesUrls(const Json& doc) {
    const Json* v = cfg::member(doc, "clashRulesUrls");
    if (!v)
        v = cfg::member(doc, "clashRulesUrl");
    QList<ClashRulesConfig> out;
    if (!v || !v->is_array())
        return out;
    for (const auto& e : *v) {
        if (!e.is_object())
            continue;
        ClashRulesConfig c = ClashRulesConfig::fromJson(e);
        if (!c.url.isEmpty())
            out.append(c);
    }
    return out;
}

// ---- inviteUrls ----

InviteUrlConfig InviteUrlConfig::fromJson(const Json& v) {
    InviteUrlConfig c;
    c.url = cfg::removeTrailingSlashes(cfg::text(v, "url", QString()));
    c.registerPath = cfg::nonBlankText(v, "registerPath");
    if (!c.registerPath)
        c.registerPath = cfg::nonBlankText(v, "path");
    c.param = cfg::nonBlankText(v, "param");
    c.name = cfg::nonBlankText(v, "name");
    return c;
}

Json InviteUrlConfig::toJson() const {
    Json o = Json::object();
    o["url"] = url.toStdString();
    putOptional(o, "registerPath", registerPath);
    putOptional(o, "param", param);
    putOptional(o, "name", name);
    return o;
}

QString InviteUrlConfig::toString() const {
    return QStringLiteral("InviteUrlConfig(url: ") + url + QStringLiteral(", path: ") + orNull(registerPath) +
           QStringLiteral(", param: ") + orNull(param) + QStringLiteral(", name: ") + orNull(name) +
           QLatin1Char(')');
}

QList<InviteUrlConfig> parseInviteUrls(const Json* v) {
    QList<InviteUrlConfig> out;
    if (!v)
        return out;
    if (v->is_string()) {
        const QString t = cfg::fromJson(*v);
        if (!t.isEmpty())
            out.append(InviteUrlConfig{t, {}, {}, {}});
        return out;
    }
    if (!v->is_array())
        return out;
    for (const auto& e : *v) {
        InviteUrlConfig c;
        if (e.is_object())
            c = InviteUrlConfig::fromJson(e);
        else if (e.is_string())
            c.url = cfg::fromJson(e);
        if (!c.url.isEmpty())
            out.append(c);
    }
    return out;
}

// ---- delayReductionPercent ----

static int clampPercent(long long n) {
    return static_cast<int>(std::clamp<long long>(n, 0, 100));
}

int parseDelayReductionPercent(const Json* v) {
    if (!v)
        return 0;
    if (v->is_number_integer())
        return clampPercent(v->get<long long>());
    if (v->is_number_float())
        return clampPercent(static_cast<long long>(std::trunc(v->get<double>())));
    if (v->is_string()) {
        const auto d = cfg::parseReal(cfg::fromJson(*v));
        if (!d)
            return 0;
        if (!std::isfinite(*d))
            throw ConfigTypeError("delayReductionPercent is not a finite number");
        return clampPercent(static_cast<long long>(std::trunc(std::clamp(*d, -1e15, 1e15))));
    }
    return 0;
}
