#include "config/SSPanelConfig.h"

#include <cmath>

namespace {
long long wholeOf(const Json& v, const char* key, long long fallback) {
    const auto n = cfg::number(v, key);
    if (!n)
        return fallback;
    const Json& raw = v.at(key);
    return raw.is_number_integer() ? raw.get<long long>() : static_cast<long long>(std::trunc(*n));
}
} // namespace

SSPanelPaymentMethod SSPanelPaymentMethod::fromJson(const Json& v) {
    SSPanelPaymentMethod m;
    m.type = cfg::text(v, "type", QString());
    m.name = cfg::text(v, "name", QString());
    m.icon = cfg::text(v, "icon");
    return m;
}

Json SSPanelPaymentMethod::toJson() const {
    Json o = Json::object();
    o["type"] = type.toStdString();
    o["name"] = name.toStdString();
    if (icon)
        o["icon"] = icon->toStdString();
    return o;
}

SSPanelShopPeriod SSPanelShopPeriod::fromJson(const Json& v) {
    SSPanelShopPeriod p;
    p.cycle = cfg::text(v, "cycle", QString());
    p.price = cfg::number(v, "price").value_or(0);
    p.shopId = wholeOf(v, "shopId", 0);
    p.bandwidth = wholeOf(v, "bandwidth", 0);
    p.trafficPackageEnabled = cfg::flag(v, "trafficPackageEnabled", false);
    p.trafficPackagePrice = cfg::number(v, "trafficPackagePrice");
    return p;
}

Json SSPanelShopPeriod::toJson() const {
    Json o = Json::object();
    o["cycle"] = cycle.toStdString();
    o["price"] = price;
    o["shopId"] = shopId;
    o["bandwidth"] = bandwidth;
    o["trafficPackageEnabled"] = trafficPackageEnabled;
    if (trafficPackagePrice)
        o["trafficPackagePrice"] = *trafficPackagePrice;
    return o;
}

SSPanelShopPlan SSPanelShopPlan::fromJson(const Json& v) {
    SSPanelShopPlan p;
    p.classId = cfg::member(v, "classId") ? wholeOf(v, "classId", 0) : wholeOf(v, "id", 0);
    p.name = cfg::text(v, "name", QString());
    if (const Json* periods = cfg::member(v, "periods"); periods && periods->is_array())
        p.periods = cfg::objectsOf<SSPanelShopPeriod>(*periods, SSPanelShopPeriod::fromJson);
    return p;
}

Json SSPanelShopPlan::toJson() const {
    Json o = Json::object();
    o["classId"] = classId;
    o["name"] = name.toStdString();
    o["periods"] = cfg::listToJson(periods);
    return o;
}

SSPanelRegisterConfig SSPanelRegisterConfig::fromJson(const Json& v) {
    SSPanelRegisterConfig r;
    r.emailVerify = cfg::flag(v, "emailVerify", false);
    r.inviteForce = cfg::flag(v, "inviteForce", false);
    if (const Json* s = cfg::member(v, "emailSuffix"); s && s->is_array())
        r.emailSuffix = cfg::textList(*s);
    return r;
}

Json SSPanelRegisterConfig::toJson() const {
    Json o = Json::object();
    o["emailVerify"] = emailVerify;
    o["inviteForce"] = inviteForce;
    if (!emailSuffix.isEmpty())
        o["emailSuffix"] = cfg::toJson(emailSuffix);
    return o;
}

SSPanelSubscriptionSource SSPanelSubscriptionSource::fromJson(const Json& v) {
    SSPanelSubscriptionSource s;
    s.domain = cfg::text(v, "domain", QString());
    s.path = cfg::text(v, "path");
    s.params = cfg::text(v, "params");
    return s;
}

Json SSPanelSubscriptionSource::toJson() const {
    Json o = Json::object();
    o["domain"] = domain.toStdString();
    if (path)
        o["path"] = path->toStdString();
    if (params)
        o["params"] = params->toStdString();
    return o;
}

SSPanelSubscriptionConfig SSPanelSubscriptionConfig::fromJson(const Json& v) {
    SSPanelSubscriptionConfig c;
    c.enabled = cfg::flag(v, "enabled", false);
    if (const Json* sources = cfg::member(v, "sources"); sources && sources->is_array()) {
        for (const auto& s :
             cfg::objectsOf<SSPanelSubscriptionSource>(*sources, SSPanelSubscriptionSource::fromJson))
            if (!s.domain.isEmpty())
                c.sources.append(s);
    } else {
        SSPanelSubscriptionSource single = SSPanelSubscriptionSource::fromJson(v);
        if (!single.domain.isEmpty())
            c.sources.append(single);
    }
    return c;
}

Json SSPanelSubscriptionConfig::toJson() const {
    Json o = Json::object();
    o["enabled"] = enabled;
    if (!sources.isEmpty())
        o["sources"] = cfg::listToJson(sources);
    return o;
}

bool SSPanelSubscriptionConfig::hasUsableSource() const {
    if (!enabled)
        return false;
    for (const auto& s : sources)
        if (!s.domain.isEmpty())
            return true;
    return false;
}

SSPanelConfig SSPanelConfig::fromJson(const Json& v) {
    SSPanelConfig c;
    c.paymentMethods = parseSspanelPaymentMethods(cfg::member(v, "paymentMethods"));
    c.shop = parseSspanelShopPlans(cfg::member(v, "shop"));
    if (const Json* r = cfg::member(v, "register"); r && r->is_object())
        c.register_ = SSPanelRegisterConfig::fromJson(*r);
    if (const Json* s = cfg::member(v, "subscription"); s && s->is_object())
        c.subscription = SSPanelSubscriptionConfig::fromJson(*s);
    return c;
}

Json SSPanelConfig::toJson() const {
    Json o = Json::object();
    o["paymentMethods"] = cfg::listToJson(paymentMethods);
    o["shop"] = cfg::listToJson(shop);
    o["register"] = register_.toJson();
    if (subscription.enabled)
        o["subscription"] = subscription.toJson();
    return o;
}

bool SSPanelConfig::isEmpty() const {
    return paymentMethods.isEmpty() && shop.isEmpty() && !register_.emailVerify && !register_.inviteForce &&
           register_.emailSuffix.isEmpty();
}

QList<SSPanelPaymentMethod> parseSspanelPaymentMethods(const Json* v) {
    QList<SSPanelPaymentMethod> out;
    if (!v || !v->is_array())
        return out;
    for (const auto& m : cfg::objectsOf<SSPanelPaymentMethod>(*v, SSPanelPaymentMethod::fromJson))
        if (m.isUsable())
            out.append(m);
    return out;
}

QList<SSPanelShopPlan> parseSspanelShopPlans(const Json* v) {
    QList<SSPanelShopPlan> out;
    if (!v || !v->is_array())
        return out;
    for (const auto& p : cfg::objectsOf<SSPanelShopPlan>(*v, SSPanelShopPlan::fromJson))
        if (p.isUsable())
            out.append(p);
    return out;
}

std::optional<SSPanelConfigSource> readSSPanelSource(const Json* v) {
    return SSPanelConfigSource::read(v, true, [](const Json& o) { return SSPanelConfig::fromJson(o); });
}

SSPanelConfig readSSPanelSection(const Json* v) {
    if (!v || !v->is_object() || namesSource(*v))
        return SSPanelConfig::defaults();
    return SSPanelConfig::fromJson(*v);
}
