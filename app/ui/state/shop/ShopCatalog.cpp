/*
 * Turns the panel's plan records into the labels, prices and lists the shop shows. The functions
 * are free and keep no changing state: a plan or an offer goes in and a new value comes out, with
 * texts and the currency symbol fetched at each call. SSPanel-Metron offers are first made into
 * plans by planFromOffer, and the price and grouping functions then treat them as any other plan.
 * Amounts are whole cents, where a missing price means a period is not sold and 0 is a real, free
 * price. The period keys tie the functions together, since prices, words and cycles are looked up
 * by them.
 */
#include "ui/state/shop/ShopCatalog.h"

#include "base/Json.h"
#include "l10n/Localizations.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace shop {

// The order is part of the contract: periodPrices pairs these keys with its labels by position and
// lists the periods in this order, and the purchase sheet preselects the first one it gets.
const QStringList& fixedPeriodKeys() {
    static const QStringList keys{QStringLiteral("month_price"),     QStringLiteral("quarter_price"),
                                  QStringLiteral("half_year_price"), QStringLiteral("year_price"),
                                  QStringLiteral("two_year_price"),  QStringLiteral("three_year_price"),
                                  QStringLiteral("onetime_price")};
    return keys;
}

// Maps the key to a pointer to the plan's member. An unknown key and a price that is not set give
// the same empty result.
std::optional<qint64> fixedPrice(const Plan& plan, const QString& key) {
    static const QHash<QString, std::optional<qint64> Plan::*> fields{
        {QStringLiteral("month_price"), &Plan::monthPrice},
        {QStringLiteral("quarter_price"), &Plan::quarterPrice},
        {QStringLiteral("half_year_price"), &Plan::halfYearPrice},
        {QStringLiteral("year_price"), &Plan::yearPrice},
        {QStringLiteral("two_year_price"), &Plan::twoYearPrice},
        {QStringLiteral("three_year_price"), &Plan::threeYearPrice},
        {QStringLiteral("onetime_price"), &Plan::onetimePrice},
        {QStringLiteral("reset_price"), &Plan::resetPrice},
    };
    const auto it = fields.find(key);
    return it == fields.end() ? std::nullopt : plan.*(it.value());
}

// Tests whether a price is set, not its value, so a plan with a month price of 0 is periodic. The
// one-time and reset prices do not count.
bool isPeriodic(const Plan& plan) {
    return plan.monthPrice || plan.quarterPrice || plan.halfYearPrice || plan.yearPrice ||
           plan.twoYearPrice || plan.threeYearPrice;
}

// A plan with both a month and a one-time price counts as periodic. A plan with none of these
// prices is neither kind.
bool isOnetime(const Plan& plan) {
    return !isPeriodic(plan) && plan.onetimePrice.has_value();
}

// The first match wins, so the order of the tests matters: a JSON list whose texts hold tags must
// be seen as JSON before the HTML test finds its angle brackets.
PlanContentType contentType(const Plan& plan) {
    if (!plan.content || plan.content->isEmpty())
        return PlanContentType::text;
    const QString t = plan.content->trimmed();
    // Only the outer brackets are looked at. Text that has them but does not parse is still called
    // JSON here, and features then gives no lines for it.
    if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']')))
        return PlanContentType::json;
    // Both signs may stand anywhere, and this runs before the Markdown tests: "# Title <b>x</b>"
    // is HTML.
    if (t.contains(QLatin1Char('<')) && t.contains(QLatin1Char('>')))
        return PlanContentType::html;
    if (t.startsWith(QLatin1Char('#')))
        return PlanContentType::markdown;
    // These marks count only after a line break. "- a\n- b" is recognised by its second line,
    // while a lone "- a" stays text.
    for (const char* mark : {"\n#", "\n- ", "\n* ", "\n1. "})
        if (t.contains(QLatin1String(mark)))
            return PlanContentType::markdown;
    return PlanContentType::text;
}

// All or nothing: one item of the wrong type empties the whole list, so a caller never gets part
// of it.
QList<PlanFeature> features(const Plan& plan) {
    if (contentType(plan) != PlanContentType::json)
        return {};
    // The content is set here, because contentType answers json only for a plan that has some.
    const auto doc = json::parse(plan.content->trimmed());
    if (!doc || !doc->is_array())
        return {};
    QList<PlanFeature> out;
    for (const Json& item : *doc) {
        if (!item.is_object())
            return {};
        PlanFeature f;
        // A missing or null member keeps the default of PlanFeature: {"feature": "A"} becomes a
        // supported line "A".
        if (const auto it = item.find("feature"); it != item.end() && !it->is_null()) {
            if (!it->is_string())
                return {};
            f.feature = QString::fromStdString(it->get<std::string>());
        }
        if (const auto it = item.find("support"); it != item.end() && !it->is_null()) {
            if (!it->is_boolean())
                return {};
            f.support = it->get<bool>();
        }
        out.append(f);
    }
    return out;
}

// A missing unit reads as a month, the same default quantityLabel uses. The comparison ignores
// case, but an unknown unit is returned in its own spelling.
QString unitLabel(const std::optional<QString>& unit) {
    const S& s = currentMessages();
    if (!unit)
        return s.monthUnit();
    const QString u = unit->toLower();
    if (u == QLatin1String("minute"))
        return s.minuteUnit();
    if (u == QLatin1String("hour"))
        return s.hourUnit();
    if (u == QLatin1String("day"))
        return s.dayUnit();
    if (u == QLatin1String("month"))
        return s.monthUnit();
    if (u == QLatin1String("quarter"))
        return s.quarterUnit();
    if (u == QLatin1String("half_year") || u == QLatin1String("halfyear"))
        return s.halfYearUnit();
    if (u == QLatin1String("year"))
        return s.yearUnit();
    if (u == QLatin1String("nolimit") || u == QLatin1String("lifetime") || u == QLatin1String("onetime"))
        return s.unlimitedUnit();
    return *unit;
}

QString periodWord(const QString& key) {
    const S& s = currentMessages();
    if (key == QLatin1String("month_price"))
        return s.monthly();
    if (key == QLatin1String("quarter_price"))
        return s.quarterly();
    if (key == QLatin1String("half_year_price"))
        return s.semiAnnual();
    if (key == QLatin1String("year_price"))
        return s.annual();
    if (key == QLatin1String("two_year_price"))
        return s.biennial();
    if (key == QLatin1String("three_year_price"))
        return s.triennial();
    if (key == QLatin1String("onetime_price"))
        return s.oneTime();
    return key;
}

namespace {
// A PPanel quantity of months or years named as the shop names its periods ("Quarterly" for 3
// months); another quantity as the count and the unit ("2 / Month").
QString quantityLabel(qint64 quantity, const std::optional<QString>& unitTime) {
    // Years are turned into months so both units can be compared with the fixed periods: 1 year
    // and 12 months both look for a period of 12. For another unit the months stay 0, so 3 days is
    // not taken for 3 months.
    const QString unit = unitTime.value_or(QStringLiteral("month")).toLower();
    qint64 months = 0;
    if (unit == QLatin1String("month"))
        months = quantity;
    else if (unit == QLatin1String("year"))
        months = quantity * 12;
    for (const char* key : {"month_price", "quarter_price", "half_year_price", "year_price", "two_year_price",
                            "three_year_price"})
        if (periodMonths(QLatin1String(key)) == months)
            return periodWord(QLatin1String(key));
    return QStringLiteral("%1 / %2").arg(quantity).arg(unitLabel(unitTime));
}
} // namespace

// Quantity prices take precedence: once that list has entries the fixed prices are not read, even
// if each entry is skipped and the result is empty.
QList<PlanPeriodPrice> periodPrices(const Plan& plan) {
    QList<PlanPeriodPrice> out;
    if (plan.quantityPrices && plan.quantityPrices->is_array() && !plan.quantityPrices->empty()) {
        for (const Json& item : *plan.quantityPrices) {
            if (!item.is_object())
                continue;
            const auto q = item.find("quantity");
            const auto p = item.find("price");
            // The quantity has to be a JSON integer, while the price may be fractional and is
            // rounded to a whole cent: 999.5 becomes 1000. An entry with the quantity as the
            // string "3" is skipped.
            if (q == item.end() || !q->is_number_integer() || p == item.end() || !p->is_number())
                continue;
            const qint64 quantity = q->get<qint64>();
            const qint64 amount = qint64(std::llround(p->get<double>()));
            // The server sells a quantity it prices at 0 (a free trial); only a negative one is no price.
            if (amount < 0)
                continue;
            // The key carries the quantity, and the purchase sheet finds the price again by
            // comparing keys. If two entries have the same quantity they share a key, and that
            // lookup takes the first.
            out.append({QStringLiteral("ppanel_qty_%1").arg(quantity), quantityLabel(quantity, plan.unitTime),
                        amount});
        }
        return out;
    }
    // One label for each entry of fixedPeriodKeys, in the same order. A period added there needs
    // its label here at the same index. The purchase sheet takes its wording for fixed keys from
    // periodWord instead.
    static const QStringList labels{
        QStringLiteral("月付"),   QStringLiteral("季付"),   QStringLiteral("半年付"), QStringLiteral("年付"),
        QStringLiteral("两年付"), QStringLiteral("三年付"), QStringLiteral("一次性")};
    for (int i = 0; i < fixedPeriodKeys().size(); ++i) {
        // Only a missing price means "not for sale": the panels sell a period priced 0.
        const auto price = fixedPrice(plan, fixedPeriodKeys()[i]);
        if (price && *price >= 0)
            out.append({fixedPeriodKeys()[i], labels[i], *price});
    }
    return out;
}

// Without a coupon, or with one whose type is missing or unknown, the amount comes back unchanged.
// A missing value counts as 0 and so takes nothing off.
qint64 discountedAmount(qint64 amount, const std::optional<CouponCheckResult>& coupon) {
    if (!coupon)
        return amount;
    const qint64 value = coupon->value.value_or(0);
    switch (coupon->type.value_or(0)) {
    // A coupon of 1500 on an amount of 1000 gives 0, not -500.
    case 1:
        return std::max<qint64>(0, amount - value);
    case 2: {
        // The clamp keeps the result between 0 and the full amount: a value of 120 counts as 100
        // and makes the price 0. With 15 off, 999 becomes 849.15 and is rounded to 849.
        const qint64 percent = std::clamp<qint64>(value, 0, 100);
        return qint64(std::llround(double(amount) * double(100 - percent) / 100.0));
    }
    default:
        return amount;
    }
}

// QString::number does not follow the locale, so the decimal mark is a dot in every language.
QString money(qint64 cents) {
    return currencySymbol() + QString::number(double(cents) / 100.0, 'f', 2);
}

QString cardPriceText(const Plan& plan) {
    const S& s = currentMessages();
    const auto lowest = plan.lowestPrice();
    if (!lowest)
        return s.priceUnavailable();
    // Whole amounts drop the decimals: 1500 gives "15" and 1550 gives "15.50".
    const QString amount = *lowest % 100 == 0 ? QString::number(*lowest / 100)
                                              : QString::number(double(*lowest) / 100.0, 'f', 2);
    // "From ¥15" reads before the price in most languages, after it in Chinese and Japanese.
    return isOnetime(plan) ? currencySymbol() + amount : s.priceFrom(currencySymbol() + amount);
}

namespace {
// Null for an unknown cycle and for one without a price. Callers that compare traffic need this
// test first, because offerTrafficFor gives a figure for cycles that are not sold as well.
const SspanelPlanOffer::Period* pricedPeriod(const SspanelPlanOffer& offer, const QString& cycle) {
    const SspanelPlanOffer::Period* p = offer.period(cycle);
    return p && p->price ? p : nullptr;
}
} // namespace

namespace {
// An SSPanel-Metron shop's "content_extra": items split by ";", each "<state>-<text>". The Metron
// theme writes the state as true/false, the admin hint and the material theme as an icon name
// (check, clear); an item without a dash is a plain included one. The whole text after the first
// dash is the item's (the panel's own pages drop what follows a second one).
QList<PlanFeature> metronFeatures(const QString& markup) {
    static const QStringList included{QStringLiteral("true"), QStringLiteral("check"),
                                      QStringLiteral("done")};
    static const QStringList excluded{QStringLiteral("false"), QStringLiteral("clear"),
                                      QStringLiteral("close"), QStringLiteral("cancel")};
    QList<PlanFeature> out;
    for (const QString& part : markup.split(QLatin1Char(';'))) {
        const QString item = part.trimmed();
        if (item.isEmpty())
            continue;
        // A dash at the very start leaves the state empty, so such an item is kept whole.
        const qsizetype dash = item.indexOf(QLatin1Char('-'));
        const QString state = dash > 0 ? item.left(dash).trimmed().toLower() : QString();
        PlanFeature f;
        f.feature = item;
        // The text is cut only after a known state word. "check-Wi-Fi" becomes "Wi-Fi", included;
        // "Wi-Fi" alone gives the state "wi", which is in neither list, so the item stays whole
        // and counts as included.
        if (included.contains(state) || excluded.contains(state)) {
            f.feature = item.mid(dash + 1).trimmed();
            f.support = included.contains(state);
        }
        out.append(f);
    }
    return out;
}

// The offer's description as the plan's content: the panel's feature markup becomes a feature
// list, so the sheet shows ticked rows; a list, HTML or Markdown description stays as it is.
std::optional<QString> offerContent(const std::optional<QString>& description) {
    // The probe lets contentType judge the bare description, so the same rules decide here and
    // when the finished plan is shown.
    Plan probe;
    probe.content = description;
    if (!description || description->trimmed().isEmpty() || contentType(probe) != PlanContentType::text)
        return description;
    // The keys "feature" and "support" are the ones features reads. The dumped array starts and
    // ends with brackets, so contentType takes it for JSON and the lines come back out.
    Json list = Json::array();
    for (const PlanFeature& f : metronFeatures(*description))
        list.push_back(Json{{"feature", json::toStd(f.feature)}, {"support", f.support}});
    return json::dump(list);
}
} // namespace

// The class id becomes the plan id, which is how the shop finds the offer again from a plan.
// Prices an offer does not have, such as the two-year one, stay unset.
Plan planFromOffer(const SspanelPlanOffer& offer) {
    Plan plan;
    plan.id = offer.classId;
    plan.name = offer.name;
    plan.content = offerContent(offer.description);
    plan.monthPrice = offer.month.price;
    plan.quarterPrice = offer.quarter.price;
    plan.halfYearPrice = offer.halfYear.price;
    plan.yearPrice = offer.year.price;
    plan.onetimePrice = offer.onetime.price;
    // The plan has room for one traffic figure, so it gets the smallest of the priced cycles: 100
    // for the month and 1200 for the year give 100, which the card can show as a "from" amount.
    // With no priced cycle the offer's own traffic is used.
    std::optional<qint64> smallest;
    for (const QString& cycle : SspanelPlanOffer::cycleNames()) {
        if (!pricedPeriod(offer, cycle))
            continue;
        const qint64 t = offerTrafficFor(offer, cycle);
        if (!smallest || t < *smallest)
            smallest = t;
    }
    plan.transferEnable = smallest.value_or(offer.traffic);
    plan.show = true;
    return plan;
}

QString sspanelCycleOfPeriod(const QString& key) {
    if (key == QLatin1String("quarter_price"))
        return QStringLiteral("quarter");
    if (key == QLatin1String("half_year_price"))
        return QStringLiteral("half_year");
    if (key == QLatin1String("year_price"))
        return QStringLiteral("year");
    if (key == QLatin1String("onetime_price"))
        return QStringLiteral("onetime");
    return QStringLiteral("month");
}

// A cycle without a traffic figure of its own uses the offer's general one.
qint64 offerTrafficFor(const SspanelPlanOffer& offer, const QString& cycle) {
    const SspanelPlanOffer::Period* p = offer.period(cycle);
    return p && p->traffic ? *p->traffic : offer.traffic;
}

std::optional<qint64> offerShopIdFor(const SspanelPlanOffer& offer, const QString& cycle) {
    const SspanelPlanOffer::Period* p = offer.period(cycle);
    return p ? p->shopId : std::nullopt;
}

std::optional<qint64> offerPriceFor(const SspanelPlanOffer& offer, const QString& cycle) {
    const SspanelPlanOffer::Period* p = offer.period(cycle);
    return p ? p->price : std::nullopt;
}

// Each priced cycle is compared with the one before it, which is enough: if neighbours all agree,
// so do all of them. One priced cycle alone never differs.
bool offerTrafficDiffers(const SspanelPlanOffer& offer) {
    std::optional<qint64> first;
    for (const QString& cycle : SspanelPlanOffer::cycleNames()) {
        if (!pricedPeriod(offer, cycle))
            continue;
        const qint64 t = offerTrafficFor(offer, cycle);
        if (first && *first != t)
            return true;
        first = t;
    }
    return false;
}

bool resetOfferCardVisible(const ResetTrafficRule& rule, bool hasResetPrice, double usedRatio) {
    if (!hasResetPrice || rule.mode == QLatin1String("hidden"))
        return false;
    // The rule's threshold is a percentage and the usage a fraction: a threshold of 80 is met from
    // 0.8 on.
    return usedRatio >= double(rule.threshold) / 100.0;
}

bool resetOptionAllowed(const ResetTrafficRule& rule, bool hasResetPrice, double usedRatio) {
    if (!hasResetPrice || rule.mode == QLatin1String("hidden"))
        return false;
    if (rule.mode == QLatin1String("always"))
        return true;
    return usedRatio >= double(rule.threshold) / 100.0;
}

// Splits the plans by kind, picks the tab's share and then moves keyword matches to the front. A
// plan that is neither periodic nor one-time goes into neither list and is not shown.
PlanListing chooseListing(const QList<Plan>& plans, const ShopDisplayConfig& config, int selectedTab) {
    QList<Plan> periodic, onetime;
    for (const Plan& p : plans) {
        if (isPeriodic(p))
            periodic.append(p);
        else if (isOnetime(p))
            onetime.append(p);
    }
    PlanListing out;
    if (config.showPeriodCategory.value_or(true)) {
        // Tabs only when both kinds exist: a shop of one-time plans alone opens on them.
        out.showTabs = !periodic.isEmpty() && !onetime.isEmpty();
        if (out.showTabs)
            out.plans = selectedTab != 0 ? onetime : periodic;
        else
            out.plans = periodic.isEmpty() ? onetime : periodic;
    } else {
        // Without categories both kinds share one list, the periodic plans first.
        out.plans = periodic + onetime;
    }
    if (!config.priorityKeywords.isEmpty()) {
        const auto matches = [&](const Plan& p) {
            return std::any_of(config.priorityKeywords.begin(), config.priorityKeywords.end(),
                               [&](const QString& k) { return p.name.contains(k, Qt::CaseSensitive); });
        };
        // The comparison holds only between a match and a non-match. Two matches count as equal,
        // so the stable sort keeps the panel's order within both groups. It runs after the tab is
        // chosen, so a match never brings in a plan from the other tab.
        std::stable_sort(out.plans.begin(), out.plans.end(),
                         [&](const Plan& a, const Plan& b) { return matches(a) && !matches(b); });
    }
    return out;
}

} // namespace shop
