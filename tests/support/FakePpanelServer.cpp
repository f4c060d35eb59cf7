/*
 * Answers a client's HTTP requests the way a PPanel backend would, from accounts, tickets and
 * catalogue data held in memory. Each request enters handle(), which tries scripted replies first,
 * then the subscription download, and last parses the JSON body and passes the "/v1" paths to
 * route(). There the guest routes come before the session check, and signed-in requests go through
 * shopRoute() before the remaining user, ticket and announcement routes. Tests and routes work on
 * the same state, so a change a test makes shows in the next reply. Ids, tokens and times derive
 * from a counter, hashes and nowMs instead of a clock or random source, so the same sequence of
 * calls gives the same values.
 */
#include "FakePpanelServer.h"

#include <algorithm>

#include <QCryptographicHash>

namespace {

using Doc = FakePpanelServer::Doc;

// The LL suffix makes the products 64-bit: 100 * kGiB is 107,374,182,400, far beyond an int. The
// same goes for kDayMs, where 90 days are 7,776,000,000 ms.
constexpr qint64 kGiB = 1024LL * 1024 * 1024;
constexpr qint64 kDayMs = 24LL * 3600 * 1000;

std::string s(const QString& text) {
    return text.toStdString();
}

// A missing key and a value that is not a string both come back as an empty QString, so callers
// need one emptiness check and a number sent as "password" counts as no password.
QString text(const Doc& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

// The digest has 64 hex digits, so a length above 64 still yields 64. Equal seeds give equal
// results, and callers must put something distinct, such as an id, into the seed when values have
// to differ.
QString hexOf(const QString& seed, int length) {
    return QString::fromLatin1(QCryptographicHash::hash(seed.toUtf8(), QCryptographicHash::Sha256).toHex())
        .left(length);
}

// With the default null, envelope() leaves the "data" member out altogether.
TestResponse ok(const Doc& data = nullptr) {
    return FakePpanelServer::envelope(200, "success", data);
}
TestResponse fail(int code, const char* msg) {
    return FakePpanelServer::envelope(code, msg);
}

// Plan 1 must stay in the list for new subscriptions to show a plan, because Subscription::planId
// defaults to 1. Its tier states the percentage paid from 3 months on: 3 * 1500 = 4500 becomes
// 4050. Plan 2 has no tiers and costs the full price at any quantity.
Doc defaultPlans() {
    return Doc::array({
        Doc{{"id", 1},
            {"name", "Standard"},
            {"description", "100 GB a month"},
            {"unit_price", 1500},
            {"unit_time", "Month"},
            {"discount", Doc::array({Doc{{"quantity", 3}, {"discount", 90}}})},
            {"traffic", 100 * kGiB},
            {"speed_limit", 0},
            {"device_limit", 3},
            {"show", true},
            {"sell", true}},
        Doc{{"id", 2},
            {"name", "Premium"},
            {"description", "1 TB a month"},
            {"unit_price", 4500},
            {"unit_time", "Month"},
            {"discount", Doc::array()},
            {"traffic", 1024 * kGiB},
            {"speed_limit", 0},
            {"device_limit", 10},
            {"show", true},
            {"sell", true}},
    });
}

// The server itself acts on two of these values, the "enable_verify" flag under "auth"/"email" and
// "subscribe_path". The others are only reported to the client, so turning on "stop_register", for
// example, does not make the register route refuse.
Doc defaultSiteConfig() {
    return Doc{
        {"site",
         {{"host", "panel.example.test"}, {"site_name", "Fake PPanel"}, {"site_desc", "a panel for tests"}}},
        {"verify",
         {{"enable_login_verify", false},
          {"enable_register_verify", false},
          {"enable_reset_password_verify", false}}},
        {"auth",
         {{"email",
           {{"enable", true},
            {"enable_verify", true},
            {"enable_domain_suffix", false},
            {"domain_suffix_list", ""}}},
          {"register", {{"stop_register", false}}}}},
        {"invite", {{"forced_invite", false}, {"referral_percentage", 20}}},
        {"currency", {{"currency_unit", "CNY"}, {"currency_symbol", "¥"}}},
        {"subscribe",
         {{"single_model", false},
          // The database seed's path (initialize/migrate/database/mysql/00002_init_basic_data.up.sql).
          {"subscribe_path", "/api/subscribe"},
          {"subscribe_domain", ""},
          {"pan_domain", false}}},
        {"verify_code", {{"verify_code_interval", 60}}},
    };
}

} // namespace

// The body uses the parameter `now`, which equals nowMs at this point. The dates below are fixed
// here, so a test that moves nowMs later does not shift the announcements with it.
FakePpanelServer::FakePpanelServer(qint64 now)
    : siteConfig(defaultSiteConfig()), plans(defaultPlans()), nowMs(now),
      m_server(std::make_unique<TestHttpServer>()) {
    // The handler keeps a pointer to this object, so the object has to stay at its address while
    // the server runs. It returns a value for every request, since handle() ends each path with a
    // response.
    m_server->setHandler([this](const RecordedRequest& request) { return std::optional(handle(request)); });
    // The list route pages through this array in its stored order and does not sort by date or by
    // "pinned", so the order here is the order a client receives.
    announcements = Doc::array({
        Doc{{"id", 1},
            {"title", "Welcome"},
            {"content", "Hello from the fake panel"},
            {"show", true},
            {"pinned", true},
            {"popup", false},
            {"created_at", now - 3 * kDayMs},
            {"updated_at", now - 3 * kDayMs}},
        Doc{{"id", 2},
            {"title", "Maintenance"},
            {"content", "Tonight"},
            {"show", true},
            {"pinned", false},
            {"popup", true},
            {"created_at", now - kDayMs},
            {"updated_at", now - kDayMs}},
    });
    nodes = Doc::array({
        Doc{{"id", 1},
            {"name", "Demo Tokyo"},
            {"server_addr", "127.0.0.1"},
            {"country", "JP"},
            {"ratio", 1.0}},
        Doc{{"id", 2},
            {"name", "Demo Singapore"},
            {"server_addr", "127.0.0.1"},
            {"country", "SG"},
            {"ratio", 1.5}},
    });
    // The names after "#" repeat those in `nodes`, percent-encoded. Nothing ties the two lists
    // together, so a test that renames or adds a node has to edit both.
    shareLinks = {
        QStringLiteral("ss://YWVzLTI1Ni1nY206ZGVtby1wYXNz@127.0.0.1:21001#Demo%20Tokyo"),
        QStringLiteral("ss://YWVzLTI1Ni1nY206ZGVtby1wYXNz@127.0.0.1:21002#Demo%20Singapore"),
    };
}

FakePpanelServer::~FakePpanelServer() = default;

bool FakePpanelServer::start() {
    return m_server->listen(1);
}

// Code and message are Doc values rather than an int and a string, so a scripted reply can carry
// them in any JSON type. Because null means "no data", this method cannot produce an explicit
// "data": null.
TestResponse FakePpanelServer::envelope(const Doc& code, const Doc& msg, const Doc& data) {
    Doc doc = {{"code", code}, {"msg", msg}};
    if (!data.is_null())
        doc["data"] = data;
    return TestResponse::json(QByteArray::fromStdString(doc.dump()));
}

// Does not look for an existing account with the same email. account() returns the first match, so
// a second one could not be reached by email; the register route checks before it calls this.
FakePpanelServer::Account& FakePpanelServer::addAccount(const QString& email, const QString& password) {
    Account a;
    // The counter is shared with subscriptions and sessions, so account ids are unique but not
    // consecutive. On a fresh server the first account gets 1, its subscription 100 + 2 = 102, and
    // its first session uses 3.
    a.id = m_nextId++;
    a.email = email;
    a.password = password;
    a.referCode = hexOf(QStringLiteral("ref:") + email, 8).toUpper();
    a.createdMs = nowMs - 90 * kDayMs;
    m_accounts.push_back(a);
    // The reference must point to the stored element, not to the local copy. m_accounts is a
    // deque, so it stays valid when further accounts are appended.
    Account& added = m_accounts.back();
    addSubscription(added, nowMs + 30 * kDayMs, 100 * kGiB, 10 * kGiB);
    return added;
}

FakePpanelServer::Subscription& FakePpanelServer::addSubscription(Account& account, qint64 expireMs,
                                                                  qint64 traffic, qint64 used) {
    Subscription sub;
    sub.id = 100 + qint64(m_nextId++);
    // The id is part of the seed, so two subscriptions of one account get different tokens, and
    // each can be downloaded by its own.
    sub.token = hexOf(QStringLiteral("sub:%1:%2").arg(account.email).arg(sub.id), 32);
    sub.expireMs = expireMs;
    sub.traffic = traffic;
    // A quarter counts as upload and the rest as download. Subtracting instead of taking three
    // quarters keeps the sum exact: used = 10 gives 2 and 8.
    sub.upload = used / 4;
    sub.download = used - used / 4;
    account.subscriptions.push_back(sub);
    return account.subscriptions.back();
}

// The comparison is exact, including case. The result is null for an unknown email, which the
// login and reset routes turn into 20001.
FakePpanelServer::Account* FakePpanelServer::account(const QString& email) {
    for (auto& a : m_accounts) {
        if (a.email == email)
            return &a;
    }
    return nullptr;
}

QString FakePpanelServer::issueSession(const QString& email) {
    Account* a = account(email);
    if (!a)
        return {};
    // The counter in the seed makes every session token new, and an account holds one token at a
    // time, so signing in again ends the earlier session.
    a->token = QStringLiteral("eyJ.") + hexOf(QStringLiteral("session:%1:%2").arg(email).arg(m_nextId++), 40);
    return a->token;
}

void FakePpanelServer::script(const QByteArray& method, const QString& path, const TestResponse& response,
                              int times) {
    // Entries are tried in the order they were added, so an older script for the same path hides a
    // newer one until it is used up. The path is compared with the full request path, including
    // "/v1". An empty method matches every method.
    m_scripts.append({method, path, response, times});
}

// The header value is compared whole, without stripping a scheme such as "Bearer", so the client
// has to send the bare token.
FakePpanelServer::Account* FakePpanelServer::byToken(const RecordedRequest& request) {
    const QString token = QString::fromUtf8(request.header("Authorization"));
    if (token.isEmpty())
        return nullptr;
    for (auto& a : m_accounts) {
        // An account that never signed in, or whose session was expired, has an empty token and
        // must match no request.
        if (!a.token.isEmpty() && a.token == token)
            return &a;
    }
    return nullptr;
}

// Returns a copy, or a null Doc for an unknown id. Callers have to test is_null() before they
// index into the result.
Doc FakePpanelServer::planById(qint64 id) const {
    for (const Doc& p : plans) {
        if (p.value("id", 0) == id)
            return p;
    }
    return nullptr;
}

// Only the members read from the account can be varied by a test; the others are constants. Money
// is in the same unit as order amounts, since the checkout subtracts those from the balance
// directly.
Doc FakePpanelServer::userObject(const Account& a) const {
    return Doc{
        {"id", a.id},
        {"avatar", ""},
        {"balance", a.balance},
        {"commission", a.commission},
        {"referral_percentage", a.referralPercentage},
        {"only_first_purchase", true},
        {"gift_amount", a.giftAmount},
        {"telegram", 0},
        {"refer_code", s(a.referCode)},
        {"referer_id", 0},
        {"enable", true},
        {"is_admin", false},
        {"enable_balance_notify", a.notifyBalance},
        {"enable_login_notify", a.notifyLogin},
        {"enable_subscribe_notify", a.notifySubscribe},
        {"enable_trade_notify", a.notifyTrade},
        {"auth_methods",
         Doc::array({Doc{{"auth_type", "email"}, {"auth_identifier", s(a.email)}, {"verified", true}}})},
        {"created_at", a.createdMs},
        {"updated_at", a.createdMs}};
}

// Start, reset and creation times are placed around nowMs, whatever the subscription holds.
// "status" is 1 even when expire_time has passed, so an expired subscription is told by its time
// alone. If its plan was removed from `plans`, "subscribe" is an empty object.
Doc FakePpanelServer::subscriptionEntry(const Subscription& sub) const {
    const Doc plan = planById(sub.planId);
    return Doc{
        {"id", sub.id},
        {"user_id", 0},
        {"order_id", 0},
        {"subscribe_id", sub.planId},
        {"subscribe", plan.is_null()
                          ? Doc::object()
                          : Doc{{"id", plan["id"]}, {"name", plan["name"]}, {"traffic", plan["traffic"]}}},
        {"start_time", nowMs - 60 * kDayMs},
        {"expire_time", sub.expireMs},
        {"finished_at", 0},
        {"reset_time", nowMs + 5 * kDayMs},
        {"traffic", sub.traffic},
        {"download", sub.download},
        {"upload", sub.upload},
        {"token", s(sub.token)},
        {"status", 1},
        {"created_at", nowMs - 60 * kDayMs},
        {"updated_at", nowMs - kDayMs}};
}

void FakePpanelServer::addTicket(const QString& email, const QString& title, const QString& description,
                                 const QString& staffReply) {
    // An unknown email gives user_id 0. Account ids start at 1, so such a ticket shows up in
    // tickets() but in no account's list.
    const Account* a = account(email);
    Doc follow = Doc::array();
    if (!staffReply.isEmpty())
        follow.push_back(Doc{{"id", 1},
                             {"ticket_id", qint64(m_tickets.size() + 1)},
                             {"from", "System"},
                             {"type", 1},
                             {"content", staffReply.toStdString()},
                             {"created_at", nowMs}});
    // The id is the count before the append plus one, the same value the reply above stores as its
    // ticket_id, so both must be computed before this push_back. A ticket with a staff reply
    // starts in status 3, one without in status 1.
    m_tickets.push_back(Doc{{"id", qint64(m_tickets.size() + 1)},
                            {"user_id", a ? a->id : 0},
                            {"title", title.toStdString()},
                            {"description", description.toStdString()},
                            {"status", staffReply.isEmpty() ? 1 : 3},
                            {"follow", follow},
                            {"created_at", nowMs},
                            {"updated_at", nowMs}});
}

TestResponse FakePpanelServer::handle(const RecordedRequest& request) {
    for (int i = 0; i < m_scripts.size(); ++i) {
        Script& sc = m_scripts[i];
        if ((sc.method.isEmpty() || sc.method == request.method) && sc.path == request.path) {
            // Copied before the entry may be removed, because sc refers into the list and dangles
            // after removeAt().
            TestResponse response = sc.response;
            // Only a positive count runs down: with times = 2 the second match brings it to 0 and
            // drops the entry. A count of 0 or below is never decremented and so lasts.
            if (sc.remaining > 0 && --sc.remaining == 0)
                m_scripts.removeAt(i);
            return response;
        }
    }
    // internal/handler/native_routes.go: the subscription is a plain GET of the configured path on
    // the API's own router; an empty path is the default one. Nothing else answers it.
    QString subscribePath = QString::fromStdString(siteConfig["subscribe"].value("subscribe_path", ""));
    if (subscribePath.isEmpty())
        subscribePath = QStringLiteral("/v1/subscribe/config");
    // This has to come before the "/v1/" test, since the default path "/api/subscribe" lies
    // outside that prefix and would end in the 404. The path is read from siteConfig on each
    // request, so an edit takes effect on a running server.
    if (request.method == "GET" && request.path == subscribePath) {
        // internal/handler/subscribe.go: the token from the header or the query; a bad one fails the
        // logic, which answers 500.
        QString token = QString::fromUtf8(request.header("token"));
        if (token.isEmpty())
            token = request.queryValue(QStringLiteral("token"));
        for (const auto& a : m_accounts) {
            for (const auto& sub : a.subscriptions) {
                // The emptiness check keeps a request without a token from matching a subscription
                // whose token a test has cleared. Every valid token receives the same links,
                // joined by newlines and base64-encoded as one block; expiry and traffic play no
                // part.
                if (!token.isEmpty() && sub.token == token)
                    return TestResponse::text(shareLinks.join('\n').toUtf8().toBase64());
            }
        }
        return TestResponse::text("Internal Server", 500);
    }
    if (!request.path.startsWith(QLatin1String("/v1/")))
        return TestResponse::text("404 page not found", 404);
    // Starting from an empty object lets the routes call body.value() on requests without a body,
    // such as GETs.
    Doc body = Doc::object();
    if (!request.body.isEmpty()) {
        // The last argument turns exceptions off, so malformed JSON comes back as a discarded
        // value. Arrays and bare scalars are refused with it, because value() throws on anything
        // but an object.
        body = Doc::parse(request.body.constBegin(), request.body.constEnd(), nullptr, false);
        if (body.is_discarded() || !body.is_object())
            return fail(400, "Param Error");
    }
    // Drops "/v1" but keeps the slash after it: "/v1/auth/login" is matched as "/auth/login".
    return route(request, request.path.mid(3), body);
}

// Each branch tests path and method together, and a mismatch falls through to the next. A guest
// path called with the wrong method therefore reaches the session check, and without a session
// gets 40002 instead of 404.
TestResponse FakePpanelServer::route(const RecordedRequest& request, const QString& path, const Doc& body) {
    const QByteArray& method = request.method;
    const bool get = method == "GET", post = method == "POST", put = method == "PUT";

    // Guest routes.
    if (path == QLatin1String("/common/site/config") && get)
        return ok(siteConfig);
    if (path == QLatin1String("/common/send_code") && post) {
        const auto type = body.value("type", 0);
        // A missing type reads as 0 and is refused like any other value except 1 and 2. Nothing is
        // sent: the code that register and reset accept is always emailCode.
        if (text(body, "email").isEmpty() || (type != 1 && type != 2))
            return fail(400, "Param Error");
        return ok(Doc{{"status", true}});
    }
    if (path == QLatin1String("/auth/login") && post) {
        Account* a = account(text(body, "email"));
        if (!a)
            return fail(20001, "用户不存在");
        if (a->password != text(body, "password"))
            return fail(20002, "密码错误");
        return ok(Doc{{"token", s(issueSession(a->email))}});
    }
    if (path == QLatin1String("/auth/register") && post) {
        const QString email = text(body, "email");
        if (account(email))
            return fail(20003, "用户已存在");
        // The code matters only while the site config asks for verification, whereas the reset
        // route below checks it every time.
        if (siteConfig["auth"]["email"].value("enable_verify", false) && text(body, "code") != emailCode)
            return fail(20005, "验证码错误");
        Account& a = addAccount(email, text(body, "password"));
        // addAccount() comes with a subscription for the convenience of tests; an account made
        // through the API starts with none.
        a.subscriptions.clear();
        return ok(Doc{{"token", s(issueSession(email))}});
    }
    if (path == QLatin1String("/auth/reset") && post) {
        Account* a = account(text(body, "email"));
        if (!a)
            return fail(20001, "用户不存在");
        if (text(body, "code") != emailCode)
            return fail(20005, "验证码错误");
        a->password = text(body, "password");
        return ok(Doc{{"token", s(issueSession(a->email))}});
    }
    // Everything else needs the session; PPanel says so inside the envelope.
    Account* a = byToken(request);
    // From here on `a` is the signed-in account, and every route below relies on it being
    // non-null.
    if (!a)
        return fail(40002, "Token 无效");
    // An empty optional means the path is not a shop route, and matching goes on below.
    if (auto shop = shopRoute(request, path, body, *a))
        return *shop;

    if (path == QLatin1String("/public/user/info") && get)
        return ok(userObject(*a));
    if (path == QLatin1String("/public/user/subscribe") && get) {
        Doc list = Doc::array();
        for (const auto& sub : a->subscriptions)
            list.push_back(subscriptionEntry(sub));
        return ok(Doc{{"list", list}, {"total", list.size()}});
    }
    if (path == QLatin1String("/public/user/password") && put) {
        // A missing password reads as empty and is refused here as well. Five characters fail, six
        // pass. The session token stays valid after the change.
        if (text(body, "password").size() < 6)
            return fail(400, "密码太短");
        a->password = text(body, "password");
        return ok();
    }
    if (path == QLatin1String("/public/user/notify") && put) {
        // A flag missing from the body is set to false, not left alone, so a client has to send
        // all four to keep the ones it does not change.
        a->notifyBalance = body.value("enable_balance_notify", false);
        a->notifyLogin = body.value("enable_login_notify", false);
        a->notifySubscribe = body.value("enable_subscribe_notify", false);
        a->notifyTrade = body.value("enable_trade_notify", false);
        return ok();
    }
    if (path == QLatin1String("/public/user/affiliate/count") && get)
        return ok(Doc{{"registers", 2}, {"total_commission", 5000}});
    if (path == QLatin1String("/public/user/commission_withdraw") && post) {
        // commissionWithdrawLogic.go: the one check is commission < amount (20010); 0 and even a
        // negative amount are recorded. The reply is the WithdrawalLog without its id.
        const qint64 amount = body.value("amount", 0LL);
        // With the default commission of 3500, a request for 3500 leaves 0 and one for 3501 is
        // refused with nothing recorded.
        if (a->commission < amount)
            return fail(20010, "Insufficient commission");
        a->commission -= amount;
        // The body is stored as received, so withdrawals() also shows members that the reply does
        // not echo.
        m_withdrawals.append(body);
        return ok(Doc{{"user_id", a->id},
                      {"amount", amount},
                      {"content", body.value("content", "")},
                      {"status", 0},
                      {"created_at", nowMs}});
    }
    if (path == QLatin1String("/public/subscribe/list") && get)
        return ok(Doc{{"list", plans}, {"total", plans.size()}});
    if (path == QLatin1String("/public/subscribe/node/list") && get)
        return ok(Doc{{"list", nodes}});
    if (path == QLatin1String("/public/announcement/list") && get) {
        // Pages count from 1. A missing or unreadable parameter converts to 0 and is raised to 1,
        // so a request without "size" gets a single announcement.
        const qint64 page = std::max<qint64>(1, request.queryValue(QStringLiteral("page")).toLongLong());
        const qint64 size = std::max<qint64>(1, request.queryValue(QStringLiteral("size")).toLongLong());
        Doc list = Doc::array();
        // Page 2 with size 1 starts at index (2 - 1) * 1 = 1, the second announcement. A page past
        // the end gives an empty list, while "total" still counts all announcements.
        for (size_t i = size_t((page - 1) * size); i < announcements.size() && qint64(list.size()) < size;
             ++i)
            list.push_back(announcements[i]);
        return ok(Doc{{"total", announcements.size()}, {"announcements", list}});
    }

    if (path == QLatin1String("/public/ticket/list") && get) {
        Doc list = Doc::array();
        for (const Doc& t : m_tickets) {
            if (t.value("user_id", 0LL) == a->id) {
                Doc copy = t;
                // Erased from a copy, so the stored ticket keeps its messages. A client has to ask
                // for the detail to read them.
                copy.erase("follow");
                list.push_back(copy);
            }
        }
        return ok(Doc{{"list", list}, {"total", list.size()}});
    }
    if (path == QLatin1String("/public/ticket/detail") && get) {
        const qint64 id = request.queryValue(QStringLiteral("id")).toLongLong();
        for (const Doc& t : m_tickets) {
            // The owner is checked along with the id, so another account's ticket is answered
            // exactly like one that does not exist.
            if (t.value("id", 0LL) == id && t.value("user_id", 0LL) == a->id)
                return ok(t);
        }
        return fail(400, "工单不存在");
    }
    if (path == QLatin1String("/public/ticket/") && post) {
        Doc t = {{"id", qint64(m_tickets.size() + 1)},
                 {"user_id", a->id},
                 {"title", body.value("title", "")},
                 {"description", body.value("description", "")},
                 {"status", 1},
                 {"follow", Doc::array()},
                 {"created_at", nowMs},
                 {"updated_at", nowMs}};
        m_tickets.push_back(t);
        return ok(); // PPanel answers the creation without the ticket
    }
    if (path == QLatin1String("/public/ticket/follow") && post) {
        for (Doc& t : m_tickets) {
            if (t.value("id", 0LL) == body.value("ticket_id", 0LL) && t.value("user_id", 0LL) == a->id) {
                // The size is read before the append, so the first message gets id 1. "from" is
                // taken from the request and falls back to "User".
                t["follow"].push_back(Doc{{"id", t["follow"].size() + 1},
                                          {"ticket_id", t["id"]},
                                          {"from", body.value("from", "User")},
                                          {"type", 1},
                                          {"content", body.value("content", "")},
                                          {"created_at", nowMs}});
                // A message from the client moves the ticket to status 2, whatever it was before,
                // even if it had been closed.
                t["status"] = 2;
                return ok();
            }
        }
        return fail(400, "工单不存在");
    }
    if (path == QLatin1String("/public/ticket/") && put) {
        for (Doc& t : m_tickets) {
            if (t.value("id", 0LL) == body.value("id", 0LL) && t.value("user_id", 0LL) == a->id) {
                // The status is stored as sent, without checking it against the current one; a
                // missing status sets 1.
                t["status"] = body.value("status", 1);
                return ok();
            }
        }
        return fail(400, "工单不存在");
    }
    // Reached only with a valid session. This is a plain-text HTTP 404, not an envelope, so a
    // client meets it as a transport error and not as a "code".
    return TestResponse::text("404 page not found", 404);
}
