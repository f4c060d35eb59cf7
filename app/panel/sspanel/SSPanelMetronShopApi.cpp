/*
 * Lists the plans on sale, buys them, checks coupons and reads the payment, purchase and charge
 * records. A request awaits get() or post() of the base class, hands the reply to parseResponse()
 * or readTableReply() with a fromJson() reader, and turns an exception into a log line and the
 * failure text of that operation. The readers therefore reject a reply by throwing, and one bad
 * row rejects its whole list. getShopPlans() folds configured plans or fetched shops into offers
 * with one slot per billing cycle. The client must outlive its tasks, which use it again once the
 * reply is there.
 */
#include "panel/sspanel/SSPanelMetronShopApi.h"

#include "base/AppLog.h"
#include "base/Redaction.h"
#include "config/AppConfigService.h"
#include "l10n/Localizations.h"
#include "net/HttpErrorTexts.h"
#include "panel/sspanel/SspanelJson.h"

#include <QRegularExpression>

#include <algorithm>

using namespace sspaneljson;

namespace {

const QString kShop = QStringLiteral("[SSPanelMetronShopApi] ");
// Asks for page 1 with 20 rows, highest id first. readTable() sends this same query for each table
// and requests no later page.
const QString kTableQuery = QStringLiteral("pagination[page]=1&pagination[pages]=1&pagination[perpage]=20&"
                                           "pagination[total]=100&sort[sort]=desc&sort[field]=id");
QString purchaseFailedText() {
    return operationFailedText(currentMessages().opPurchase());
}

// Any value as text: texts unquoted, numbers as the panel wrote them.
QString anyText(const Json& obj, const char* key, const QString& absent) {
    // A missing key and a JSON null both give `absent`, while an empty text counts as a value.
    // Calls can be nested into a chain of keys: SspanelPayRecord tries "total", then "price", then
    // "0".
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return absent;
    return jsonread::textForm(&*it);
}

// A type check only: it hands no value back and throws on, say, a list or a boolean. A key for
// which member() finds nothing passes. The readers call it before looseReal() and for fields they
// do not keep, so a reply of another shape is refused.
void requireNumberOrText(const Json& obj, const char* key) {
    const Json* v = jsonread::member(obj, key);
    if (v && !v->is_number() && !v->is_string())
        throw JsonFormatError(std::string("\"") + key + "\" is neither a number nor a text");
}

// Gives for example "1500 (id=7, 流量=100GB)". Unset values print as null, so an empty slot reads
// "null (id=null)". The bracket is closed last because the traffic part goes inside it.
QString priceLog(const SspanelPlanOffer::Period& p, bool withTraffic) {
    auto n = [](const std::optional<qint64>& v) { return v ? QString::number(*v) : QStringLiteral("null"); };
    QString s = QStringLiteral("%1 (id=%2").arg(n(p.price), n(p.shopId));
    if (withTraffic)
        s += QStringLiteral(", 流量=%1GB").arg(n(p.traffic));
    return s + QLatin1Char(')');
}

// Prints the month, quarter, half-year and year slots; the one-time slot is not part of the line.
// withTraffic is false for offers built from shops, whose slots get no traffic figure of their
// own.
QString offerLog(const SspanelPlanOffer& o, bool withTraffic) {
    return QStringLiteral("%1, class=%2, 月=%3, 季=%4, 半年=%5, 年=%6")
        .arg(o.name)
        .arg(o.classId)
        .arg(priceLog(o.month, withTraffic), priceLog(o.quarter, withTraffic),
             priceLog(o.halfYear, withTraffic), priceLog(o.year, withTraffic));
}

// Stable, so offers with an equal classId keep their input order. That matters for configured
// plans, where two may share a class; offersFromShops() makes just one offer per class.
void sortByClass(QList<SspanelPlanOffer>& offers) {
    std::stable_sort(offers.begin(), offers.end(), [](const SspanelPlanOffer& a, const SspanelPlanOffer& b) {
        return a.classId < b.classId;
    });
}

// The panel's refusals are HTML ("...总价为16.9915元。</br><a href=...>充值</a>") with the price as PHP
// prints it: shown as one plain line, a price with more than two decimals cut to the cent as the
// panel's own bcsub charges it.
QString plainRefusal(QString text) {
    // Matches <br>, <br/> and the </br> the panel writes, in upper or lower case. A break with
    // attributes does not match; the tag pattern then removes it without leaving a blank.
    static const QRegularExpression lineBreak(QStringLiteral("<\\s*/?\\s*br\\s*/?\\s*>"),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    // Needs at least three decimals: 16.9915 and 16.999 both become 16.99, since digits are cut
    // and not rounded, while 16.99 and 16.9 stay as they are. It applies to every such number in
    // the text, not just to prices.
    static const QRegularExpression longDecimal(QStringLiteral("(\\d+)\\.(\\d{2})\\d+"));
    // Breaks become blanks before the tags go, or the words on both sides would run together:
    // "16.9915元。</br><a href=...>充值</a>" ends as "16.99元。 充值".
    text.replace(lineBreak, QStringLiteral(" "));
    text.remove(tag);
    text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    // Entities are decoded after the tags are removed, so a decoded "<" stays text and cannot be
    // taken for the start of a tag.
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    // The ampersand comes last of the entities: "&amp;lt;" has to end as the text "&lt;", and
    // decoding it earlier would turn it into "<".
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    text.replace(longDecimal, QStringLiteral("\\1.\\2"));
    return text.simplified();
}

// Every value goes in as text, so callers format their numbers first. A key given twice keeps the
// last value.
Json form(std::initializer_list<std::pair<const char*, QString>> fields) {
    Json out = Json::object();
    for (const auto& [key, value] : fields)
        out[key] = value.toStdString();
    return out;
}

} // namespace

SspanelShop SspanelShop::fromJson(const Json& obj) {
    if (!obj.is_object())
        throw JsonFormatError("shop is not an object");
    SspanelShop shop;
    shop.id = looseInt(obj, "id");
    shop.name = jsonread::optText(obj, "name").value_or(QString());
    requireNumberOrText(obj, "price");
    shop.price = looseReal(obj, "price");
    // auto_renew, auto_reset_bandwidth and status are only checked for their type; the shop takes
    // no value from them.
    requireInt(obj, "auto_renew");
    requireInt(obj, "auto_reset_bandwidth");
    requireNumberOrText(obj, "status");
    // "content" is a JSON document inside a text field, hence the second parse below. Without it
    // the shop is returned as filled so far; an unset class and expire count as 0 in
    // offersFromShops(), that is class 0 and the one-time cycle.
    const auto content = jsonread::optText(obj, "content");
    if (!content || content->isEmpty())
        return shop;
    // A text that does not parse is no error here: the object branch is skipped and the whole text
    // becomes the description. A literal null, in contrast, gives no description at all.
    const auto decoded = json::parse(*content);
    if (decoded && decoded->is_null())
        return shop;
    if (decoded && decoded->is_object()) {
        shop.bandwidth = looseInt(*decoded, "bandwidth");
        shop.expire = looseInt(*decoded, "expire");
        shop.shopClass = looseInt(*decoded, "class");
        const auto extra = decoded->find("content_extra");
        if (extra == decoded->end() || extra->is_null())
            return shop;
        // A content_extra of another type, such as a number, falls through: the whole content text
        // becomes the description, with bandwidth, expire and class already filled in.
        if (extra->is_string()) {
            shop.contentExtra = QString::fromStdString(extra->get<std::string>());
            return shop;
        }
    }
    // Not the JSON the panel usually writes: the text is the description.
    shop.contentExtra = *content;
    return shop;
}

const QStringList& SspanelPlanOffer::cycleNames() {
    // The position of a name is its link to a slot: period() uses the index found here in its own
    // array, so a new cycle has to go into both lists at the same place.
    static const QStringList names{"month", "quarter", "half_year", "year", "onetime"};
    return names;
}

SspanelPlanOffer::Period* SspanelPlanOffer::period(const QString& cycle) {
    // as_const selects the const overload; without it this method would call itself without end.
    // Casting the const away is allowed because the offer itself is not const here.
    return const_cast<Period*>(std::as_const(*this).period(cycle));
}

const SspanelPlanOffer::Period* SspanelPlanOffer::period(const QString& cycle) const {
    const Period* periods[] = {&month, &quarter, &halfYear, &year, &onetime};
    const qsizetype i = cycleNames().indexOf(cycle);
    // indexOf() gives -1 for an unknown name, which must not reach the array and becomes nullptr
    // instead.
    return i < 0 ? nullptr : periods[i];
}

SspanelBuyResult SspanelBuyResult::fromJson(const Json& obj) {
    SspanelBuyResult r;
    // Only a ret of 1 is a success; a reply without ret falls back to 0 and counts as a refusal.
    r.success = jsonread::optInt(obj, "ret").value_or(0) == 1;
    r.message = jsonread::optText(obj, "msg");
    if (r.message)
        r.message = plainRefusal(*r.message);
    // The url is checked but not stored; SspanelPurchaseResult is the result that keeps one.
    requireText(obj, "url");
    return r;
}

SspanelPurchaseResult SspanelPurchaseResult::fromJson(const Json& obj) {
    SspanelPurchaseResult r;
    r.success = jsonread::optInt(obj, "ret").value_or(0) == 1;
    r.type = jsonread::optText(obj, "type");
    r.tradeNo = jsonread::optText(obj, "tradeno");
    r.url = jsonread::optText(obj, "url");
    r.message = jsonread::optText(obj, "msg");
    return r;
}

SspanelCouponResult SspanelCouponResult::fromJson(const Json& obj) {
    SspanelCouponResult r;
    r.success = jsonread::optInt(obj, "ret").value_or(0) == 1;
    r.name = jsonread::optText(obj, "name");
    r.credit = jsonread::optText(obj, "credit");
    r.message = jsonread::optText(obj, "msg");
    // These amounts may come as numbers or texts. They are checked and then dropped, so the
    // discount is available through credit alone.
    for (const char* key : {"total", "money", "need"})
        requireNumberOrText(obj, key);
    return r;
}

// Takes the first run of digits in credit: "20%" gives 20 and "12.5" gives 12. No credit, a text
// without digits and a run too large for an int all give 0.
int SspanelCouponResult::discountPercent() const {
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    if (!credit)
        return 0;
    const auto m = digits.match(*credit);
    return m.hasMatch() ? m.captured().toInt() : 0;
}

SspanelPayRecord SspanelPayRecord::fromJson(const Json& obj) {
    if (!obj.is_object())
        throw JsonFormatError("payment row is not an object");
    SspanelPayRecord r;
    r.id = jsonread::optInt(obj, "id").value_or(0);
    // The trade number may be a number or a text in the reply; it is kept as text either way.
    r.tradeNo = anyText(obj, "tradeno", QString());
    // The panel words the amount in "total" ("25元"); older tables call it "price".
    r.price = anyText(obj, "total", anyText(obj, "price", QStringLiteral("0")));
    r.status = anyText(obj, "status", QString());
    r.dateTime = anyText(obj, "datetime", QString());
    return r;
}

SspanelChargeLog SspanelChargeLog::fromJson(const Json& obj) {
    if (!obj.is_object())
        throw JsonFormatError("charge row is not an object");
    SspanelChargeLog r;
    // A DECIMAL column: the panel's database driver hands it over as text ("50.00").
    requireNumberOrText(obj, "number");
    r.number = looseReal(obj, "number");
    r.useDateTime = jsonread::optText(obj, "usedatetime");
    r.type = jsonread::optInt(obj, "type").value_or(0);
    // id and code are verified but are not part of the result.
    requireInt(obj, "id");
    requireText(obj, "code");
    return r;
}

SspanelBoughtRecord SspanelBoughtRecord::fromJson(const Json& obj) {
    if (!obj.is_object())
        throw JsonFormatError("purchase row is not an object");
    SspanelBoughtRecord r;
    r.shopName = jsonread::optText(obj, "shopname").value_or(QString());
    // Kept as text in the panel's own spelling, so no digits are lost to a conversion; "0" stands
    // in for a missing price.
    r.price = anyText(obj, "price", QStringLiteral("0"));
    r.dateTime = jsonread::optText(obj, "datetime").value_or(QString());
    r.renew = jsonread::optText(obj, "renew").value_or(QString());
    r.autoReset = jsonread::optText(obj, "auto_reset").value_or(QString());
    r.usedd = jsonread::optInt(obj, "usedd").value_or(0);
    requireInt(obj, "id");
    requireInt(obj, "shopid");
    return r;
}

// The upper bounds are inclusive: 31 days is a month, 32 a quarter, 186 half a year, and 187 as
// well as 730 a year. Zero or fewer days means a one-time plan. Every name returned here must be
// listed in cycleNames(), because offersFromShops() writes straight into the slot it gets for it.
QString SSPanelMetronShopApi::cycleForExpire(qint64 days) {
    if (days <= 0)
        return QStringLiteral("onetime");
    if (days <= 31)
        return QStringLiteral("month");
    if (days <= 93)
        return QStringLiteral("quarter");
    if (days <= 186)
        return QStringLiteral("half_year");
    return QStringLiteral("year");
}

// Makes one offer per configured plan, even when two plans share a class. A plan without periods
// still gives an offer, just with no slot filled.
QList<SspanelPlanOffer> SSPanelMetronShopApi::offersFromConfig(const QList<SSPanelShopPlan>& plans) {
    QList<SspanelPlanOffer> offers;
    for (const SSPanelShopPlan& plan : plans) {
        SspanelPlanOffer offer;
        offer.classId = plan.classId;
        offer.name = plan.name.trimmed();
        for (const SSPanelShopPeriod& p : plan.periods) {
            SspanelPlanOffer::Period* slot = offer.period(p.cycle);
            // A cycle name that period() does not know is skipped, and the plan keeps its other
            // periods.
            if (!slot)
                continue;
            // If a plan lists a cycle twice, the later entry replaces the price, id and traffic of
            // the earlier one.
            slot->price = cents(p.price);
            slot->shopId = p.shopId;
            // A bandwidth below 1 leaves the slot's traffic unset instead of storing 0. The
            // offer's own traffic is the largest among its periods, so 100 and 300 give 300.
            slot->traffic = p.bandwidth >= 1 ? std::optional<qint64>(p.bandwidth) : std::nullopt;
            offer.traffic = std::max<qint64>(offer.traffic, p.bandwidth);
        }
        appLog(kShop + QStringLiteral("从配置创建套餐: ") + offerLog(offer, true));
        offers.append(offer);
    }
    sortByClass(offers);
    appLog(kShop + QStringLiteral("使用配置文件创建了 %1 个套餐").arg(offers.size()));
    return offers;
}

namespace {
// The first shop's name without its cycle suffix and the blanks around it ("Standard 月付" is
// "Standard"); unchanged when nothing would remain.
QString baseName(const QString& shopName) {
    // The first match wins, so a longer suffix must stand before a shorter one it ends in: with
    // "年付" tested before "半年付", "Standard 半年付" would become "Standard 半".
    static const QStringList suffixes{"月付", "季付", "半年付", "半年", "年付", "月", "季", "年"};
    const QString name = shopName.trimmed();
    for (const QString& suffix : suffixes) {
        if (name.endsWith(suffix)) {
            const QString cut = name.left(name.size() - suffix.size()).trimmed();
            return cut.isEmpty() ? name : cut;
        }
    }
    return name;
}
} // namespace

QList<SspanelPlanOffer> SSPanelMetronShopApi::offersFromShops(const QList<SspanelShop>& shops) {
    // Holds each class once; shops without a class are grouped under 0. The order here is that of
    // the reply, and sortByClass() puts the finished offers in class order.
    QList<qint64> classes;
    for (const SspanelShop& shop : shops) {
        if (!classes.contains(shop.shopClass.value_or(0)))
            classes.append(shop.shopClass.value_or(0));
    }
    QList<SspanelPlanOffer> offers;
    for (qint64 cls : classes) {
        SspanelPlanOffer offer;
        offer.classId = cls;
        bool first = true;
        for (const SspanelShop& shop : shops) {
            if (shop.shopClass.value_or(0) != cls)
                continue;
            // The first shop of the class names the offer, so the order of the reply decides. The
            // description comes from the first shop that has one, which may be a different shop.
            if (first)
                offer.name = baseName(shop.name);
            first = false;
            if (!offer.description && shop.contentExtra)
                offer.description = shop.contentExtra;
            offer.traffic = std::max<qint64>(offer.traffic, shop.bandwidth);
            // Shops of one class that fall on the same cycle share a slot: with expire 30 and 31,
            // the later one in the list wins. Price and id are replaced together, so the id bought
            // belongs to the price shown.
            SspanelPlanOffer::Period* slot = offer.period(cycleForExpire(shop.expire.value_or(0)));
            slot->price = cents(shop.price);
            slot->shopId = shop.id;
        }
        appLog(kShop + QStringLiteral("从 API 合并套餐: ") + offerLog(offer, false));
        offers.append(offer);
    }
    sortByClass(offers);
    appLog(kShop + QStringLiteral("使用 API 数据创建了 %1 个套餐（配置文件为空）").arg(offers.size()));
    return offers;
}

QCoro::Task<SspanelResult<QList<SspanelShop>>> SSPanelMetronShopApi::getShops() {
    try {
        const HttpResponse reply = co_await get(QStringLiteral("/getusershops"));
        // The data key is "arr", and the parser looks for "shops" inside it. A payload that is no
        // object, or has no such list, is read as an empty list; a "shops" of another type throws
        // and ends in the failure at the bottom.
        co_return parseResponse<QList<SspanelShop>>(
            reply,
            [](const Json* arr) {
                QList<SspanelShop> shops;
                if (!arr || !arr->is_object())
                    return shops;
                const Json* list = jsonread::member(*arr, "shops");
                if (!list)
                    return shops;
                if (!list->is_array())
                    throw JsonFormatError("\"shops\" is not a list");
                for (const Json& item : *list)
                    shops.append(SspanelShop::fromJson(item));
                return shops;
            },
            QStringLiteral("arr"));
    } catch (const std::exception& e) {
        appLog(kShop + QStringLiteral("Get shops error: ") + errorText(e));
    }
    // Reached only after the catch, since the try block returns by itself.
    co_return SspanelResult<QList<SspanelShop>>::failure(operationFailedText(currentMessages().opPlans()));
}

QCoro::Task<SspanelResult<QList<SspanelPlanOffer>>> SSPanelMetronShopApi::getShopPlans() {
    // The coroutine holds its own list, so the plans logged here are the ones used after the wait
    // below.
    const QList<SSPanelShopPlan> plans = AppConfigService::instance()->sspanelShopPlans();
    appLog(kShop + QStringLiteral("配置文件套餐数量: %1").arg(plans.size()));
    for (const SSPanelShopPlan& plan : plans)
        appLog(kShop + QStringLiteral("配置套餐: classId=%1, name=%2, periods=%3")
                           .arg(plan.classId)
                           .arg(plan.name)
                           .arg(plan.periods.size()));
    // The shops are requested even when plans are configured; their list then serves only for the
    // count in the log.
    const SspanelResult<QList<SspanelShop>> shops = co_await getShops();
    // A failed request counts as no shops. Every return of this method is therefore ok, with an
    // empty list when neither source has a plan, and callers do not learn of the failure from the
    // result.
    const QList<SspanelShop> list = shops.success ? *shops.data : QList<SspanelShop>();
    appLog(kShop + QStringLiteral("API 返回套餐数量: %1").arg(list.size()));
    if (!plans.isEmpty())
        co_return SspanelResult<QList<SspanelPlanOffer>>::ok(offersFromConfig(plans));
    if (!list.isEmpty())
        co_return SspanelResult<QList<SspanelPlanOffer>>::ok(offersFromShops(list));
    co_return SspanelResult<QList<SspanelPlanOffer>>::ok({});
}

QCoro::Task<SspanelResult<SspanelBuyResult>> SSPanelMetronShopApi::buyShop(qint64 shopId,
                                                                           std::optional<QString> coupon) {
    try {
        // Built by hand and not with form(), because the coupon key is left out altogether when
        // there is no coupon.
        Json fields = Json::object();
        fields["shop"] = QString::number(shopId).toStdString();
        if (coupon)
            fields["coupon"] = coupon->toStdString();
        fields["autorenew"] = "0";
        const HttpResponse reply = co_await post(QStringLiteral("/user/buy"), fields);
        SspanelResult<SspanelBuyResult> result = parseResponse<SspanelBuyResult>(
            reply, [](const Json* p) { return SspanelBuyResult::fromJson(*p); });
        // parseResponse() can set a message of its own next to the one inside the parsed result.
        // SspanelBuyResult::fromJson() cleans only the inner one, so the outer one gets the same
        // treatment here.
        if (result.message)
            result.message = plainRefusal(*result.message);
        co_return result;
    } catch (const std::exception& e) {
        appLog(kShop + QStringLiteral("Buy shop error: ") + errorText(e));
    }
    co_return SspanelResult<SspanelBuyResult>::failure(purchaseFailedText());
}

QCoro::Task<SspanelResult<SspanelBuyResult>> SSPanelMetronShopApi::buyTrafficPackage(qint64 shopId) {
    try {
        const Json fields = form({{"shop", QString::number(shopId)}});
        const HttpResponse reply = co_await post(QStringLiteral("/user/buy_traffic_package"), fields);
        co_return parseResponse<SspanelBuyResult>(
            reply, [](const Json* p) { return SspanelBuyResult::fromJson(*p); });
    } catch (const std::exception& e) {
        appLog(kShop + QStringLiteral("Buy traffic package error: ") + errorText(e));
    }
    co_return SspanelResult<SspanelBuyResult>::failure(
        operationFailedText(currentMessages().opBuyTrafficPack()));
}

QCoro::Task<SspanelResult<SspanelPurchaseResult>>
SSPanelMetronShopApi::purchaseWithPayment(QString paymentType, qint64 shopId, double price,
                                          std::optional<QString> coupon) {
    try {
        // The 'f' format with two digits never gives an exponent: 12.5 is sent as "12.50". Unlike
        // in buyShop(), the coupon field is always sent, as an empty text when there is none.
        const Json fields = form({{"price", QString::number(price, 'f', 2)},
                                  {"type", paymentType},
                                  {"client", QStringLiteral("app")},
                                  {"shopid", QString::number(shopId)},
                                  {"shopauto", QStringLiteral("0")},
                                  {"shopcoupon", coupon.value_or(QString())}});
        const HttpResponse reply = co_await post(QStringLiteral("/user/payment/purchase"), fields);
        co_return parseResponse<SspanelPurchaseResult>(
            reply, [](const Json* p) { return SspanelPurchaseResult::fromJson(*p); });
    } catch (const std::exception& e) {
        appLog(kShop + QStringLiteral("Purchase with payment error: ") + errorText(e));
    }
    co_return SspanelResult<SspanelPurchaseResult>::failure(purchaseFailedText());
}

QCoro::Task<SspanelResult<SspanelCouponResult>> SSPanelMetronShopApi::checkCoupon(QString coupon,
                                                                                  qint64 shopId) {
    try {
        const Json fields = form({{"coupon", coupon}, {"shop", QString::number(shopId)}});
        const HttpResponse reply = co_await post(QStringLiteral("/user/coupon_check"), fields);
        co_return parseResponse<SspanelCouponResult>(
            reply, [](const Json* p) { return SspanelCouponResult::fromJson(*p); });
    } catch (const std::exception& e) {
        appLog(kShop + QStringLiteral("Check coupon error: ") + errorText(e));
    }
    co_return SspanelResult<SspanelCouponResult>::failure(
        operationFailedText(currentMessages().opVerifyCoupon()));
}

// R supplies the row reader, and countLine needs a %1 for the row count. The texts are taken by
// value because callers pass temporaries and return the task without awaiting it; references would
// dangle once the request is suspended.
template <typename R>
QCoro::Task<SspanelResult<QList<R>>> SSPanelMetronShopApi::readTable(QString path, QString countLine,
                                                                     QString errorLine, QString failText) {
    using Result = SspanelResult<QList<R>>;
    try {
        const HttpHeaders ajax{{QStringLiteral("X-Requested-With"), QStringLiteral("XMLHttpRequest")}};
        // The "?" is added here, so path must come without a query of its own.
        const QString target = path + QLatin1Char('?') + kTableQuery;
        const HttpResponse reply = co_await get(target, ajax);
        bool hadData = false;
        // hadData tells an empty table from a reply without a data list. Both can be a success
        // with no rows, and only the log line differs.
        Result result = readTableReply<R>(reply, currentMessages().serverSentWebPage(), &hadData);
        if (result.success)
            appLog(kShop + (hadData ? countLine.arg(result.data->size())
                                    : QStringLiteral("No data field in response")));
        co_return result;
    } catch (const std::exception& e) {
        appLog(kShop + errorLine + errorText(e));
    }
    co_return Result::failure(failText);
}

QCoro::Task<SspanelResult<QList<SspanelPayRecord>>> SSPanelMetronShopApi::getPayRecords() {
    // Passes on the task of readTable() without being a coroutine itself; exceptions during the
    // request are already handled there.
    return readTable<SspanelPayRecord>(
        QStringLiteral("/user/ajax_data/table/paylist"), QStringLiteral("成功解析 %1 条支付记录"),
        QStringLiteral("Get pay records error: "), operationFailedText(currentMessages().opPaymentRecords()));
}

QCoro::Task<SspanelResult<QList<SspanelBoughtRecord>>> SSPanelMetronShopApi::getBoughtRecords() {
    return readTable<SspanelBoughtRecord>(QStringLiteral("/user/ajax_data/table/shop"),
                                          QStringLiteral("成功解析 %1 条套餐记录"),
                                          QStringLiteral("Get bought records error: "),
                                          operationFailedText(currentMessages().opPurchaseRecords()));
}

QCoro::Task<SspanelResult<QList<SspanelChargeLog>>> SSPanelMetronShopApi::getChargeLogs() {
    try {
        // This route is a form post and nests its rows as a "data" list inside "codes", so it goes
        // through parseResponse() and not through readTable().
        const Json fields = form({{"current", QStringLiteral("1")}});
        const HttpResponse reply = co_await post(QStringLiteral("/getChargeLog"), fields);
        co_return parseResponse<QList<SspanelChargeLog>>(
            reply,
            [](const Json* codes) {
                QList<SspanelChargeLog> logs;
                if (!codes || !codes->is_object())
                    return logs;
                const Json* rows = jsonread::member(*codes, "data");
                if (!rows)
                    return logs;
                // A missing list means no records, but a "data" of another type is an error that
                // fails the whole call.
                if (!rows->is_array())
                    throw JsonFormatError("\"data\" is not a list");
                for (const Json& row : *rows)
                    logs.append(SspanelChargeLog::fromJson(row));
                return logs;
            },
            QStringLiteral("codes"));
    } catch (const std::exception& e) {
        appLog(kShop + QStringLiteral("Get charge logs error: ") + errorText(e));
    }
    co_return SspanelResult<QList<SspanelChargeLog>>::failure(
        operationFailedText(currentMessages().opDepositRecords()));
}
