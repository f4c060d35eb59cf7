/*
 * Parses the input once as JSON and hands the result to a long row of readers, so a single input
 * exercises them all. One input gives them up to six values: the document, its payload and four
 * list entries. Input that isn't JSON ends the run early.
 */
#include "FuzzSupport.h"

#include "base/Json.h"
#include "models/AccountRecords.h"
#include "models/CommerceRecords.h"
#include "models/PanelRecords.h"
#include "models/StatRecords.h"
#include "models/SubscribeInfo.h"
#include "models/SupportRecords.h"
#include "panel/NoticeApi.h"

namespace {
// Every record a token-style panel's reply is read into, and the shared lenient readers.
void readRecords(const Json& v) {
    using fuzz::attempt;
    // Each reader has its own attempt, so one that raises doesn't keep the later ones from seeing
    // the value.
    attempt([&] { (void)User::fromJson(v); });
    attempt([&] { (void)Plan::fromJson(v); });
    attempt([&] { (void)Notice::fromJson(v); });
    attempt([&] { (void)Notice::fromTokenJson(v); });
    attempt([&] { (void)Order::fromJson(v); });
    attempt([&] { (void)OrderDetail::fromJson(v); });
    attempt([&] { (void)PaymentMethod::fromJson(v); });
    attempt([&] { (void)CheckoutResult::fromJson(v); });
    attempt([&] { (void)Coupon::fromJson(v); });
    attempt([&] { (void)CouponCheckResult::fromJson(v); });
    attempt([&] { (void)AuthToken::fromJson(v); });
    attempt([&] { (void)UserCommConfig::fromJson(v); });
    attempt([&] { (void)TrafficStat::fromJson(v); });
    attempt([&] { (void)SubscribeInfo::fromJson(v); });
    attempt([&] { (void)Ticket::fromTokenJson(v); });
    attempt([&] { (void)TicketMessage::fromTokenJson(v); });
    attempt([&] { (void)TicketDetail::fromTokenJson(v); });
    attempt([&] { (void)InviteCode::fromTokenJson(v); });
    attempt([&] { (void)InviteStat::fromTokenJson(v); });
    attempt([&] { (void)InviteInfo::fromTokenJson(v); });
    attempt([&] { (void)NoticeApi::parseNoticePage(v, 1, {}); });
    // Unlike the call above, this one starts from a list that already holds a notice.
    attempt([&] { (void)NoticeApi::parseNoticePage(v, 2, {Notice{}}, 7); });
    attempt([&] { (void)NoticeApi::parseSspanelNotice(v); });
    attempt([&] { (void)readFlexibleBool(&v); });
    attempt([&] { (void)readFlexibleDouble(&v); });
    attempt([&] { (void)readTextList(&v); });
    attempt([&] { (void)readWithdrawLimitCents(v); });
    attempt([&] { (void)numberOrNumericText(v); });
    attempt([&] { (void)toEpochSeconds(v); });
}
} // namespace

// A token-style (v2board, Xboard) reply: the records over the whole document, its "data" and the
// first entries of a list.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet();
    const std::optional<Json> doc = json::parse(fuzz::bytes(data, size));
    if (!doc)
        return 0;
    readRecords(*doc);
    // Both branches point into doc, so nothing is copied and doc must stay alive until the end.
    const Json* payload = doc->is_object() && doc->contains("data") ? &doc->at("data") : &*doc;
    // Without a "data" key the payload is the document itself, which has just been read.
    if (payload != &*doc)
        readRecords(*payload);
    // For {"data": [a, b, c, d, e]} this reads a to d; a payload that is an object or a plain
    // value adds nothing here.
    fuzz::eachOfFirst(*payload, readRecords);
    return 0;
}
