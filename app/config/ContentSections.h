#pragma once

#include "config/ConfigJson.h"

#include <optional>

// A notice written by the provider into the configuration.
struct ConfigNotice {
    long long id = 0;
    QString title;
    QString content;
    bool popup = false;
    bool show = true;
    std::optional<long long> createdAt;

    static ConfigNotice fromJson(const Json& v);
    Json toJson() const;
};

struct NoticesConfig {
    bool fetchFromPanel = true;
    bool popupOnce = true;
    QList<ConfigNotice> items;

    static NoticesConfig fromJson(const Json* v);
    Json toJson() const;
};

struct I18nConfig {
    bool enabled = false;
    QString defaultLocale = QStringLiteral("zh_CN");
    QStringList supportedLocales{QStringLiteral("zh_CN")};

    static I18nConfig fromJson(const Json* v);
    Json toJson() const;
};

struct QuickLink {
    QString name;
    QString url;
    std::optional<QString> iconDark;
    std::optional<QString> iconLight;
    std::optional<QString> iconSvgDark;
    std::optional<QString> iconSvgLight;

    // Skips non-objects silently and invalid objects with a log line.
    static QList<QuickLink> parseList(const Json& list);
    Json toJson() const;
};

// The raw "quickLinks" value: a remote source or inline items.
struct QuickLinksConfig {
    std::optional<QString> url;
    std::optional<QString> dns;
    std::optional<QList<QuickLink>> items;

    // Raises when an object's "url" or "dns" is not a text.
    static QuickLinksConfig parse(const Json* v);
    bool hasInlineItems() const { return items && !items->isEmpty(); }
    bool isRemote() const { return (url && !url->isEmpty()) || (dns && !dns->isEmpty()); }
};
