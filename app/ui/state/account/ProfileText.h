#pragma once

#include "base/Json.h"
#include "config/ContentSections.h"
#include "config/GeneralSections.h"
#include "config/PanelType.h"
#include "models/AccountRecords.h"
#include "models/PanelRecords.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class AppConfigService;
class S;

// What the profile cards and the further-options page derive from the user and the configuration.

// The header's name: the username when present (an empty one stays empty), else the e-mail up to
// its first "@"; without a user the connecting text while a held session failed on the network.
QString profileDisplayName(const std::optional<User>& user, bool networkError, bool hasToken, const S& s);
// The e-mail when there is one, else the welcome line.
QString profileSubtitle(const std::optional<User>& user, const S& s);
QString subscriptionStatusLabel(SubscriptionStatus status, const S& s);

// The warning row under the usage bar, from a used ratio of 0.8 on.
struct TrafficWarning {
    bool exhausted = false;
    QString text;
};
std::optional<TrafficWarning> trafficWarning(double usedRatio, std::optional<qint64> resetPrice,
                                             bool shopEnabled, const S& s);

// Items joined by the locale's list separator; four or more: the first three in the etc. form.
QString joinMenuItems(const QStringList& items, const S& s);
// The contents of the further-options page, in its order, as the menu entry lists them.
QStringList moreEntryItems(const AppConfigService& config, const S& s);
bool isTelegramBindingAvailable(const AppConfigService& config, const std::optional<UserCommConfig>& comm);
QString userSettingsSubtitle(const std::optional<User>& user, bool telegramAvailable, const S& s);
// "<n> communities" and "<n> websites", each only above 0, joined by the locale's list separator.
QString linksSubtitle(int communities, int websites, const S& s);
QString giftCardSubtitle(PanelType type, const S& s);

// The further-options page's entries, in order; each shown only when its condition holds.
enum class MoreEntry {
    giftCard,
    deposit,
    tickets,
    communityAndWebsite,
    settings,
    themeColor,
    language,
    about,
    changePassword,
    clearCache,
    deleteAccount,
};
QList<MoreEntry> visibleMoreEntries(const AppConfigService& config, bool allowCustomTheme);

// The profile menu's entries that depend on the panel and the configuration.
enum class ProfileMenuEntry { themeMode, launchAtLogin, orders, trafficDetail, invite, userSettings, more };
QList<ProfileMenuEntry> visibleMenuEntries(const AppConfigService& config);

// A name that may name an asset file: letters, digits, "_" and "-" only.
bool isSafeAssetName(const QString& name);
// The brand icon asset's path under the assets folder; none for a name that is not safe.
std::optional<QString> brandIconAsset(const QString& name);

// Community links: "x" for exactly "twitter", else the platform in lower case.
QString communityBrandKey(const QString& platform);
// The icon name for the key in the given theme; none for a brand without an icon.
std::optional<QString> communityBrandIcon(const QString& key, bool dark);
QColor communityBrandColor(const QString& key);
// The url without a leading "http://" or "https://" (lower-case schemes only).
QString urlWithoutScheme(const QString& url);

// A quick link's icon by precedence: the inline SVG of the theme (else the other), then the
// brand name of the theme (else the other), else nothing.
std::optional<QString> quickLinkInlineSvg(const QuickLink& link, bool dark);
std::optional<QString> quickLinkBrandName(const QuickLink& link, bool dark);
QString defaultLinkAsset(bool dark);

// A PPanel subscription entry as the switcher shows it.
qint64 ppanelNumber(const Json& entry, const char* key);
// "subscribe"."name", else none.
std::optional<QString> ppanelSubscriptionName(const Json& entry);
// Traffic minus upload and download within 0..traffic; 0 without a traffic figure.
qint64 ppanelRemainingTraffic(const Json& entry);
// The entry whose id is `current`, else the first (index 0); -1 for an empty list.
int ppanelSelectedIndex(const QList<Json>& entries, std::optional<qint64> current);

// Markup that draws on its own: no scripts, no embedded foreign content or images, no reference
// outside the document, and not larger than 256 KiB.
bool isSelfContainedSvg(const QString& markup);
