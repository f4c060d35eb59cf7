#include "config/FeaturesConfig.h"

#include "config/AppConfig.h"

#include <cmath>

ResetTrafficRule ResetTrafficRule::fromJson(const Json* v) {
    ResetTrafficRule r;
    if (!v || !v->is_object())
        return r;
    r.mode = cfg::text(*v, "mode", r.mode);
    r.threshold = cfg::whole(*v, "threshold").value_or(r.threshold);
    return r;
}

Json ResetTrafficRule::toJson() const {
    Json o = Json::object();
    o["mode"] = mode.toStdString();
    o["threshold"] = threshold;
    return o;
}

ShopDisplayConfig ShopDisplayConfig::fromJson(const Json* v) {
    ShopDisplayConfig s;
    if (!v)
        return s;
    if (v->is_boolean()) {
        s.enable = v->get<bool>();
        return s;
    }
    if (!v->is_object())
        return s;
    s.enable = cfg::flag(*v, "enable");
    s.surplusEnable = cfg::flag(*v, "surplusEnable");
    s.showPeriodCategory = cfg::flag(*v, "showPeriodCategory");
    if (const Json* k = cfg::list(*v, "priorityKeywords"))
        s.priorityKeywords = cfg::textFormList(*k);
    s.periodicTip = cfg::text(*v, "periodicTip");
    s.onetimeTip = cfg::text(*v, "onetimeTip");
    s.resetTraffic = ResetTrafficRule::fromJson(cfg::member(*v, "resetTraffic"));
    return s;
}

Json ShopDisplayConfig::toJson() const {
    Json o = Json::object();
    if (enable)
        o["enable"] = *enable;
    if (surplusEnable)
        o["surplusEnable"] = *surplusEnable;
    if (showPeriodCategory)
        o["showPeriodCategory"] = *showPeriodCategory;
    if (!priorityKeywords.isEmpty())
        o["priorityKeywords"] = cfg::toJson(priorityKeywords);
    if (periodicTip)
        o["periodicTip"] = periodicTip->toStdString();
    if (onetimeTip)
        o["onetimeTip"] = onetimeTip->toStdString();
    o["resetTraffic"] = resetTraffic.toJson();
    return o;
}

namespace {
struct FlagKey {
    const char* key;
    std::optional<bool> FeaturesConfig::*member;
};
// Written in this order; depositAmounts sits after couponFetch.
const FlagKey flagsBeforeDeposit[] = {
    {"coupon", &FeaturesConfig::coupon},
    {"giftcard", &FeaturesConfig::giftcard},
    {"commissionTransfer", &FeaturesConfig::commissionTransfer},
    {"couponFetch", &FeaturesConfig::couponFetch},
};
const FlagKey flagsAfterDeposit[] = {
    {"checkin", &FeaturesConfig::checkin},
    {"luckyCheckin", &FeaturesConfig::luckyCheckin},
    {"newPeriod", &FeaturesConfig::newPeriod},
    {"autoRenewal", &FeaturesConfig::autoRenewal},
    {"deleteAccount", &FeaturesConfig::deleteAccount},
    {"ticket", &FeaturesConfig::ticket},
    {"invite", &FeaturesConfig::invite},
    {"trafficDetail", &FeaturesConfig::trafficDetail},
    {"changePassword", &FeaturesConfig::changePassword},
    {"perAppProxy", &FeaturesConfig::perAppProxy},
    {"defaultIpv6Enabled", &FeaturesConfig::defaultIpv6Enabled},
    {"showNodeRate", &FeaturesConfig::showNodeRate},
    {"showNodeType", &FeaturesConfig::showNodeType},
    {"expandPackageInfo", &FeaturesConfig::expandPackageInfo},
    {"showHomeNodeDelay", &FeaturesConfig::showHomeNodeDelay},
};

template <typename F> void readKey(const char* key, QStringList* failed, F read) {
    try {
        read();
    } catch (const std::exception&) {
        if (failed)
            failed->append(QString::fromLatin1(key));
    }
}
} // namespace

FeaturesConfig FeaturesConfig::fromJson(const Json* v, QStringList* failedKeys) {
    FeaturesConfig f;
    if (!v || !v->is_object())
        return f;
    const Json& o = *v;
    readKey("shop", failedKeys, [&] { f.shop = ShopDisplayConfig::fromJson(cfg::member(o, "shop")); });
    for (const auto& k : flagsBeforeDeposit)
        if (std::string_view(k.key) != "commissionTransfer")
            readKey(k.key, failedKeys, [&] { f.*k.member = cfg::flag(o, k.key); });
    readKey("commissionTransfer", failedKeys, [&] {
        f.commissionTransfer = cfg::flag(o, "commissionTransfer");
        if (!f.commissionTransfer)
            f.commissionTransfer = cfg::flag(o, "redeemCode");
    });
    for (const auto& k : flagsAfterDeposit)
        readKey(k.key, failedKeys, [&] { f.*k.member = cfg::flag(o, k.key); });
    readKey("depositAmounts", failedKeys, [&] {
        const Json* list = cfg::list(o, "depositAmounts");
        if (!list)
            return;
        QList<long long> amounts;
        for (const auto& e : *list) {
            if (!e.is_number())
                throw cfg::ConfigTypeError("depositAmounts element is " + cfg::typeName(e).toStdString());
            amounts.append(e.is_number_integer() ? e.get<long long>()
                                                 : static_cast<long long>(std::trunc(e.get<double>())));
        }
        f.depositAmounts = amounts;
    });
    return f;
}

Json FeaturesConfig::toJson() const {
    Json o = Json::object();
    o["shop"] = shop.toJson();
    for (const auto& k : flagsBeforeDeposit)
        if (this->*k.member)
            o[k.key] = *(this->*k.member);
    if (depositAmounts) {
        Json a = Json::array();
        for (long long n : *depositAmounts)
            a.push_back(n);
        o["depositAmounts"] = a;
    }
    for (const auto& k : flagsAfterDeposit)
        if (this->*k.member)
            o[k.key] = *(this->*k.member);
    return o;
}

bool FeaturesConfig::valueFor(PanelFeature feature, const AppConfig& config) {
    const FeaturesConfig& f = config.features;
    switch (feature) {
    case PanelFeature::coupon:
        return f.coupon.value_or(true);
    case PanelFeature::couponFetch:
        return f.couponFetch.value_or(true);
    case PanelFeature::giftcard:
        return f.giftcard.value_or(true);
    case PanelFeature::checkin:
        return f.checkin.value_or(true);
    case PanelFeature::luckyCheckin:
        return f.luckyCheckin.value_or(true);
    case PanelFeature::newPeriod:
        return f.newPeriod.value_or(true);
    case PanelFeature::deleteAccount:
        return f.deleteAccount.value_or(true);
    case PanelFeature::autoRenewal:
        return f.autoRenewal.value_or(true);
    case PanelFeature::ticket:
        return f.ticket.value_or(true);
    case PanelFeature::invite:
        return f.invite.value_or(true);
    case PanelFeature::changePassword:
        return f.changePassword.value_or(true);
    case PanelFeature::commissionTransfer:
        return f.commissionTransfer.value_or(false);
    case PanelFeature::deposit:
        return f.depositAmounts && !f.depositAmounts->isEmpty();
    case PanelFeature::telegramBinding:
        return config.telegram.binding.value_or(true);
    case PanelFeature::serverFetch:
        return true;
    }
    return false;
}
