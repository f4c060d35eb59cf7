/*
 * Answers HTTP requests on a local test server the way one of several panel families would, with
 * the family fixed at construction. handle() takes each request: it tries the scripted replies,
 * checks the path prefix and the family's routes, turns a form or JSON body into one JSON value,
 * and passes it to route(). route() serves the guest paths first, then finds the account behind
 * the Authorization header, offers the request to shopRoute(), and works through the signed-in
 * paths. ok(), fail(), invalid() and sessionLost() hold the differences in status code and reply
 * shape, so most routes need not know the family. Accounts, tickets, gift cards and invite codes
 * live in members, so one request changes what later ones see.
 */
#include "FakeTokenPanel.h"

#include "FakeSspanelServer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>
#include <algorithm>

namespace {

using Doc = FakeTokenPanel::Doc;

// The LL suffix makes the product 64-bit from the start; 100 * kGiB is 107374182400, far beyond 32
// bits.
constexpr qint64 kGiB = 1024LL * 1024 * 1024;
const QString kSessionLost = QStringLiteral("未登录或登陆已过期");

// The JSON library stores strings as UTF-8, which toStdString() yields, so the Chinese messages
// pass through dump() intact.
std::string s(const QString& text) {
    return text.toStdString();
}

// Reads a field as text whatever its JSON type, so form and JSON bodies compare alike: a code sent
// as 123456 or as "123456" gives the same text. A missing field, a null, or a body that is not an
// object (valid JSON such as [1] gets this far) gives an empty text, which the routes treat as
// "not sent".
QString text(const Doc& body, const char* key) {
    if (!body.is_object())
        return {};
    const auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

// The same seed gives the same text on each run, so tokens, tags and invite codes are repeatable
// in tests. SHA-256 has 64 hex digits, which is the upper bound for `length`.
QString hexOf(const QString& seed, int length) {
    return QString::fromLatin1(QCryptographicHash::hash(seed.toUtf8(), QCryptographicHash::Sha256).toHex())
        .left(length);
}

TestResponse jsonReply(const Doc& doc, int status) {
    return TestResponse::json(QByteArray::fromStdString(doc.dump()), status);
}

// "500MB", "1.50GB": the stake of a lucky check-in in bytes; 0 when unreadable.
qint64 stakeBytes(const QString& input) {
    // The pattern covers the whole text and is case-sensitive: "5 GB", "5gb", "1.GB" and "-1GB" do
    // not match and count as 0.
    static const QRegularExpression pattern(QStringLiteral("^(\\d+(?:\\.\\d+)?)(MB|GB)$"));
    const auto m = pattern.match(input);
    if (!m.hasMatch())
        return 0;
    const double value = m.captured(1).toDouble();
    // The product is a double and the cast drops any fraction: "1.50GB" is 1.5 * 1073741824 =
    // 1610612736 bytes, "500MB" is 524288000. "0MB" also gives 0, so the caller refuses it like an
    // unreadable text.
    return qint64(value * (m.captured(2) == QLatin1String("GB") ? kGiB : 1024 * 1024));
}

// The two plans differ in shape on purpose of coverage: the first has "speed_limit" as null, the
// second leaves that key and "quarter_price" out and adds "reset_price", so a client meets both
// null and absent values. "transfer_enable" is in GB here, while an account's field of the same
// name is in bytes. Plan 1 is the one addAccount() assigns.
Doc defaultPlans() {
    return Doc::array({
        Doc{{"id", 1},
            {"group_id", 1},
            {"name", "Standard"},
            {"content", "<p>100 GB a month</p>"},
            {"month_price", 1500},
            {"quarter_price", 4000},
            {"year_price", 15000},
            {"transfer_enable", 100},
            {"speed_limit", nullptr},
            {"device_limit", 3},
            {"reset_traffic_method", 0},
            {"sort", 1},
            {"show", 1}},
        Doc{{"id", 2},
            {"group_id", 1},
            {"name", "Premium"},
            {"content", "<p>1 TB a month</p>"},
            {"month_price", 4500},
            {"year_price", 45000},
            {"reset_price", 1000},
            {"transfer_enable", 1024},
            {"device_limit", 10},
            {"sort", 2},
            {"show", 1}},
    });
}

} // namespace

QString fakePanelFamilyName(FakePanelFamily family) {
    switch (family) {
    case FakePanelFamily::documented:
        return QStringLiteral("documented");
    case FakePanelFamily::v2board:
        return QStringLiteral("v2board");
    case FakePanelFamily::v2boardXiao:
        return QStringLiteral("v2boardXiao");
    case FakePanelFamily::v3board:
        return QStringLiteral("v3board");
    case FakePanelFamily::xboard:
        return QStringLiteral("xboard");
    }
    // The switch has no default, which lets a compiler warn about an enumerator without a case;
    // this return is for a value outside the enumeration.
    return {};
}

FakeTokenPanel::FakeTokenPanel(FakePanelFamily family)
    : m_family(family), m_server(std::make_unique<TestHttpServer>()), m_plans(defaultPlans()) {
    // The handler captures `this`, so the panel must stay at its address while the server can
    // still call it. handle() gives a reply for each request, so the optional is filled every
    // time.
    m_server->setHandler([this](const RecordedRequest& request) { return std::optional(handle(request)); });
    // The nodes of the subscription as the server list names them; v2board keeps rates as texts.
    servers =
        Doc::array({Doc{{"id", 1}, {"type", "shadowsocks"}, {"name", "Demo Tokyo"}, {"rate", "1.00"}},
                    Doc{{"id", 2}, {"type", "shadowsocks"}, {"name", "Demo Singapore"}, {"rate", "1.5"}},
                    Doc{{"id", 3}, {"type", "trojan"}, {"name", "Demo Frankfurt"}, {"rate", 2}}});
    // The part after "#" is the node's name, percent-encoded: "Demo%20Tokyo" is "Demo Tokyo" in
    // `servers`. Matching a node to its rate by name works only while both lists carry the same
    // names, so change them together.
    m_nodes = {
        QStringLiteral("ss://YWVzLTI1Ni1nY206ZGVtby1wYXNz@127.0.0.1:21001#Demo%20Tokyo"),
        QStringLiteral("ss://YWVzLTI1Ni1nY206ZGVtby1wYXNz@127.0.0.1:21002#Demo%20Singapore"),
        QStringLiteral("trojan://demo-pass@127.0.0.1:21003?sni=localhost&allowInsecure=1#Demo%20Frankfurt"),
    };
}

FakeTokenPanel::~FakeTokenPanel() = default;

void FakeTokenPanel::addTicket(const QString& email, const QString& subject, const QString& message,
                               const QString& staffReply) {
    // An unknown email does not fail: the ticket is stored with user_id 0.
    const Account* a = account(email);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    Doc messages =
        Doc::array({Doc{{"id", 1}, {"message", s(message)}, {"is_me", true}, {"created_at", now}}});
    if (!staffReply.isEmpty())
        messages.push_back(Doc{{"id", 2}, {"message", s(staffReply)}, {"is_me", false}, {"created_at", now}});
    // Ids are the list size plus one, so the first ticket is 1; this stays unique because tickets
    // are appended and not removed here. "status" 0 is an open ticket, and "reply_status" is 1
    // while no staff answer is in the thread.
    m_tickets.push_back(Doc{{"id", qint64(m_tickets.size() + 1)},
                            {"user_id", a ? a->id : 0},
                            {"subject", s(subject)},
                            {"level", 1},
                            {"status", 0},
                            {"reply_status", staffReply.isEmpty() ? 1 : 0},
                            {"created_at", now},
                            {"updated_at", now},
                            {"message", messages}});
}

// The tag is worked out from the current `servers` on each call, so a test that edits the list
// gets a new tag without further steps. Key order counts too, since the JSON type keeps insertion
// order. The quotes belong to the ETag syntax and are part of the compared value.
QString FakeTokenPanel::serversTag() const {
    return QStringLiteral("\"%1\"").arg(hexOf(QString::fromStdString(servers.dump()), 16));
}

bool FakeTokenPanel::start(int ports) {
    return m_server->listen(ports);
}

// Adds a signed-up account with a running plan: 10 of 100 GiB used and 30 days left. Nothing here
// looks for an existing email; the register route does that before it calls this. The returned
// reference is the stored account, so changes made through it show in later replies.
FakeTokenPanel::Account& FakeTokenPanel::addAccount(const QString& email, const QString& password) {
    Account a;
    a.id = m_nextId++;
    a.email = email;
    a.password = password;
    a.subscriptionToken = hexOf(QStringLiteral("sub:") + email, 32);
    // authDataOf() reads the id and the email, so both must be set before this.
    a.authData = authDataOf(a);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    a.user = Doc{{"id", a.id},
                 {"email", s(email)},
                 {"uuid", s(hexOf(QStringLiteral("uuid:") + email, 32))},
                 {"transfer_enable", 100 * kGiB},
                 {"u", 4 * kGiB},
                 {"d", 6 * kGiB},
                 {"plan_id", 1},
                 {"expired_at", now + 30 * 24 * 3600},
                 {"balance", 1250},
                 {"commission_balance", 0},
                 {"discount", nullptr},
                 {"invite_code", nullptr},
                 {"last_login_at", now - 3600},
                 {"created_at", now - 90 * 24 * 3600},
                 {"banned", 0},
                 {"is_admin", 0},
                 {"is_staff", 0},
                 {"telegram_id", nullptr},
                 {"remind_expire", 1},
                 {"remind_traffic", 1},
                 {"auto_renewal", 0},
                 {"avatar_url", "https://www.gravatar.com/avatar/0?s=64&d=identicon"}};
    m_accounts.push_back(std::move(a));
    return m_accounts.back();
}

FakeTokenPanel::Account* FakeTokenPanel::account(const QString& email) {
    for (auto& a : m_accounts) {
        if (a.email.compare(email, Qt::CaseInsensitive) == 0)
            return &a;
    }
    return nullptr;
}

// The header must equal authData exactly. For Xboard that includes the "Bearer " prefix, because
// authData holds the whole header value and not just the token.
FakeTokenPanel::Account* FakeTokenPanel::accountByAuth(const QString& authorization) {
    if (authorization.isEmpty())
        return nullptr;
    for (auto& a : m_accounts) {
        if (a.authData == authorization)
            return &a;
    }
    return nullptr;
}

// Derives the session text from the email and the session epoch. At epoch 0 the seed is "auth:"
// plus the email; after the first expireSessions() ":1" is added, which changes the whole hash.
// Xboard gives "Bearer 7|" and 40 hex digits for account 7, the other families 48 bare hex digits.
QString FakeTokenPanel::authDataOf(const Account& a) const {
    const QString seed = QStringLiteral("auth:") + a.email +
                         (m_sessionEpoch ? QStringLiteral(":%1").arg(m_sessionEpoch) : QString());
    return m_family == FakePanelFamily::xboard ? QStringLiteral("Bearer %1|%2").arg(a.id).arg(hexOf(seed, 40))
                                               : hexOf(seed, 48);
}

// An expired or revoked session token is one the server no longer finds (v2board
// `app/Http/Middleware/User.php` via `AuthService::decryptAuthData`, Xboard's Sanctum tokens): the
// lost-session answer below.
void FakeTokenPanel::expireSessions() {
    // The epoch has to move before the loop, or the same texts would be derived again and old
    // sessions would still match. Passwords and subscription tokens do not depend on it, so a new
    // sign-in works and subscription links keep their token.
    ++m_sessionEpoch;
    for (Account& a : m_accounts)
        a.authData = authDataOf(a);
}

// Hands out the same text that a login returns as "auth_data"; an account has one session text at
// a time. Empty for an unknown email.
QString FakeTokenPanel::issueSession(const QString& email) {
    Account* a = account(email);
    return a ? a->authData : QString();
}

void FakeTokenPanel::script(const QByteArray& method, const QString& path, const TestResponse& response,
                            int times) {
    // New scripts go to the end and handle() searches from the front, so of two scripts for the
    // same request the earlier one answers until it is used up.
    m_scripts.append({method, path, response, times});
}

// ---- reply shapes per family ----

TestResponse FakeTokenPanel::ok(const Doc& data, const Doc& extra) const {
    // Only Xboard wraps "data" in a status and a message; for the others ok(true) is just {"data":
    // true}.
    Doc reply = Doc::object();
    if (m_family == FakePanelFamily::xboard) {
        reply["status"] = "success";
        reply["message"] = "操作成功";
    }
    reply["data"] = data;
    // Entries of `extra` land beside "data", as the notice list does with "total", and replace a
    // key of the same name. Anything with entries must be an object here, since key() throws on an
    // array iterator.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        reply[it.key()] = it.value();
    return jsonReply(reply, 200);
}

// Refusals by a business rule, in contrast to the field errors of invalid(): 400 for the
// documented API and for Xboard, 500 for v2board and the two families that share the default
// branch.
TestResponse FakeTokenPanel::fail(const QString& message) const {
    switch (m_family) {
    case FakePanelFamily::documented:
        return jsonReply(Doc{{"message", s(message)}}, 400);
    case FakePanelFamily::xboard:
        return jsonReply(Doc{{"status", "fail"}, {"message", s(message)}, {"data", nullptr}}, 400);
    default:
        return jsonReply(Doc{{"message", s(message)}}, 500);
    }
}

// A field error in Laravel's validation shape, with status 422 in every family. Field "email" and
// message "m" give {"message": "m", "errors": {"email": ["m"]}}; the inner value is a list even
// for one message.
TestResponse FakeTokenPanel::invalid(const QString& field, const QString& message) const {
    Doc reply = Doc::object();
    if (m_family == FakePanelFamily::xboard)
        reply["status"] = "fail";
    reply["message"] = s(message);
    reply["errors"] = Doc{{s(field), Doc::array({s(message)})}};
    return jsonReply(reply, 422);
}

// The text is the same for all; the status tells the families apart, with 401 for the documented
// API and 403 for the rest.
TestResponse FakeTokenPanel::sessionLost() const {
    Doc reply = Doc::object();
    if (m_family == FakePanelFamily::xboard)
        reply["status"] = "fail";
    reply["message"] = s(kSessionLost);
    return jsonReply(reply, m_family == FakePanelFamily::documented ? 401 : 403);
}

// The two texts serve different routes: "token" goes into the subscription link, "auth_data" is
// what later requests send as the Authorization header.
Doc FakeTokenPanel::signInData(const Account& a) const {
    return Doc{{"token", s(a.subscriptionToken)}, {"is_admin", 0}, {"auth_data", s(a.authData)}};
}

Doc FakeTokenPanel::userInfo(const Account& a) const {
    if (m_family == FakePanelFamily::documented)
        return a.user;
    // The server families' user/info carries no id, token, subscribe_url, traffic or invite code.
    Doc info = Doc::object();
    for (const char* key : {"email", "transfer_enable", "last_login_at", "created_at", "banned",
                            "remind_expire", "remind_traffic", "expired_at", "balance", "commission_balance",
                            "plan_id", "discount", "telegram_id", "uuid", "avatar_url", "auto_renewal"}) {
        // A key that a test has removed from the account is left out of the reply, not sent as
        // null.
        if (a.user.contains(key))
            info[key] = a.user[key];
    }
    info["device_limit"] = 3;
    info["commission_rate"] = nullptr;
    return info;
}

Doc FakeTokenPanel::subscribeInfo(const Account& a, const RecordedRequest& request) const {
    // `publicBaseUrl` wins when set; otherwise the link leads back to the port this request came
    // in on, which matters when the server listens on several.
    QString base = publicBaseUrl;
    if (base.isEmpty())
        base = m_server->baseUrl(request.portIndex);
    Doc plan = nullptr;
    // A freshly registered account has a null plan_id. It becomes 0 here, which matches none of
    // the default plans, so "plan" is sent as null.
    const qint64 planId =
        a.user.value("plan_id", Doc(nullptr)).is_number_integer() ? a.user["plan_id"].get<qint64>() : 0;
    for (const auto& p : m_plans) {
        if (p.value("id", 0LL) == planId)
            plan = p;
    }
    // The account is const, and operator[] on a const JSON object requires the key to exist. A
    // test may set these fields to null but must not erase them.
    Doc info = Doc{
        {"plan_id", a.user["plan_id"]},
        {"token", s(a.subscriptionToken)},
        {"expired_at", a.user["expired_at"]},
        {"u", a.user["u"]},
        {"d", a.user["d"]},
        {"transfer_enable", a.user["transfer_enable"]},
        {"device_limit", 3},
        {"email", s(a.email)},
        {"uuid", a.user["uuid"]},
        {"plan", plan},
        {"subscribe_url", s(base + QStringLiteral("/api/v1/client/subscribe?token=") + a.subscriptionToken)},
        {"reset_day", 12}};
    // These are the families for which hasRoute() offers "user/newPeriod"; keep the two lists in
    // step.
    if (m_family == FakePanelFamily::v2boardXiao || m_family == FakePanelFamily::v3board ||
        m_family == FakePanelFamily::documented)
        info["allow_new_period"] = 1;
    return info;
}

// Routes a family does not have answer 404, as the real servers do.
bool FakeTokenPanel::hasRoute(const QString& apiPath) const {
    // Lists only the paths that some family lacks. Plain v2board has none of them; Xboard has
    // "user/gift-card/redeem" but not "user/redeemgiftcard".
    const bool documented = m_family == FakePanelFamily::documented;
    const bool v3 = m_family == FakePanelFamily::v3board;
    const bool xiao = m_family == FakePanelFamily::v2boardXiao;
    if (apiPath == QLatin1String("user/checkin"))
        return documented || v3;
    if (apiPath == QLatin1String("user/redeemgiftcard") || apiPath == QLatin1String("user/newPeriod") ||
        apiPath == QLatin1String("user/unbindTelegram"))
        return documented || v3 || xiao;
    if (apiPath == QLatin1String("user/deleteAccount"))
        return documented || v3;
    if (apiPath == QLatin1String("user/gift-card/redeem"))
        return documented || m_family == FakePanelFamily::xboard;
    // An unknown path passes as well and gets its 404 at the end of route(), after the session
    // check.
    return true;
}

// ---- behaviour ----

TestResponse FakeTokenPanel::handle(const RecordedRequest& request) {
    // Scripts come before the prefix, route and session checks, so a test can script any path,
    // even one outside "/api/v1/".
    for (int i = 0; i < m_scripts.size(); ++i) {
        Script& sc = m_scripts[i];
        if ((sc.method.isEmpty() || sc.method == request.method) && sc.path == request.path) {
            // Copied before the entry may be removed, because `sc` refers into the list and is
            // gone after removeAt().
            TestResponse response = sc.response;
            // With times = 2 the count goes from 2 to 1, then to 0 and the entry is dropped, so
            // the third request meets the normal behaviour. A count that is not above 0 is left
            // alone and the script stays.
            if (sc.remaining > 0 && --sc.remaining == 0)
                m_scripts.removeAt(i);
            return response;
        }
    }
    static const QString prefix = QStringLiteral("/api/v1/");
    if (!request.path.startsWith(prefix))
        return TestResponse::text("Not Found", 404, "text/html; charset=utf-8");
    const QString apiPath = request.path.mid(prefix.size());
    // Checked ahead of the body and the session, so a route the family lacks is a 404 even for a
    // client that is not signed in.
    if (!hasRoute(apiPath))
        return TestResponse::text("<html><body>404 Not Found</body></html>", 404, "text/html; charset=utf-8");
    Doc body = Doc::object();
    // Form values arrive as texts. Routes that insist on a JSON integer, such as the ticket level
    // or the transfer amount, therefore answer 422 to a form post with "level=1". A repeated field
    // keeps its last value.
    if (request.header("Content-Type").startsWith("application/x-www-form-urlencoded")) {
        for (const auto& [key, value] : decodeFormBody(request.body))
            body[s(key)] = s(value);
    } else if (!request.body.isEmpty()) {
        // The last argument turns exceptions off, so malformed JSON yields a discarded value to
        // test for. An empty body skips this and stays an empty object.
        body = Doc::parse(request.body.constBegin(), request.body.constEnd(), nullptr, false);
        if (body.is_discarded())
            return invalid(QStringLiteral("body"), QStringLiteral("请求格式有误"));
    }
    return route(request, apiPath, body);
}

TestResponse FakeTokenPanel::route(const RecordedRequest& request, const QString& apiPath, const Doc& body) {
    const QByteArray& method = request.method;
    // A path that asks for `post` is not matched by other methods. A GET on the login path falls
    // through to the session check and, without a session, ends as a lost session, not as a 404.
    const bool post = method == "POST";

    // Guest routes.
    if (apiPath == QLatin1String("passport/auth/login") && post) {
        const QString email = text(body, "email");
        if (email.isEmpty())
            return invalid(QStringLiteral("email"), QStringLiteral("邮箱不能为空"));
        Account* a = account(email);
        // An unknown email and a wrong password get the same answer. The ban is looked at
        // afterwards, so it is reported only when the password was right.
        if (!a || a->password != text(body, "password"))
            return fail(QStringLiteral("邮箱或密码错误"));
        if (a->user.value("banned", 0) == 1)
            return fail(QStringLiteral("该账户已被停止使用"));
        return ok(signInData(*a));
    }
    // With a CAPTCHA on, register and sendEmailVerify read its token first: v2board's
    // Passport/AuthController::register reads "recaptcha_data" and aborts with 500; Xboard's
    // CaptchaService reads the field of its captcha type and answers 400 {status:"fail"}.
    const bool guarded = apiPath == QLatin1String("passport/auth/register") ||
                         apiPath == QLatin1String("passport/comm/sendEmailVerify");
    // Any non-empty token passes. Since this runs before the fields are looked at, a request with
    // neither token nor email gets the CAPTCHA error.
    if (captcha && post && guarded && text(body, "recaptcha_data").isEmpty())
        return fail(QStringLiteral("验证码有误"));
    if (apiPath == QLatin1String("passport/auth/register") && post) {
        const QString email = text(body, "email");
        const QString password = text(body, "password");
        if (!email.contains(QLatin1Char('@')))
            return invalid(QStringLiteral("email"), QStringLiteral("邮箱格式不正确"));
        if (password.size() < 8)
            return invalid(QStringLiteral("password"), QStringLiteral("密码必须大于8个字符"));
        if (account(email))
            return fail(QStringLiteral("邮箱已在系统中存在"));
        // The code is optional here: a body without the key passes, one with a wrong code fails.
        // The forget route below requires it.
        if (body.contains("email_code") && text(body, "email_code") != emailCode)
            return fail(QStringLiteral("邮箱验证码有误"));
        Account& a = addAccount(email, password);
        // addAccount() hands out a paid plan, which someone who has just registered does not have.
        // Plan and expiry become null, and traffic and balance 0.
        a.user["plan_id"] = nullptr;
        a.user["expired_at"] = nullptr;
        a.user["transfer_enable"] = 0;
        a.user["u"] = 0;
        a.user["d"] = 0;
        a.user["balance"] = 0;
        return ok(signInData(a));
    }
    if (apiPath == QLatin1String("passport/auth/forget") && post) {
        Account* a = account(text(body, "email"));
        if (!a)
            return fail(QStringLiteral("该邮箱不存在系统中"));
        if (text(body, "email_code") != emailCode)
            return fail(QStringLiteral("邮箱验证码有误"));
        a->password = text(body, "password");
        return ok(true);
    }
    if (apiPath == QLatin1String("passport/comm/sendEmailVerify") && post) {
        if (!text(body, "email").contains(QLatin1Char('@')))
            return invalid(QStringLiteral("email"), QStringLiteral("邮箱格式不正确"));
        // No mail goes out; the code that register and forget accept is `emailCode`.
        return ok(true);
    }
    if (apiPath == QLatin1String("guest/comm/config")) {
        // v2board Guest/CommController::config; Xboard adds is_captcha and captcha_type and keeps
        // is_recaptcha as its alias.
        Doc config{{"tos_url", nullptr},
                   {"is_email_verify", 0},
                   {"is_invite_force", 0},
                   {"email_whitelist_suffix", 0},
                   {"is_recaptcha", captcha ? 1 : 0},
                   {"recaptcha_site_key", captcha ? Doc("6Lc-site-key") : Doc(nullptr)},
                   {"app_description", "Demo panel"},
                   {"app_url", s(m_server->baseUrl(request.portIndex))},
                   {"logo", nullptr}};
        if (m_family == FakePanelFamily::xboard) {
            config["is_captcha"] = captcha ? 1 : 0;
            config["captcha_type"] = "recaptcha";
        }
        return ok(config);
    }
    // The token in the query identifies the account, so this has to come before the session check:
    // a client fetching its subscription sends no Authorization header.
    if (apiPath == QLatin1String("client/subscribe")) {
        const QString token = request.queryValue(QStringLiteral("token"));
        const Account* owner = nullptr;
        for (const auto& a : m_accounts) {
            if (a.subscriptionToken == token)
                owner = &a;
        }
        if (!owner)
            return TestResponse::text("token is error", 403);
        TestResponse r = TestResponse::text(m_nodes.join(QLatin1Char('\n')).toUtf8().toBase64());
        // A default account gives "upload=4294967296; download=6442450944; total=107374182400"
        // plus its expiry in seconds. A null expired_at, as after registration, is written as
        // expire=0.
        r.header("subscription-userinfo", QStringLiteral("upload=%1; download=%2; total=%3; expire=%4")
                                              .arg(owner->user["u"].get<qint64>())
                                              .arg(owner->user["d"].get<qint64>())
                                              .arg(owner->user["transfer_enable"].get<qint64>())
                                              .arg(owner->user.value("expired_at", Doc(0)).is_number()
                                                       ? owner->user["expired_at"].get<qint64>()
                                                       : 0)
                                              .toUtf8());
        return r;
    }

    // Everything else needs the session.
    Account* a = accountByAuth(QString::fromUtf8(request.header("Authorization")));
    // From here on `a` is not null, and the routes below use it without asking again.
    if (!a)
        return sessionLost();
    // An empty result means that the path is not a shop path, and the search goes on below.
    if (auto shop = shopRoute(request, apiPath, body, *a))
        return *shop;

    if (apiPath == QLatin1String("user/info"))
        return ok(userInfo(*a));
    if (apiPath == QLatin1String("user/getSubscribe"))
        return ok(subscribeInfo(*a, request));
    if (apiPath == QLatin1String("user/comm/config")) {
        Doc config = Doc{{"is_telegram", 1},
                         {"telegram_discuss_link", "https://t.me/telvo_demo"},
                         {"stripe_pk", nullptr},
                         {"withdraw_methods", Doc::array({"支付宝", "USDT"})},
                         {"withdraw_close", 0},
                         {"currency", "CNY"},
                         {"currency_symbol", "¥"},
                         {"commission_distribution_enable", 0},
                         {"commission_distribution_l1", nullptr},
                         {"commission_distribution_l2", nullptr},
                         {"commission_distribution_l3", nullptr}};
        if (m_family == FakePanelFamily::documented)
            config["commission_withdraw_limit"] = 100;
        return ok(config);
    }
    if (apiPath == QLatin1String("user/plan/fetch"))
        return ok(m_plans);
    if (apiPath == QLatin1String("user/changePassword") && post) {
        if (text(body, "old_password") != a->password)
            return fail(QStringLiteral("旧密码有误"));
        if (text(body, "new_password").size() < 8)
            return invalid(QStringLiteral("new_password"), QStringLiteral("密码必须大于8个字符"));
        // The session text is not derived from the password, so the client stays signed in after
        // the change.
        a->password = text(body, "new_password");
        return ok(true);
    }
    if (apiPath == QLatin1String("user/update") && post) {
        // Only these three switches can be changed; other fields in the body are ignored and the
        // answer is still a success. The value is stored as sent.
        for (const char* key : {"remind_expire", "remind_traffic", "auto_renewal"}) {
            if (body.contains(key))
                a->user[key] = body[key];
        }
        return ok(true);
    }
    if (apiPath == QLatin1String("user/telegram/getBotInfo"))
        return ok(Doc{{"username", "TelvoDemoBot"}});
    if (apiPath == QLatin1String("user/unbindTelegram")) {
        a->user["telegram_id"] = nullptr;
        return ok(true);
    }
    if (apiPath == QLatin1String("user/deleteAccount") && post) {
        for (auto it = m_accounts.begin(); it != m_accounts.end(); ++it) {
            // Compared by address, since `a` points into this very list. After the erase both `a`
            // and `it` are invalid, hence the break and a reply that uses neither. Later requests
            // with the old header find no account and get the lost-session answer.
            if (&*it == a) {
                m_accounts.erase(it);
                break;
            }
        }
        return ok(true);
    }
    if (apiPath == QLatin1String("user/newPeriod") && post) {
        // Only the used traffic goes back to 0; plan, allowance and expiry stay as they were.
        a->user["u"] = 0;
        a->user["d"] = 0;
        return ok(true);
    }
    if (apiPath == QLatin1String("user/checkin") && post) {
        // A second check-in is not an HTTP error: it answers 200 with "data" false, so a client
        // has to read the body. jsonReply() is used directly, so Xboard's wrapper is not added.
        if (a->checkedInToday)
            return jsonReply(Doc{{"data", false}, {"message", "今日已签到，明天再来吧"}}, 200);
        const int type = body.value("type", 0);
        qint64 traffic = 512LL * 1024 * 1024;
        if (type == 2) {
            // Type 2 credits the stake itself, so a test can foretell the result: "1.50GB" adds
            // 1610612736 bytes. Type 1 adds a fixed 512 MiB.
            traffic = stakeBytes(text(body, "input"));
            if (traffic <= 0)
                return fail(QStringLiteral("输入的流量格式有误"));
        } else if (type != 1) {
            return invalid(QStringLiteral("type"), QStringLiteral("签到类型有误"));
        }
        // Set after the input has been accepted, so a refused stake does not use up the day's
        // check-in.
        a->checkedInToday = true;
        a->user["transfer_enable"] = a->user["transfer_enable"].get<qint64>() + traffic;
        return jsonReply(Doc{{"data", true}, {"message", "签到成功"}, {"traffic", traffic}}, 200);
    }
    if ((apiPath == QLatin1String("user/redeemgiftcard") ||
         apiPath == QLatin1String("user/gift-card/redeem")) &&
        post) {
        // The two routes name the code differently ("giftcard" and "code") and shape their replies
        // differently; the redeeming between is shared.
        const bool legacy = apiPath == QLatin1String("user/redeemgiftcard");
        const QString code = text(body, legacy ? "giftcard" : "code");
        const std::string key = s(code);
        if (code.isEmpty())
            return invalid(legacy ? QStringLiteral("giftcard") : QStringLiteral("code"),
                           QStringLiteral("礼品卡不能为空"));
        if (!m_giftCards.contains(key))
            return fail(QStringLiteral("礼品卡无效"));
        // Taken as a copy because the card is erased next. The erase makes a card good for one
        // use: the same code again is answered as invalid.
        Doc reward = m_giftCards[key];
        m_giftCards.erase(key);
        // The credit is in cents, like the balance: 1250 with a card of 500 becomes 1750. A card
        // without this key leaves the balance alone.
        if (reward.contains("balance_cents"))
            a->user["balance"] = a->user["balance"].get<qint64>() + reward["balance_cents"].get<qint64>();
        if (legacy) {
            Doc reply = Doc{{"data", true}, {"message", "兑换成功"}};
            // Only "type" and "value" go to the client, beside "data"; a "balance_cents" entry is
            // for the panel's own bookkeeping.
            for (auto it = reward.begin(); it != reward.end(); ++it) {
                if (it.key() == "type" || it.key() == "value")
                    reply[it.key()] = it.value();
            }
            return jsonReply(reply, 200);
        }
        // The replies differ only when the card has no "rewards": Xboard then sends an empty
        // object, the documented API an empty list.
        if (m_family == FakePanelFamily::xboard)
            return ok(Doc{{"message", "兑换成功"}, {"rewards", reward.value("rewards", Doc::object())}});
        return ok(Doc{{"message", "兑换成功"}, {"rewards", reward.value("rewards", Doc::array())}});
    }
    if (apiPath == QLatin1String("user/ticket/save") && post) {
        // Every server family requires a level of 0, 1 or 2.
        const auto level = body.find("level");
        // The order matters: the iterator is tested before it is followed, and the type before
        // get<int>(), which throws on a text.
        if (level == body.end() || !level->is_number_integer() || level->get<int>() < 0 ||
            level->get<int>() > 2)
            return invalid(QStringLiteral("level"), QStringLiteral("工单级别格式不正确"));
        // Either missing field is reported under "subject". The test also proves that both keys
        // exist, which body["subject"] and body["message"] below need on a const object.
        if (text(body, "subject").isEmpty() || text(body, "message").isEmpty())
            return invalid(QStringLiteral("subject"), QStringLiteral("工单主题不能为空"));
        Doc ticket = {
            {"id", qint64(m_tickets.size() + 1)},
            {"user_id", a->id},
            {"subject", body["subject"]},
            {"level", body["level"]},
            {"status", 0},
            {"reply_status", 1},
            {"created_at", QDateTime::currentSecsSinceEpoch()},
            {"updated_at", QDateTime::currentSecsSinceEpoch()},
            {"message", Doc::array({Doc{{"id", 1}, {"message", body["message"]}, {"is_me", true}}})}};
        m_tickets.push_back(ticket);
        return ok(true);
    }
    if (apiPath == QLatin1String("user/ticket/fetch")) {
        const QString id = request.queryValue(QStringLiteral("id"));
        if (id.isEmpty()) {
            Doc list = Doc::array();
            // Each ticket is copied, so dropping the messages for the list leaves the stored
            // thread whole for the request with an id.
            for (Doc t : m_tickets) {
                // Xboard lists the rows with "message": null, the others without it.
                if (m_family == FakePanelFamily::xboard)
                    t["message"] = nullptr;
                else
                    t.erase("message");
                list.push_back(t);
            }
            return ok(list);
        }
        for (const auto& t : m_tickets) {
            // The query value is a text, so the stored number is turned into one: "1" matches
            // ticket 1, "01" does not.
            if (QString::number(t["id"].get<qint64>()) == id)
                return ok(t);
        }
        return fail(QStringLiteral("工单不存在"));
    }
    if ((apiPath == QLatin1String("user/ticket/reply") || apiPath == QLatin1String("user/ticket/close")) &&
        post) {
        const auto id = body.find("id");
        Doc* ticket = nullptr;
        for (auto& t : m_tickets) {
            // The id must be a JSON integer. A text such as "1" matches no ticket and ends as "not
            // found".
            if (id != body.end() && id->is_number_integer() && t["id"] == *id)
                ticket = &t;
        }
        if (!ticket)
            return fail(QStringLiteral("工单不存在"));
        // Closing comes before the two checks below, so it needs no message, and closing a closed
        // ticket succeeds again.
        if (apiPath == QLatin1String("user/ticket/close")) {
            (*ticket)["status"] = 1;
            return ok(true);
        }
        if ((*ticket)["status"] == 1)
            return fail(QStringLiteral("工单已关闭，无法回复"));
        if (text(body, "message").isEmpty())
            return invalid(QStringLiteral("message"), QStringLiteral("消息不能为空"));
        // A reference, so the push changes the stored ticket. In a thread of two messages the new
        // one gets id 3.
        Doc& messages = (*ticket)["message"];
        messages.push_back(
            Doc{{"id", qint64(messages.size() + 1)}, {"message", body["message"]}, {"is_me", true}});
        return ok(true);
    }
    if (apiPath == QLatin1String("user/ticket/withdraw") && post) {
        const QString method = text(body, "withdraw_method");
        if (method.isEmpty() || text(body, "withdraw_account").isEmpty())
            return invalid(QStringLiteral("withdraw_method"), QStringLiteral("提现方式不能为空"));
        // These are the names that "user/comm/config" offers as "withdraw_methods"; a new method
        // has to be added in both places.
        if (method != QStringLiteral("支付宝") && method != QStringLiteral("USDT"))
            return fail(QStringLiteral("不支持的提现方式"));
        // The commission balance counts cents, as in the transfer below, so 99 is refused and 100
        // is enough. The request only opens a ticket of level 2 with an empty thread; the balance
        // is not reduced.
        if (a->user["commission_balance"].get<qint64>() < 100)
            return fail(QStringLiteral("当前余额不足以提现"));
        m_tickets.push_back(Doc{{"id", qint64(m_tickets.size() + 1)},
                                {"user_id", a->id},
                                {"subject", "[提现申请]本工单由系统自动创建"},
                                {"level", 2},
                                {"status", 0},
                                {"reply_status", 1},
                                {"created_at", QDateTime::currentSecsSinceEpoch()},
                                {"updated_at", QDateTime::currentSecsSinceEpoch()},
                                {"message", Doc::array()}});
        return ok(true);
    }
    if (apiPath == QLatin1String("user/transfer") && post) {
        const auto amount = body.find("transfer_amount");
        // Amounts below 1 are refused, so a negative one cannot move money from the balance back
        // to the commission.
        if (amount == body.end() || !amount->is_number_integer() || amount->get<qint64>() < 1)
            return invalid(QStringLiteral("transfer_amount"), QStringLiteral("划转金额必须为整数"));
        const qint64 cents = amount->get<qint64>();
        if (cents > a->user["commission_balance"].get<qint64>())
            return fail(QStringLiteral("推广佣金余额不足"));
        // The sum of both balances stays the same: moving 1000 with a commission of 3000 and a
        // balance of 1250 leaves 2000 and 2250.
        a->user["commission_balance"] = a->user["commission_balance"].get<qint64>() - cents;
        a->user["balance"] = a->user["balance"].get<qint64>() + cents;
        return ok(true);
    }
    if (apiPath == QLatin1String("user/invite/save")) {
        // The seed is the number of codes so far ("invite:0", then "invite:1"), so each panel
        // hands out the same codes in the same order.
        m_inviteCodes.push_back(s(hexOf(QStringLiteral("invite:%1").arg(m_inviteCodes.size()), 8)));
        return ok(true);
    }
    if (apiPath == QLatin1String("user/invite/fetch")) {
        Doc codes = Doc::array();
        for (const auto& code : m_inviteCodes)
            codes.push_back(Doc{{"code", code}, {"status", 0}, {"pv", 0}, {"created_at", 0}});
        // The commission the account can move or withdraw is its commission balance.
        const qint64 available = a->user.value("commission_balance", qint64(0));
        // "stat" is read by position; the commission balance goes in at positions 1 and 4, counted
        // from zero.
        return ok(Doc{{"codes", codes}, {"stat", Doc::array({0, available, 0, 10, available})}});
    }
    if (apiPath == QLatin1String("user/stat/getTrafficLog")) {
        // Null means "not set by the test" and gives the one sample row below; an empty array is a
        // real answer and is sent as it is.
        if (!trafficLog.is_null())
            return ok(trafficLog);
        // The servers send no record_id.
        return ok(Doc::array({Doc{{"u", 1048576},
                                  {"d", 4194304},
                                  {"record_at", 1'700'000'000},
                                  {"user_id", a->id},
                                  {"server_rate", "1.00"}}}));
    }
    if (apiPath == QLatin1String("user/notice/fetch")) {
        // The servers page by five whatever pageSize asks, and put the total beside "data".
        constexpr int pageSize = 5;
        // A missing or unreadable page number turns into 0, and this lifts it, like a negative
        // one, to page 1.
        const int current = std::max(1, request.queryValue(QStringLiteral("current")).toInt());
        Doc page = Doc::array();
        // With 12 notices page 3 starts at index 10 and holds two; page 4 starts at 15, past the
        // end, and is an empty list. "total" is 12 on each page.
        for (size_t i = size_t(current - 1) * pageSize; i < notices.size() && page.size() < pageSize; ++i)
            page.push_back(notices[i]);
        return ok(page, Doc{{"total", notices.size()}});
    }
    if (apiPath == QLatin1String("user/server/fetch")) {
        const QString tag = serversTag();
        // The header must equal the whole tag, quotes included. A match answers 304 with an empty
        // body, so the client has to keep the list it got with that tag.
        if (QString::fromUtf8(request.header("If-None-Match")) == tag)
            return TestResponse::text("", 304);
        TestResponse r = ok(servers);
        r.header("ETag", tag.toUtf8());
        return r;
    }
    // Reached only with a valid session: an unknown path without one has already been answered as
    // a lost session.
    return TestResponse::text("<html><body>404 Not Found</body></html>", 404, "text/html; charset=utf-8");
}
