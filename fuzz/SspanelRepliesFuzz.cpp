/*
 * Feeds one fuzzer input to the SSPanel-Metron reply checks and JSON readers. The input serves as
 * body and as cookie header for the page checks, which run even when the body is not JSON. A body
 * that parses then goes to readPayload as a whole and, if it is an object, once more through
 * selected members and their entries. Results are discarded, so only surviving the input counts.
 */
#include "FuzzSupport.h"

#include "base/Json.h"
#include "panel/sspanel/SSPanelMetronBaseApi.h"
#include "panel/sspanel/SSPanelMetronShopApi.h"
#include "panel/sspanel/SSPanelMetronTicketApi.h"
#include "panel/sspanel/SSPanelMetronUserApi.h"

namespace {
// Every reader of an SSPanel-Metron JSON reply.
void readPayload(const Json& v) {
    using fuzz::attempt;
    // Chained so that toUser also meets whatever partly filled record fromJson makes of odd input.
    attempt([&] { (void)SSPanelMetronUserApi::toUser(SspanelUserInfo::fromJson(&v)); });
    attempt([&] { (void)SspanelInviteInfo::fromJson(&v); });
    attempt([&] { (void)SspanelTrafficLog::fromJson(v); });
    attempt([&] { (void)SSPanelMetronUserApi::subscribeLinks(v); });
    attempt([&] { (void)TicketView::fromSspanel(SspanelTicket::fromJson(v), QStringLiteral("mia")); });
    attempt([&] { (void)SspanelTicketComment::fromJson(v); });
    attempt([&] { (void)SspanelTicketDetail::fromJson(v); });
    attempt([&] { (void)SSPanelMetronShopApi::offersFromShops({SspanelShop::fromJson(v)}); });
    attempt([&] { (void)SspanelBuyResult::fromJson(v); });
    attempt([&] { (void)SspanelPurchaseResult::fromJson(v); });
    attempt([&] { (void)SspanelCouponResult::fromJson(v); });
    attempt([&] { (void)SspanelPayRecord::fromJson(v); });
    attempt([&] { (void)SspanelChargeLog::fromJson(v); });
    attempt([&] { (void)SspanelBoughtRecord::fromJson(v); });
}
} // namespace

// An SSPanel-Metron reply: the page checks the client makes of every reply (login redirect,
// challenge page, session loss, cookies), then the readers over the document, its "data" and
// "info", and the first rows of a table.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet();
    HttpResponse reply;
    reply.body = fuzz::bytes(data, size);
    // The content type is fixed, so the checks see a reply that declares itself HTML whatever its
    // body holds.
    reply.headers.insert(QStringLiteral("content-type"), QStringLiteral("text/html; charset=utf-8"));
    // The first 200 bytes of the body, or all of a shorter one, double as the cookie header, so
    // extractCookies gets fuzzed text too. Latin-1 turns each byte into one character, so no byte
    // is rejected.
    reply.headers.insert(QStringLiteral("set-cookie"), QString::fromLatin1(reply.body.left(200)));
    (void)SSPanelMetronBaseApi::isLoginRedirect(reply);
    (void)SSPanelMetronBaseApi::isBareSessionLoss(reply);
    (void)SSPanelMetronBaseApi::isCloudflareChallenge(reply);
    (void)SSPanelMetronBaseApi::isHtmlPage(reply.text());
    (void)SSPanelMetronBaseApi::extractCookies(reply);
    const std::optional<Json> doc = json::parse(reply.body);
    if (!doc)
        return 0;
    readPayload(*doc);
    if (!doc->is_object())
        return 0;
    // For {"ret":1,"data":[x]} the readers get the document, then [x], x and 1, in the order of
    // this key list and not of the document. An absent key is skipped before its iterator is
    // dereferenced.
    for (const char* key : {"data", "info", "ret"}) {
        const auto it = doc->find(key);
        if (it == doc->end())
            continue;
        readPayload(*it);
        fuzz::eachOfFirst(*it, readPayload);
    }
    return 0;
}
