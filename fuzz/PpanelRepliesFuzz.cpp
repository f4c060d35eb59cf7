/*
 * Feeds one fuzzer input, taken as the body of an HTTP reply, to the parsers of PPanel replies.
 * The entry point runs the subscription-list path on the raw body first, then parses the body as
 * JSON and hands the document, its "data" and the entries of its list to readData in turn. Results
 * are thrown away, so a run checks that the readers survive the input, not that their values are
 * right. The site settings are static and shared by all inputs of the process.
 */
#include "FuzzSupport.h"

#include "base/Json.h"
#include "models/CommerceRecords.h"
#include "net/NetworkService.h"
#include "panel/ppanel/PpanelBaseApi.h"
#include "panel/ppanel/PpanelNoticeApi.h"
#include "panel/ppanel/PpanelPlanApi.h"
#include "panel/ppanel/PpanelSiteConfig.h"
#include "panel/ppanel/PpanelSubscriptionState.h"
#include "panel/ppanel/PpanelSupportApi.h"
#include "panel/ppanel/PpanelUserApi.h"
#include "session/TokenService.h"

namespace {
constexpr qint64 kNow = 1767225600; // a fixed "now", so a run repeats

// The site settings the readers are handed, as start-up hands the app's.
PpanelSiteConfig& siteSettings() {
    // Built on the first call and kept for the whole process. The site takes the addresses of the
    // other two, so they are declared before it and, as statics die in reverse order, also outlive
    // it.
    static NetworkService network;
    static TokenService tokens;
    static PpanelSiteConfig site(&network, &tokens);
    return site;
}

// Every reader of a PPanel reply's "data".
void readData(const Json& v) {
    using fuzz::attempt;
    attempt([&] { (void)PpanelUserApi::parseUser(v); });
    attempt([&] { (void)PpanelUserApi::parseSubscribePlan(v); });
    attempt([&] { (void)PpanelUserApi::parseSubscribeInfo(v, siteSettings()); });
    attempt([&] {
        // The merge gets the normalised entry, not v itself, laid over a default User.
        const Json entry = PpanelUserApi::normaliseTimestamps(v);
        (void)PpanelUserApi::mergeSubscriptionUsage(User{}, entry);
    });
    attempt([&] { (void)PpanelUserApi::pickBestSubscription(v, kNow); });
    attempt([&] { (void)PpanelUserApi::parseAuthToken(v); });
    attempt([&] { (void)PpanelUserApi::parseSendCodeReply(v); });
    attempt([&] { (void)PpanelPlanApi::parsePlan(v); });
    attempt([&] { (void)PpanelPlanApi::quantityPrices(1990, v); });
    attempt([&] { (void)PpanelPlanApi::describePlan(v); });
    attempt([&] { (void)PpanelPlanApi::orderFromJson(v); });
    attempt([&] { (void)PpanelPlanApi::orderDetailFromJson(v); });
    attempt([&] { (void)PpanelPlanApi::orderPlanName(v); });
    attempt([&] { (void)PpanelNoticeApi::parseNotice(v); });
    attempt([&] { (void)PpanelNoticeApi::parsePage(v); });
    attempt([&] { (void)PpanelNoticeApi::readFlag(v, "show", false); });
    attempt([&] { (void)PpanelTicketApi::parseTicket(v); });
    attempt([&] { (void)PpanelTicketApi::parseFollow(v); });
    attempt([&] { (void)PaymentMethod::fromPpanelJson(v); });
    attempt([&] { (void)CheckoutResult::fromPpanelJson(v); });
    attempt([&] { (void)isPpanelSessionEndCode(v); });
}
} // namespace

// A PPanel reply: the envelope {"code", "msg", "data"}, the subscription list as the client reads
// it from the body, then every reader over "data", its list entries and the document itself.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet();
    HttpResponse reply;
    reply.body = fuzz::bytes(data, size);
    // Declared outside the lambdas so that the second attempt can use what the first assigned.
    // With nothing assigned it stays empty, and bestIndex meets an empty list.
    QList<Json> entries;
    fuzz::attempt([&] { entries = PpanelUserApi::subscriptionEntries(reply); });
    fuzz::attempt([&] { (void)PpanelSubscriptionState::bestIndex(entries, kNow); });
    const std::optional<Json> doc = json::parse(reply.body);
    if (!doc)
        return 0;
    readData(*doc);
    // at("data") below runs outside any attempt, so the key has to be known to exist first.
    if (!doc->is_object() || !doc->contains("data"))
        return 0;
    const Json& payload = doc->at("data");
    readData(payload);
    // The entries sit either directly in "data" or under its "list": {"data":[a,b]} and
    // {"data":{"list":[a,b]}} both lead to a and b. The pointer is re-aimed without copying, and
    // both targets live inside doc.
    const Json* list = &payload;
    if (payload.is_object() && payload.contains("list"))
        list = &payload.at("list");
    fuzz::eachOfFirst(*list, readData);
    return 0;
}
