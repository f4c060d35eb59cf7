/*
 * Turns the user, the configuration and PPanel JSON entries into the texts, ordered entry lists,
 * icon names and figures of the profile pages. The functions keep no state beyond constant tables
 * and patterns built once, so callers pass in everything that varies, including the theme and the
 * message table. Absent or wrongly typed input leads to a fallback value rather than an error.
 * Lists are appended in display order, so moving a block here moves the entry on screen.
 */
#include "ui/state/account/ProfileText.h"

#include "base/JsonRead.h"
#include "config/AppConfigService.h"
#include "l10n/Localizations.h"

#include <QRegularExpression>

#include <cmath>

// Without a user, the connecting text needs both a network error and a token; either one alone
// gives the not-logged-in text.
QString profileDisplayName(const std::optional<User>& user, bool networkError, bool hasToken, const S& s) {
    if (!user)
        return networkError && hasToken ? s.networkConnecting() : s.notLoggedIn();
    if (user->username)
        return *user->username;
    // An "@" at index 3 keeps the first three characters; at index 0 the name is empty, and
    // without one the whole text is used.
    const qsizetype at = user->email.indexOf(QLatin1Char('@'));
    return at < 0 ? user->email : user->email.left(at);
}

QString profileSubtitle(const std::optional<User>& user, const S& s) {
    return user && !user->email.isEmpty() ? user->email : s.welcome();
}

QString subscriptionStatusLabel(SubscriptionStatus status, const S& s) {
    switch (status) {
    case SubscriptionStatus::valid:
        return s.statusNormal();
    case SubscriptionStatus::expired:
        return s.statusExpired();
    case SubscriptionStatus::trafficExhausted:
        return s.trafficExhaustedLabel();
    // Leaves the switch for the shared return, which also gives the function a result for a value
    // outside the enum. With no default label, compilers can warn when a new status is not
    // handled.
    case SubscriptionStatus::none:
        break;
    }
    return s.noPlan();
}

// Once traffic is used up, the advice goes by what the user can do: buy a reset if it has a price
// above 0, else upgrade if the shop is enabled, else contact support.
std::optional<TrafficWarning> trafficWarning(double usedRatio, std::optional<qint64> resetPrice,
                                             bool shopEnabled, const S& s) {
    if (usedRatio < 0.8)
        return std::nullopt;
    TrafficWarning w;
    w.exhausted = usedRatio >= 1.0;
    // Rounded to the nearest whole percent: 0.856 gives "86%". A ratio of 0.996 reads "100%"
    // although exhausted is still false, so callers should test the flag and not the text.
    if (!w.exhausted)
        w.text = QString::number(std::llround(usedRatio * 100)) + QLatin1Char('%');
    else if (resetPrice.value_or(0) > 0)
        w.text = s.trafficExhaustedBuyReset();
    else if (shopEnabled)
        w.text = s.trafficExhaustedUpgrade();
    else
        w.text = s.trafficExhaustedContact();
    return w;
}

QString joinMenuItems(const QStringList& items, const S& s) {
    const QString separator = s.listSeparator();
    // Three items are still listed in full; with five, the first three are joined and the last two
    // are covered by the etc. form.
    if (items.size() < 4)
        return items.join(separator);
    return s.itemsEtc(items.mid(0, 3).join(separator));
}

// Uses the same feature tests in the same order as visibleMoreEntries(), so a change to one
// usually belongs in the other. Community and website are two items here but share one entry
// there.
QStringList moreEntryItems(const AppConfigService& config, const S& s) {
    QStringList items;
    if (config.isFeatureEnabled(PanelFeature::giftcard))
        items << s.giftCard();
    if (config.isFeatureEnabled(PanelFeature::deposit))
        items << s.deposit();
    if (config.isFeatureEnabled(PanelFeature::ticket))
        items << s.myTickets();
    if (!config.communityLinks().isEmpty())
        items << s.community();
    if (config.findOfficialWebsite())
        items << s.website();
    // Added without a condition, so the result is never empty.
    items << s.settings() << s.about();
    if (config.isFeatureEnabled(PanelFeature::deleteAccount))
        items << s.deleteAccount();
    return items;
}

bool isTelegramBindingAvailable(const AppConfigService& config, const std::optional<UserCommConfig>& comm) {
    // An absent communication config counts as no Telegram; the feature switch alone is not
    // enough.
    return config.isFeatureEnabled(PanelFeature::telegramBinding) && comm && comm->isTelegram;
}

QString userSettingsSubtitle(const std::optional<User>& user, bool telegramAvailable, const S& s) {
    // An existing binding is reported even when binding is not available now. An id of 0 counts as
    // not bound.
    if (user && user->telegramId.value_or(0) > 0)
        return s.telegramBound();
    QString text = s.notificationsAndSettings();
    if (telegramAvailable)
        text += s.listSeparator() + QStringLiteral("Telegram");
    return text;
}

// With both counts at 0 the result is an empty string, with no stray separator.
QString linksSubtitle(int communities, int websites, const S& s) {
    QStringList parts;
    if (communities > 0)
        parts << s.communitiesCount(communities);
    if (websites > 0)
        parts << s.websitesCount(websites);
    return parts.join(s.listSeparator());
}

QString giftCardSubtitle(PanelType type, const S& s) {
    switch (type) {
    case PanelType::xboard:
        return s.giftCardRewardsHint();
    case PanelType::v2boardXiao:
    case PanelType::v3board:
        return s.giftCardUsageHint();
    // Panel types not named above share the general text, so a new type lands here unless it gets
    // its own case.
    default:
        return s.giftCardBenefitsHint();
    }
}

QList<MoreEntry> visibleMoreEntries(const AppConfigService& config, bool allowCustomTheme) {
    QList<MoreEntry> entries;
    const auto on = [&](PanelFeature f) { return config.isFeatureEnabled(f); };
    if (on(PanelFeature::giftcard))
        entries << MoreEntry::giftCard;
    if (on(PanelFeature::deposit))
        entries << MoreEntry::deposit;
    if (on(PanelFeature::ticket))
        entries << MoreEntry::tickets;
    // One entry stands for both, so either a community link or a website is enough to show it.
    if (!config.communityLinks().isEmpty() || config.findOfficialWebsite())
        entries << MoreEntry::communityAndWebsite;
    entries << MoreEntry::settings;
    if (allowCustomTheme)
        entries << MoreEntry::themeColor;
    if (config.i18nEnabled())
        entries << MoreEntry::language;
    entries << MoreEntry::about;
    if (on(PanelFeature::changePassword))
        entries << MoreEntry::changePassword;
    entries << MoreEntry::clearCache;
    if (on(PanelFeature::deleteAccount))
        entries << MoreEntry::deleteAccount;
    return entries;
}

QList<ProfileMenuEntry> visibleMenuEntries(const AppConfigService& config) {
    // These three come first on every panel; the tests below only add to them.
    QList<ProfileMenuEntry> entries{ProfileMenuEntry::themeMode, ProfileMenuEntry::launchAtLogin,
                                    ProfileMenuEntry::orders};
    if (config.trafficDetailEnabled())
        entries << ProfileMenuEntry::trafficDetail;
    if (config.isFeatureEnabled(PanelFeature::invite))
        entries << ProfileMenuEntry::invite;
    if (!config.isSspanelMetron())
        entries << ProfileMenuEntry::userSettings;
    entries << ProfileMenuEntry::more;
    return entries;
}

bool isSafeAssetName(const QString& name) {
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return safe.match(name).hasMatch();
}

std::optional<QString> brandIconAsset(const QString& name) {
    // Neither a slash nor a dot passes the test, so a name from the configuration cannot lead out
    // of the brand folder.
    if (!isSafeAssetName(name))
        return std::nullopt;
    return QStringLiteral("images/icon/svg/brand/%1.svg").arg(name);
}

QString communityBrandKey(const QString& platform) {
    return platform == QLatin1String("twitter") ? QStringLiteral("x") : platform.toLower();
}

namespace {
// Keys are compared exactly and are therefore stored in lower case, as communityBrandKey() returns
// them. The icon names carry no extension, and the colour is 0xRRGGBB.
struct Brand {
    const char* key;
    const char* light;
    const char* dark;
    QRgb colour;
};
// Only "x" has separate icons for the two themes; the other rows repeat one name.
const Brand kBrands[] = {
    {"telegram", "telegram", "telegram", 0x2AABEE},
    {"discord", "discord", "discord", 0x5865F2},
    {"x", "X_light", "X_dark", 0x000000},
    {"whatsapp", "whatsapp-icon", "whatsapp-icon", 0x25D366},
    {"facebook", "facebook-icon", "facebook-icon", 0x1877F2},
    {"instagram", "instagram-icon", "instagram-icon", 0xE4405F},
    {"reddit", "reddit", "reddit", 0xFF4500},
    {"youtube", "youtube", "youtube", 0xFF0000},
    {"line", "line", "line", 0x00C300},
    {"linkedin", "linkedin", "linkedin", 0x0A66C2},
};

// The pointer leads into the static table, so callers may keep it but not free it; an unknown key
// gives null.
const Brand* brandFor(const QString& key) {
    for (const Brand& b : kBrands)
        if (key == QLatin1String(b.key))
            return &b;
    return nullptr;
}

// Blank text counts as absent, which lets the icon lookups below fall through to the other theme.
// Text that passes is returned untrimmed.
std::optional<QString> present(const std::optional<QString>& text) {
    if (text && !text->trimmed().isEmpty())
        return text;
    return std::nullopt;
}
} // namespace

std::optional<QString> communityBrandIcon(const QString& key, bool dark) {
    const Brand* b = brandFor(key);
    if (!b)
        return std::nullopt;
    return QString::fromLatin1(dark ? b->dark : b->light);
}

QColor communityBrandColor(const QString& key) {
    const Brand* b = brandFor(key);
    // The table's colours have no alpha part; fromRgb() ignores alpha and yields an opaque colour.
    // An unknown key gets the fallback colour, whereas communityBrandIcon() returns none for it.
    return QColor::fromRgb(b ? b->colour : 0x6366F1);
}

QString urlWithoutScheme(const QString& url) {
    static const QRegularExpression scheme(QStringLiteral("^https?://"));
    return QString(url).remove(scheme);
}

// With dark set, a dark SVG of only spaces is passed over and the light one is used; none is
// returned only if both are blank or absent.
std::optional<QString> quickLinkInlineSvg(const QuickLink& link, bool dark) {
    const auto first = present(dark ? link.iconSvgDark : link.iconSvgLight);
    return first ? first : present(dark ? link.iconSvgLight : link.iconSvgDark);
}

std::optional<QString> quickLinkBrandName(const QuickLink& link, bool dark) {
    const auto first = present(dark ? link.iconDark : link.iconLight);
    return first ? first : present(dark ? link.iconLight : link.iconDark);
}

QString defaultLinkAsset(bool dark) {
    return dark ? QStringLiteral("images/icon/svg/brand/default_link_dark.svg")
                : QStringLiteral("images/icon/svg/brand/default_link_light.svg");
}

// 0 stands for a missing key, a wrong type and a real zero alike. The number 42 gives 42, but the
// string "42" gives 0, since text is not parsed.
qint64 ppanelNumber(const Json& entry, const char* key) {
    if (!entry.is_object())
        return 0;
    const auto it = entry.find(key);
    if (it == entry.end())
        return 0;
    if (it->is_number_integer())
        return it->get<qint64>();
    if (it->is_number())
        return jsonread::wholePart(it->get<double>());
    return 0;
}

// Each level's type is tested before it is read, because get() throws on a mismatch; one malformed
// entry then merely has no name.
std::optional<QString> ppanelSubscriptionName(const Json& entry) {
    if (!entry.is_object())
        return std::nullopt;
    const auto sub = entry.find("subscribe");
    if (sub == entry.end() || !sub->is_object())
        return std::nullopt;
    const auto name = sub->find("name");
    if (name == sub->end() || !name->is_string())
        return std::nullopt;
    return QString::fromStdString(name->get<std::string>());
}

qint64 ppanelRemainingTraffic(const Json& entry) {
    const qint64 traffic = ppanelNumber(entry, "traffic");
    // Besides covering a missing figure, this keeps the upper bound of the clamp below from
    // falling under its lower bound, which std::clamp does not allow.
    if (traffic < 1)
        return 0;
    const qint64 left = traffic - ppanelNumber(entry, "upload") - ppanelNumber(entry, "download");
    // Traffic 1000 with 300 up and 900 down leaves -200, shown as 0; negative usage figures cannot
    // push the result above 1000.
    return std::clamp<qint64>(left, 0, traffic);
}

int ppanelSelectedIndex(const QList<Json>& entries, std::optional<qint64> current) {
    if (entries.isEmpty())
        return -1;
    // The first match wins. With ids 3 and 5, a current id of 5 gives 1, while 9 matches nothing
    // and falls back to 0.
    if (current)
        for (int i = 0; i < entries.size(); ++i)
            if (ppanelNumber(entries[i], "id") == *current)
                return i;
    return 0;
}

bool isSelfContainedSvg(const QString& markup) {
    // The cheap tests come before the patterns, so oversized text is never scanned. The size
    // counts UTF-16 units, of which 262144 are still accepted.
    if (markup.size() > 256 * 1024 || !markup.contains(QLatin1String("<svg"), Qt::CaseInsensitive))
        return false;
    // Refuses listed elements wherever they appear, in either letter case and with spaces after
    // the bracket.
    static const QRegularExpression forbidden(
        QStringLiteral("<\\s*(script|foreignObject|image|iframe|!ENTITY|\\?xml-stylesheet)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    if (forbidden.match(markup).hasMatch())
        return false;
    // Any href or url() must point inside the document.
    static const QRegularExpression href(QStringLiteral("href\\s*=\\s*[\"']\\s*(?!#)"),
                                         QRegularExpression::CaseInsensitiveOption);
    // The same idea for style references: url(#g) passes, url(b.png) does not.
    static const QRegularExpression url(QStringLiteral("url\\(\\s*['\"]?\\s*(?!#)"),
                                        QRegularExpression::CaseInsensitiveOption);
    return !href.match(markup).hasMatch() && !url.match(markup).hasMatch();
}
