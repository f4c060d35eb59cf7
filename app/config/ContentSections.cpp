#include "config/ContentSections.h"

#include "base/AppLog.h"

ConfigNotice ConfigNotice::fromJson(const Json& v) {
    ConfigNotice n;
    n.createdAt = cfg::whole(v, "createdAt");
    n.id = cfg::whole(v, "id").value_or(n.createdAt.value_or(0));
    n.title = cfg::text(v, "title", QString());
    n.content = cfg::text(v, "content", QString());
    n.popup = cfg::flag(v, "popup", false);
    n.show = cfg::flag(v, "show", true);
    return n;
}

Json ConfigNotice::toJson() const {
    Json o = Json::object();
    o["id"] = id;
    o["title"] = title.toStdString();
    o["content"] = content.toStdString();
    o["popup"] = popup;
    o["show"] = show;
    if (createdAt)
        o["createdAt"] = *createdAt;
    return o;
}

NoticesConfig NoticesConfig::fromJson(const Json* v) {
    NoticesConfig c;
    if (!v)
        return c;
    if (!v->is_object())
        throw cfg::ConfigTypeError("notices is " + cfg::typeName(*v).toStdString() + ", expected Map");
    c.fetchFromPanel = cfg::flag(*v, "fetchFromPanel", true);
    c.popupOnce = cfg::flag(*v, "popupOnce", true);
    if (const Json* items = cfg::member(*v, "items"); items && items->is_array()) {
        for (const auto& n : cfg::objectsOf<ConfigNotice>(*items, ConfigNotice::fromJson))
            if (n.show)
                c.items.append(n);
    }
    return c;
}

Json NoticesConfig::toJson() const {
    Json o = Json::object();
    o["fetchFromPanel"] = fetchFromPanel;
    o["popupOnce"] = popupOnce;
    o["items"] = cfg::listToJson(items);
    return o;
}

I18nConfig I18nConfig::fromJson(const Json* v) {
    I18nConfig c;
    if (!v)
        return c;
    if (!v->is_object())
        throw cfg::ConfigTypeError("i18n is " + cfg::typeName(*v).toStdString() + ", expected Map");
    c.enabled = cfg::flag(*v, "enabled", false);
    c.defaultLocale = cfg::text(*v, "defaultLocale", c.defaultLocale);
    if (const Json* l = cfg::list(*v, "supportedLocales"))
        c.supportedLocales = cfg::textFormList(*l);
    return c;
}

Json I18nConfig::toJson() const {
    Json o = Json::object();
    o["enabled"] = enabled;
    o["defaultLocale"] = defaultLocale.toStdString();
    o["supportedLocales"] = cfg::toJson(supportedLocales);
    return o;
}

static QString requiredText(const Json& v, const char* key) {
    const Json* m = cfg::member(v, key);
    if (!m || !m->is_string())
        throw cfg::ConfigTypeError(std::string("\"") + key + "\" is missing or not a String");
    return cfg::fromJson(*m);
}

QList<QuickLink> QuickLink::parseList(const Json& list) {
    QList<QuickLink> out;
    if (!list.is_array())
        return out;
    for (const auto& e : list) {
        if (!e.is_object())
            continue;
        try {
            QuickLink l;
            l.name = requiredText(e, "name");
            l.url = requiredText(e, "url");
            l.iconDark = cfg::text(e, "iconDark");
            l.iconLight = cfg::text(e, "iconLight");
            l.iconSvgDark = cfg::text(e, "iconSvgDark");
            l.iconSvgLight = cfg::text(e, "iconSvgLight");
            out.append(l);
        } catch (const std::exception& ex) {
            appLog(QStringLiteral("[QuickLink] 跳过无效项: ") + QString::fromUtf8(ex.what()));
        }
    }
    return out;
}

Json QuickLink::toJson() const {
    Json o = Json::object();
    o["name"] = name.toStdString();
    o["url"] = url.toStdString();
    for (const auto& [key, value] :
         {std::pair{"iconDark", &iconDark}, std::pair{"iconLight", &iconLight},
          std::pair{"iconSvgDark", &iconSvgDark}, std::pair{"iconSvgLight", &iconSvgLight}})
        if (*value)
            o[key] = (*value)->toStdString();
    return o;
}

QuickLinksConfig QuickLinksConfig::parse(const Json* v) {
    QuickLinksConfig c;
    if (!v)
        return c;
    if (v->is_array()) {
        c.items = QuickLink::parseList(*v);
    } else if (v->is_string()) {
        const QString t = cfg::fromJson(*v).trimmed();
        if (t.isEmpty())
            return c;
        if (t.startsWith(QLatin1String("http://")) || t.startsWith(QLatin1String("https://")))
            c.url = t;
        else
            c.dns = t;
    } else if (v->is_object()) {
        c.url = cfg::text(*v, "url");
        c.dns = cfg::text(*v, "dns");
        if (const Json* items = cfg::member(*v, "items"); items && items->is_array()) {
            c.url.reset();
            c.dns.reset();
            c.items = QuickLink::parseList(*items);
        }
    }
    return c;
}
