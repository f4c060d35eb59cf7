#pragma once

#include "config/FeaturesConfig.h"
#include "models/AccountRecords.h"
#include "models/CommerceRecords.h"
#include "panel/sspanel/SSPanelMetronShopApi.h"

#include <QList>
#include <QString>

#include <optional>

// The shop's plan functions: grouping, prices, periods, coupons and the reset offer rules. Pure, so
// the list, the cards and the purchase sheet agree on every figure.

enum class PlanContentType { text, json, html, markdown };

struct PlanFeature {
    QString feature;
    bool support = true;
};

// One purchasable period: the plan's price key, its label and its amount in cents.
struct PlanPeriodPrice {
    QString key;
    QString label;
    qint64 amount = 0;
    bool operator==(const PlanPeriodPrice&) const = default;
};

namespace shop {

// The six periodic price keys, then "onetime_price".
const QStringList& fixedPeriodKeys();
// The plan's price for a fixed key ("reset_price" included), or none.
std::optional<qint64> fixedPrice(const Plan& plan, const QString& key);

bool isPeriodic(const Plan& plan);
bool isOnetime(const Plan& plan);
PlanContentType contentType(const Plan& plan);
// The feature lines of a JSON list content; any decoding or type error gives none at all.
QList<PlanFeature> features(const Plan& plan);

// The localised word for a PPanel time unit; an unknown unit comes back unchanged.
QString unitLabel(const std::optional<QString>& unit);
// The word for a fixed period's price key ("quarter_price" reads "Quarterly"); the key itself for
// one it does not know.
QString periodWord(const QString& key);
// The periods a plan sells, each priced above 0: its PPanel quantities, else its fixed periods.
QList<PlanPeriodPrice> periodPrices(const Plan& plan);

// One discount formula for every place that shows or hands over a coupon price:
// type 1 takes `value` cents off (never below 0), type 2 pays round(a x (100 - value) / 100).
qint64 discountedAmount(qint64 amount, const std::optional<CouponCheckResult>& coupon);

// "<symbol>12.50": cents with exactly two decimals.
QString money(qint64 cents);
// The card's price: the symbol with a whole amount or two decimals, then the "from" suffix unless
// the plan is one-time; the no-price text without any price.
QString cardPriceText(const Plan& plan);

// SSPanel-Metron offers as plans; the cycle of a period key and an offer's figures per cycle.
Plan planFromOffer(const SspanelPlanOffer& offer);
QString sspanelCycleOfPeriod(const QString& key);
qint64 offerTrafficFor(const SspanelPlanOffer& offer, const QString& cycle);
std::optional<qint64> offerShopIdFor(const SspanelPlanOffer& offer, const QString& cycle);
std::optional<qint64> offerPriceFor(const SspanelPlanOffer& offer, const QString& cycle);
// The offer's priced cycles carry different traffic.
bool offerTrafficDiffers(const SspanelPlanOffer& offer);

// The offer card of the plan list waits for the threshold whatever the mode.
bool resetOfferCardVisible(const ResetTrafficRule& rule, bool hasResetPrice, double usedRatio);
// The reset tile of the purchase sheet; "always" offers it at any usage.
bool resetOptionAllowed(const ResetTrafficRule& rule, bool hasResetPrice, double usedRatio);

// The plans shown under the chosen tab, keyword matches first (stable otherwise).
struct PlanListing {
    bool showTabs = false;
    QList<Plan> plans;
};
PlanListing chooseListing(const QList<Plan>& plans, const ShopDisplayConfig& config, int selectedTab);

} // namespace shop
