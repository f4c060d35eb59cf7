#include "config/AppConfig.h"

namespace {
// Runs one section parser; a parser that raises records its label and gives `fallback`.
template <typename T, typename F> T guarded(QStringList& failed, const char* label, F parse, T fallback) {
    try {
        return parse();
    } catch (const std::exception&) {
        failed.append(QString::fromLatin1(label));
        return fallback;
    }
}
} // namespace

ConfigParseResult AppConfig::fromJson(const Json& doc) {
    QStringList failed;
    AppConfig c;
    const auto m = [&doc](const char* key) { return cfg::member(doc, key); };

    c.features = guarded(
        failed, "features",
        [&] {
            QStringList badKeys;
            FeaturesConfig f = FeaturesConfig::fromJson(m("features"), &badKeys);
            // A bad key stays absent on its own; the section is still reported as damaged.
            if (!badKeys.isEmpty())
                failed.append(QStringLiteral("features"));
            return f;
        },
        FeaturesConfig());
    c.telegram = guarded(
        failed, "telegram", [&] { return TelegramConfig::fromJson(m("telegram")); }, TelegramConfig());
    c.community = guarded(
        failed, "community", [&] { return buildCommunityLinks(m("community"), m("telegram")); },
        QList<CommunityLink>());
    c.apiSettings = guarded(
        failed, "apiSettings", [&] { return ApiSettings::fromJson(m("apiSettings")); }, ApiSettings());
    c.panelType = guarded(
        failed, "panelType",
        [&] {
            const Json* v = m("panelType");
            if (!v)
                return PanelType::v2board;
            if (!v->is_string())
                throw cfg::ConfigTypeError("panelType is " + cfg::typeName(*v).toStdString());
            return parsePanelType(cfg::fromJson(*v));
        },
        PanelType::v2board);
    c.updateInfoSource = guarded(
        failed, "updateInfo.source", [&] { return readUpdateInfoSource(m("updateInfo")); },
        std::optional<UpdateInfoSource>());
    c.updateInfo = guarded(
        failed, "updateInfo", [&] { return readUpdateInfoSection(m("updateInfo")); }, UpdateInfo());
    c.officialWebsites = guarded(
        failed, "officialWebsites", [&] { return parseOfficialWebsites(m("officialWebsites")); },
        QList<OfficialWebsite>());
    c.customerService = guarded(
        failed, "customerService", [&] { return CustomerServiceConfig::fromJson(m("customerService")); },
        CustomerServiceConfig());
    c.clashRulesUrls = guarded(
        failed, "clashRulesUrls", [&] { return parseClashRulesUrls(doc); }, QList<ClashRulesConfig>());
    c.delayReductionPercent = guarded(
        failed, "delayReductionPercent",
        [&] { return parseDelayReductionPercent(m("delayReductionPercent")); }, 0);
    c.inviteUrls = guarded(
        failed, "inviteUrls", [&] { return parseInviteUrls(m("inviteUrls")); }, QList<InviteUrlConfig>());
    c.preProxy = guarded(
        failed, "preProxy", [&] { return PreProxyConfig::fromJson(m("preProxy")); }, PreProxyConfig());
    c.dns = guarded(
        failed, "dns", [&] { return DnsConfig::fromJson(m("dns")); }, DnsConfig());
    c.delayTest = guarded(
        failed, "delayTest", [&] { return DelayTestConfig::fromJson(m("delayTest")); }, DelayTestConfig());
    c.subscriptionParams = guarded(
        failed, "subscriptionParams", [&] { return parseSubscriptionParams(m("subscriptionParams")); },
        QStringList());
    c.notices = guarded(
        failed, "notices", [&] { return NoticesConfig::fromJson(m("notices")); }, NoticesConfig());
    c.themeSource = guarded(
        failed, "theme.source", [&] { return readThemeSource(m("theme")); },
        std::optional<ThemeConfigSource>());
    c.theme = guarded(
        failed, "theme", [&] { return readThemeSection(m("theme")); }, ThemeConfig::defaults());
    c.sspanelMetronConfigSource = guarded(
        failed, "sspanelMetronConfig.source", [&] { return readSSPanelSource(m("sspanelMetronConfig")); },
        std::optional<SSPanelConfigSource>());
    c.sspanelMetronConfig = guarded(
        failed, "sspanelMetronConfig", [&] { return readSSPanelSection(m("sspanelMetronConfig")); },
        SSPanelConfig::defaults());
    c.sspanelPaymentMethods = guarded(
        failed, "sspanelPaymentMethods",
        [&] { return parseSspanelPaymentMethods(m("sspanelPaymentMethods")); },
        QList<SSPanelPaymentMethod>());
    c.sspanelMetronShop = guarded(
        failed, "sspanelMetronShop", [&] { return parseSspanelShopPlans(m("sspanelMetronShop")); },
        QList<SSPanelShopPlan>());
    c.campusNetworkSource = guarded(
        failed, "campusNetwork.source",
        [&] {
            const Json* v = m("campusNetwork");
            return v ? std::optional<CampusNetworkSource>(CampusNetworkSource::fromJson(v)) : std::nullopt;
        },
        std::optional<CampusNetworkSource>());
    c.campusNetwork = guarded(
        failed, "campusNetwork",
        [&] { return readCampusNetworkSection(m("campusNetwork"), c.campusNetworkSource); },
        CampusNetworkConfig());
    c.customHeaders = guarded(
        failed, "customHeaders", [&] { return parseCustomHeaders(m("customHeaders")); },
        QList<CustomHeader>());
    c.i18n = guarded(
        failed, "i18n", [&] { return I18nConfig::fromJson(m("i18n")); }, I18nConfig());
    c.deviceLimit = guarded(
        failed, "deviceLimit", [&] { return DeviceLimitConfig::fromJson(m("deviceLimit")); },
        DeviceLimitConfig());
    c.extraSubscriptionsSource = guarded(
        failed, "extraSubscriptions.source",
        [&] { return readExtraSubscriptionsSource(m("extraSubscriptions")); },
        std::optional<ExtraSubscriptionsSource>());
    c.extraSubscriptions = guarded(
        failed, "extraSubscriptions", [&] { return readExtraSubscriptionsSection(m("extraSubscriptions")); },
        ExtraSubscriptionsConfig());

    c.enableCheckin = cfg::flag(doc, "enableCheckin");
    c.enableCoupon = cfg::flag(doc, "enableCoupon");
    c.enableGiftcard = cfg::flag(doc, "enableGiftcard");
    c.customUserAgent = cfg::text(doc, "customUserAgent");

    ConfigParseResult r;
    r.config = std::move(c);
    r.failedCount = failed.size();
    r.failedFields = failed;
    return r;
}

const AppConfig& AppConfig::defaults() {
    static const AppConfig d = [] {
        AppConfig c = fromJson(Json::object()).config;
        c.apiSettings.urls = QStringList{QString::fromLatin1(placeholderApiUrl)};
        return c;
    }();
    return d;
}

static Json optionalFlag(const std::optional<bool>& b) {
    return b ? Json(*b) : Json(nullptr);
}

Json AppConfig::toJson() const {
    Json o = Json::object();
    o["apiSettings"] = apiSettings.toJson();
    o["panelType"] = panelTypeToJsonText(panelType).toStdString();
    o["features"] = features.toJson();
    o["telegram"] = telegram.toJson();
    if (!community.isEmpty())
        o["community"] = cfg::listToJson(community);
    o["enableCheckin"] = optionalFlag(enableCheckin);
    o["enableCoupon"] = optionalFlag(enableCoupon);
    o["enableGiftcard"] = optionalFlag(enableGiftcard);
    o["updateInfo"] = updateInfoSource ? updateInfoSource->toJson() : updateInfo.toJson();
    o["officialWebsites"] = cfg::listToJson(officialWebsites);
    o["customerService"] = customerService.toJson();
    o["clashRulesUrls"] = cfg::listToJson(clashRulesUrls);
    o["delayReductionPercent"] = delayReductionPercent;
    o["customUserAgent"] = cfg::toJson(customUserAgent);
    o["inviteUrls"] = cfg::listToJson(inviteUrls);
    o["preProxy"] = preProxy.toJson();
    o["dns"] = dns.toJson();
    o["delayTest"] = delayTest.toJson();
    o["subscriptionParams"] = cfg::toJson(subscriptionParams);
    o["notices"] = notices.toJson();
    o["theme"] = themeSource ? themeSource->toJson(false) : theme.toJson();
    if (sspanelMetronConfigSource)
        o["sspanelMetronConfig"] = sspanelMetronConfigSource->toJson();
    if (!sspanelPaymentMethods.isEmpty())
        o["sspanelPaymentMethods"] = cfg::listToJson(sspanelPaymentMethods);
    if (!sspanelMetronShop.isEmpty())
        o["sspanelMetronShop"] = cfg::listToJson(sspanelMetronShop);
    if (!customHeaders.isEmpty())
        o["customHeaders"] = cfg::listToJson(customHeaders);
    o["i18n"] = i18n.toJson();
    o["extraSubscriptions"] =
        extraSubscriptionsSource ? extraSubscriptionsSource->toJson() : extraSubscriptions.toJson();
    return o;
}

QString AppConfig::toString() const {
    return QStringLiteral("AppConfig(apiSettings: ") + apiSettings.toString() +
           QStringLiteral(", panelType: ") + panelTypeText(panelType) + QStringLiteral(", features: ") +
           json::dump(features.toJson()) + QStringLiteral(", updateInfo: ") +
           json::dump(updateInfo.toJson()) + QLatin1Char(')');
}

AppConfig AppConfig::copyWith(const Changes& ch) const {
    AppConfig c = *this;
    if (ch.updateInfo)
        c.updateInfo = *ch.updateInfo;
    if (ch.theme)
        c.theme = *ch.theme;
    if (ch.sspanelMetronConfig)
        c.sspanelMetronConfig = *ch.sspanelMetronConfig;
    if (ch.campusNetwork)
        c.campusNetwork = *ch.campusNetwork;
    if (ch.i18n)
        c.i18n = *ch.i18n;
    if (ch.extraSubscriptionsSource)
        c.extraSubscriptionsSource = *ch.extraSubscriptionsSource;
    if (ch.extraSubscriptions)
        c.extraSubscriptions = *ch.extraSubscriptions;
    return c;
}

QList<SSPanelPaymentMethod> AppConfig::effectiveSspanelPaymentMethods() const {
    return sspanelMetronConfig.paymentMethods.isEmpty() ? sspanelPaymentMethods
                                                        : sspanelMetronConfig.paymentMethods;
}

QString ConfigParseResult::toString() const {
    if (failedCount == 0)
        return QStringLiteral("ConfigParseResult: 完全解析成功");
    return QStringLiteral("ConfigParseResult: %1 个字段解析失败 ").arg(failedCount) +
           cfg::listNotation(failedFields);
}
