/*
 * Reads users, plans and notices from JSON, writes them back in the same key names, and derives
 * from them what the screens show: remaining traffic, expiry, status messages, prices and labels.
 * The fromJson readers turn absent members into empty optionals or defaults, and the User and Plan
 * methods compute their answers from those fields on each call, without caching. Amounts stay
 * integer cents until a text is built. The currency sign comes from three replaceable functions
 * held for the whole process; currencySymbol asks them anew each time, so a text built before a
 * source was installed keeps the sign it got then.
 */
#include "models/AccountRecords.h"

#include "base/Clock.h"
#include "base/FormatBytes.h"
#include "base/JsonRead.h"
#include "l10n/Localizations.h"

#include <cmath>

using namespace jsonread;

namespace {

// The holder is a local static, so it is constructed on first use and can be set or read during
// start-up whatever the order in which other statics are initialised. Returning a reference lets
// the setter replace the function in place. The two holders below work the same way.
std::function<QString()>& symbolSource() {
    static std::function<QString()> source;
    return source;
}

std::function<QString()>& commonSymbolSource() {
    static std::function<QString()> source;
    return source;
}

std::function<bool()>& ppanelCheck() {
    static std::function<bool()> check;
    return check;
}

QString nullableText(const std::optional<qint64>& v) {
    return v ? QString::number(*v) : QStringLiteral("null");
}

// An absent value is written as an explicit null, so the key is present in the output either way.
Json optJson(const std::optional<qint64>& v) {
    return v ? Json(*v) : Json(nullptr);
}
Json optJson(const std::optional<QString>& v) {
    return v ? Json(v->toStdString()) : Json(nullptr);
}

// Absent, zero and negative counters all become 0, so a negative figure in one direction cannot
// reduce the traffic counted in the other.
qint64 nonNegative(const std::optional<qint64>& v) {
    return v && *v > 0 ? *v : 0;
}

// Amount in cents from a direct key, else from the "prices" map in currency units.
std::optional<qint64> readPrice(const Json& obj, const char* directKey, const char* pricesKey) {
    const auto direct = obj.find(directKey);
    // The direct key is already in cents and wins when it holds a number, even 0. A null, a text
    // or another kind there is passed over, and the "prices" map gets its turn.
    if (direct != obj.end()) {
        if (direct->is_number_integer())
            return direct->get<qint64>();
        if (direct->is_number_float())
            return qint64(std::llround(direct->get<double>()));
    }
    const auto prices = obj.find("prices");
    if (prices == obj.end() || !prices->is_object())
        return std::nullopt;
    const auto entry = prices->find(pricesKey);
    if (entry == prices->end())
        return std::nullopt;
    // Map entries are currency units, so 10 becomes 1000 cents.
    if (entry->is_number_integer())
        return entry->get<qint64>() * 100;
    // Rounding matters here: 19.99 * 100.0 is slightly below 1999 in binary floating point, and a
    // plain cast would give 1998.
    if (entry->is_number_float())
        return qint64(std::llround(entry->get<double>() * 100.0));
    if (entry->is_string()) {
        bool ok = false;
        const double units = QString::fromStdString(entry->get<std::string>()).trimmed().toDouble(&ok);
        if (ok && std::isfinite(units))
            return qint64(std::llround(units * 100.0));
    }
    return std::nullopt;
}

} // namespace

QString toString(SubscriptionStatus status) {
    switch (status) {
    case SubscriptionStatus::none:
        return QStringLiteral("SubscriptionStatus.none");
    case SubscriptionStatus::valid:
        return QStringLiteral("SubscriptionStatus.valid");
    case SubscriptionStatus::expired:
        return QStringLiteral("SubscriptionStatus.expired");
    case SubscriptionStatus::trafficExhausted:
        return QStringLiteral("SubscriptionStatus.trafficExhausted");
    }
    // Reached just for a value outside the enumerators. With no default case, a compiler can warn
    // when a new status is added but not named here.
    return {};
}

std::optional<qint64> toEpochSeconds(const Json& value) {
    if (value.is_number_integer()) {
        const qint64 v = value.get<qint64>();
        // The limit itself still counts as seconds. For example, 1700000000000 is taken as
        // milliseconds and gives 1700000000, while 1700000000 is returned unchanged.
        return v > 1'000'000'000'000LL ? v / 1000 : v;
    }
    if (value.is_number_float()) {
        const double v = value.get<double>();
        // Past the range of qint64 the conversion is undefined; no time is that far out.
        if (!std::isfinite(v) || std::fabs(v) >= 9.2e18)
            return std::nullopt;
        // The fraction is cut off before the division, so 1700000000999.5 becomes 1700000000999
        // and then 1700000000.
        const qint64 whole = qint64(std::trunc(v));
        return v > 1e12 ? whole / 1000 : whole;
    }
    return std::nullopt;
}

QString currencySymbol() {
    const auto& source = symbolSource();
    const auto& isPpanel = ppanelCheck();
    // Without an installed check the panel counts as not PPanel, and the common configuration's
    // symbol is used.
    const bool ppanel = isPpanel && isPpanel();
    if (source && ppanel) {
        const QString symbol = source();
        if (!symbol.isEmpty())
            return symbol;
    }
    // A PPanel panel whose own symbol is missing or empty skips this branch and goes straight to
    // the default sign; the common symbol is not a fallback for it. Trimming makes a symbol of
    // blanks count as unset.
    if (const auto& common = commonSymbolSource(); common && !ppanel) {
        const QString symbol = common().trimmed();
        if (!symbol.isEmpty())
            return symbol;
    }
    return QStringLiteral("¥");
}

void setCommonCurrencySymbolSource(std::function<QString()> source) {
    commonSymbolSource() = std::move(source);
}

void setPanelCurrencySymbolSource(std::function<QString()> source) {
    symbolSource() = std::move(source);
}

void setPpanelCheck(std::function<bool()> isPpanel) {
    ppanelCheck() = std::move(isPpanel);
}

// ---- User ----

User User::fromJson(const Json& obj) {
    // The notify flags and giftAmount are not read here and keep their defaults. Since operator==
    // compares them too, a user that carries other values there does not equal its copy after a
    // trip through toJson and fromJson.
    User user;
    user.id = optInt(obj, "id");
    user.email = text(obj, "email");
    user.uuid = jsonread::optText(obj, "uuid");
    user.transferEnable = optInt(obj, "transfer_enable").value_or(0);
    user.u = optInt(obj, "u");
    user.d = optInt(obj, "d");
    user.planId = optInt(obj, "plan_id");
    user.expiredAt = optInt(obj, "expired_at");
    user.token = jsonread::optText(obj, "token");
    user.subscribeUrl = jsonread::optText(obj, "subscribe_url");
    user.balance = optInt(obj, "balance");
    user.commissionBalance = optInt(obj, "commission_balance");
    user.discount = optInt(obj, "discount");
    user.inviteCode = jsonread::optText(obj, "invite_code");
    user.lastLoginAt = optInt(obj, "last_login_at");
    user.createdAt = optInt(obj, "created_at");
    user.banned = trueOrOne(obj, "banned");
    user.isAdmin = trueOrOne(obj, "is_admin");
    user.isStaff = trueOrOne(obj, "is_staff");
    user.username = jsonread::optText(obj, "username");
    user.avatar = jsonread::optText(obj, "avatar");
    // "avatar_url" is consulted when "avatar" yields nothing. toJson writes the result under
    // "avatar", so the fallback is not needed when reading that form back.
    if (!user.avatar)
        user.avatar = jsonread::optText(obj, "avatar_url");
    user.telegramId = optInt(obj, "telegram_id");
    user.remindExpire = trueOrOne(obj, "remind_expire");
    user.remindTraffic = trueOrOne(obj, "remind_traffic");
    user.autoRenewal = trueOrOne(obj, "auto_renewal");
    return user;
}

Json User::toJson() const {
    Json j = Json::object();
    j["id"] = optJson(id);
    j["email"] = email.toStdString();
    j["uuid"] = optJson(uuid);
    j["transfer_enable"] = transferEnable;
    j["u"] = optJson(u);
    j["d"] = optJson(d);
    j["plan_id"] = optJson(planId);
    j["expired_at"] = optJson(expiredAt);
    j["token"] = optJson(token);
    j["subscribe_url"] = optJson(subscribeUrl);
    j["balance"] = optJson(balance);
    j["commission_balance"] = optJson(commissionBalance);
    j["discount"] = optJson(discount);
    j["invite_code"] = optJson(inviteCode);
    j["last_login_at"] = optJson(lastLoginAt);
    j["created_at"] = optJson(createdAt);
    j["banned"] = banned;
    j["is_admin"] = isAdmin;
    j["is_staff"] = isStaff;
    j["username"] = optJson(username);
    j["avatar"] = optJson(avatar);
    j["telegram_id"] = optJson(telegramId);
    j["remind_expire"] = remindExpire;
    j["remind_traffic"] = remindTraffic;
    j["auto_renewal"] = autoRenewal;
    return j;
}

qint64 User::usedTraffic() const {
    return nonNegative(u) + nonNegative(d);
}

qint64 User::remainingTraffic() const {
    // Use beyond the allowance gives 0, not a negative rest: 100 allowed and 150 used leave 0. An
    // unlimited account also gets 0 here, so test hasTrafficLeft, not this figure, to decide
    // whether traffic is left.
    return std::max<qint64>(0, transferEnable - usedTraffic());
}

bool User::hasTrafficLeft() const {
    // The limit is tested first because an allowance of 0 or less means unlimited, where
    // remainingTraffic is 0 as well.
    return !(transferEnable > 0 && remainingTraffic() < 1);
}

bool User::isExpired() const {
    if (!expiredAt || *expiredAt == 0)
        return false;
    // The clock counts milliseconds and expiredAt seconds, hence the factor. The comparison is
    // strict: with expiredAt 1700000000 the plan is still valid at exactly 1700000000000 ms and
    // expired one millisecond later.
    return Clock::instance()->nowMs() > *expiredAt * 1000;
}

bool User::hasActivePlan() const {
    // A plan id of 0 means no plan, the same as an absent one.
    return planId && *planId != 0 && !isExpired();
}

bool User::canUseService() const {
    return hasActivePlan() && hasTrafficLeft();
}

std::optional<QString> User::subscriptionStatusMessage() const {
    // The order sets which message wins when several apply: no plan, then expiry, then used-up
    // traffic. None is returned exactly when canUseService is true, so a change to the conditions
    // there has to be matched here.
    if (!planId || *planId == 0)
        return currentMessages().noPlanBuyFirst();
    if (isExpired())
        return currentMessages().planExpiredRenew();
    if (hasTrafficLeft())
        return std::nullopt;
    return currentMessages().trafficUsedUpRenew();
}

QString User::balanceText() const {
    if (!balance)
        return currencySymbol() + QStringLiteral("0");
    const qint64 cents = *balance;
    // Whole amounts drop the decimals: 1200 cents show as "12" after the sign and 1250 as "12.50".
    // A negative balance has its minus after the currency sign.
    if (cents % 100 == 0)
        return currencySymbol() + QString::number(cents / 100);
    return currencySymbol() + QString::number(double(cents) / 100.0, 'f', 2);
}

std::optional<QDateTime> User::expiryDate() const {
    // Absent and 0 mean no expiry, the same rule as in isExpired, so a user without a date is not
    // reported as expired either.
    if (!expiredAt || *expiredAt == 0)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(*expiredAt).toLocalTime();
}

double User::usedRatio() const {
    // Guards the division and shows an unlimited account as unused. Use above the allowance is
    // capped at 1.0 below.
    if (transferEnable < 1)
        return 0.0;
    return std::min(1.0, double(usedTraffic()) / double(transferEnable));
}

QString User::toString() const {
    // The four texts go into one arg call, which fills the places in a single pass; chained calls
    // would also replace a "%3" that happens to stand in the email.
    return QStringLiteral("User(id: %1, email: %2, planId: %3, usedTransfer: %4)")
        .arg(nullableText(id), email, nullableText(planId), formatBytes(usedTraffic()));
}

// ---- Plan ----

Plan Plan::fromJson(const Json& obj) {
    Plan plan;
    plan.id = integer(obj, "id");
    plan.groupId = lenientInt(obj, "group_id");
    plan.name = text(obj, "name");
    plan.content = jsonread::optText(obj, "content");
    // Each price is looked up under its cents key first and then under the period's name in
    // "prices". toJson writes the cents keys, so its output reads back without a second
    // conversion.
    plan.monthPrice = readPrice(obj, "month_price", "monthly");
    plan.quarterPrice = readPrice(obj, "quarter_price", "quarterly");
    plan.halfYearPrice = readPrice(obj, "half_year_price", "half_yearly");
    plan.yearPrice = readPrice(obj, "year_price", "yearly");
    plan.twoYearPrice = readPrice(obj, "two_year_price", "two_yearly");
    plan.threeYearPrice = readPrice(obj, "three_year_price", "three_yearly");
    plan.onetimePrice = readPrice(obj, "onetime_price", "onetime");
    plan.resetPrice = readPrice(obj, "reset_price", "reset_traffic");
    plan.transferEnable = lenientInt(obj, "transfer_enable").value_or(0);
    plan.speedLimit = lenientInt(obj, "speed_limit");
    plan.deviceLimit = lenientInt(obj, "device_limit");
    plan.resetTrafficMethod = lenientInt(obj, "reset_traffic_method");
    plan.sort = lenientInt(obj, "sort");
    const auto show = obj.find("show");
    // A plan is hidden just by an explicit false or a number equal to 0. A missing key, null or a
    // text leaves it shown.
    plan.show = !(show != obj.end() && ((show->is_boolean() && !show->get<bool>()) ||
                                        (show->is_number() && show->get<double>() == 0)));
    return plan;
}

Json Plan::toJson() const {
    Json j = Json::object();
    j["id"] = id;
    j["group_id"] = optJson(groupId);
    j["name"] = name.toStdString();
    j["content"] = optJson(content);
    j["month_price"] = optJson(monthPrice);
    j["quarter_price"] = optJson(quarterPrice);
    j["half_year_price"] = optJson(halfYearPrice);
    j["year_price"] = optJson(yearPrice);
    j["two_year_price"] = optJson(twoYearPrice);
    j["three_year_price"] = optJson(threeYearPrice);
    j["onetime_price"] = optJson(onetimePrice);
    j["reset_price"] = optJson(resetPrice);
    j["transfer_enable"] = transferEnable;
    j["speed_limit"] = optJson(speedLimit);
    j["device_limit"] = optJson(deviceLimit);
    j["reset_traffic_method"] = optJson(resetTrafficMethod);
    j["sort"] = optJson(sort);
    j["show"] = show;
    return j;
}

std::optional<qint64> Plan::lowestPrice() const {
    // With month 1000, year 0 and one-time 800, the year is skipped and 800 is the result. If no
    // period has a positive price, the result stays empty.
    std::optional<qint64> lowest;
    for (const auto& price :
         {monthPrice, quarterPrice, halfYearPrice, yearPrice, twoYearPrice, threeYearPrice, onetimePrice}) {
        // A price of 0 or less marks a period the plan does not sell.
        if (price && *price > 0 && (!lowest || *price < *lowest))
            lowest = price;
    }
    return lowest;
}

QString Plan::transferLabel() const {
    // The allowance is in GB here, unlike the bytes in User: 1023 gives "1023 GB" and 1536 gives
    // "1.5 TB".
    if (transferEnable >= 1024)
        return QString::number(double(transferEnable) / 1024.0, 'f', 1) + QStringLiteral(" TB");
    return QString::number(transferEnable) + QStringLiteral(" GB");
}

QString Plan::toString() const {
    return QStringLiteral("Plan(id: %1, name: %2, lowestPrice: %3, transfer: %4)")
        .arg(QString::number(id), name, nullableText(lowestPrice()), transferLabel());
}

// ---- Notice ----

Json Notice::toJson() const {
    Json j = Json::object();
    j["id"] = id;
    j["title"] = title.toStdString();
    j["content"] = content.toStdString();
    j["img_url"] = optJson(imgUrl);
    // Starting from an explicit array makes a notice without tags store [] and not null.
    Json tagList = Json::array();
    for (const auto& tag : tags)
        tagList.push_back(tag.toStdString());
    j["tags"] = tagList;
    j["show"] = show;
    j["sort"] = optJson(sort);
    j["created_at"] = createdAt;
    j["updated_at"] = updatedAt;
    return j;
}

Notice Notice::fromJson(const Json& obj) {
    Notice notice;
    notice.id = integer(obj, "id");
    notice.title = jsonread::optText(obj, "title").value_or(QString());
    notice.content = jsonread::optText(obj, "content").value_or(QString());
    notice.imgUrl = jsonread::optText(obj, "img_url");
    if (const Json* tags = member(obj, "tags")) {
        // Tags are strict: another kind in place of the list, or one entry that is no text, fails
        // the whole notice instead of dropping the entry.
        if (!tags->is_array())
            throw JsonFormatError("\"tags\" is not a list");
        for (const auto& tag : *tags) {
            if (!tag.is_string())
                throw JsonFormatError("a tag is not a text");
            notice.tags.append(QString::fromStdString(tag.get<std::string>()));
        }
    }
    if (const Json* show = member(obj, "show"))
        notice.show = show->is_boolean() ? show->get<bool>() : true;
    notice.sort = optInt(obj, "sort");
    notice.createdAt = optInt(obj, "created_at").value_or(0);
    notice.updatedAt = optInt(obj, "updated_at").value_or(0);
    return notice;
}

QString Notice::toString() const {
    // The title is filled in last, so a "%" sequence inside it is not taken for another place to
    // fill.
    return QStringLiteral("Notice(id: %1, title: %2)").arg(id).arg(title);
}
