/*
 * Imitates an SSPanel site in memory, so that a client can sign in, buy, pay and handle tickets
 * against it over HTTP. handle() first looks for a scripted answer; failing that, it decodes the
 * form, resolves the session cookies to an account and passes both to route(). Guest routes come
 * first there, then a session is required, and the remaining routes read or change that account,
 * the shops, the coupons and the tickets. Since this state persists between requests, an earlier
 * call shapes later answers: a purchase shows up in the user info and in the purchase table.
 */
#include "FakeSspanelServer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

using Doc = FakeSspanelServer::Doc;

std::string s(const QString& text) {
    return text.toStdString();
}

// Derives a stable fake identifier from a seed, so the same email gives the same token in each
// run. A SHA-256 digest has 64 hex digits, which is the longest result this can return.
QString hexOf(const QString& seed, int length) {
    return QString::fromLatin1(QCryptographicHash::hash(seed.toUtf8(), QCryptographicHash::Sha256).toHex())
        .left(length);
}

TestResponse json(const Doc& doc, int status = 200) {
    return TestResponse::json(QByteArray::fromStdString(doc.dump()), status);
}

TestResponse html(const QByteArray& page, int status = 200) {
    return TestResponse::text(page, status, "text/html; charset=utf-8");
}

// The panel's usual short answer. Refusals use ret 0 and successes ret 1, both with HTTP status
// 200, so a client has to read ret and cannot rely on the status code.
TestResponse retMsg(int ret, const QString& msg) {
    return json(Doc{{"ret", ret}, {"msg", s(msg)}});
}

// Formats in the machine's local time zone, so the same instant reads differently on hosts in
// different zones. Tests that compare these texts must convert in the same way.
QString localText(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The panel's own traffic wording.
QString trafficText(double bytes) {
    // Units are powers of 1024 and there is no step below MB: 268435456 bytes give "256.00MB",
    // 1610612736 give "1.50GB", and 0 gives "0.00MB".
    if (bytes >= 1024.0 * 1024 * 1024)
        return QString::number(bytes / (1024.0 * 1024 * 1024), 'f', 2) + QStringLiteral("GB");
    return QString::number(bytes / (1024.0 * 1024), 'f', 2) + QStringLiteral("MB");
}

QMap<QString, QString> cookiePairs(const QByteArray& header) {
    QMap<QString, QString> out;
    for (const QString& piece : QString::fromUtf8(header).split(QLatin1Char(';'))) {
        const qsizetype eq = piece.indexOf(QLatin1Char('='));
        // Splitting at the first '=' keeps any later '=' inside the value. A piece with no '=' or
        // with an empty name is dropped, and a repeated name keeps its last value.
        if (eq > 0)
            out.insert(piece.left(eq).trimmed(), piece.mid(eq + 1).trimmed());
    }
    return out;
}

Doc defaultShops() {
    // The content member is JSON dumped to a string inside the shop object, not a nested object,
    // which is why shopContent() has to parse it a second time.
    auto content = [](int bandwidth, int expire, int cls, const char* extra) {
        return Doc{{"bandwidth", bandwidth}, {"expire", expire}, {"class", cls}, {"content_extra", extra}}
            .dump();
    };
    return Doc::array({
        Doc{{"id", 1},
            {"name", "Standard 月付"},
            {"price", "15.00"},
            {"content", content(100, 30, 1, "check-100 GB;check-3 devices")},
            {"auto_renew", 0},
            {"auto_reset_bandwidth", 0},
            {"status", 1}},
        Doc{{"id", 2},
            {"name", "Standard 年付"},
            {"price", "150.00"},
            {"content", content(100, 365, 1, "check-100 GB;check-3 devices")},
            {"auto_renew", 0},
            {"auto_reset_bandwidth", 0},
            {"status", 1}},
        Doc{{"id", 3},
            {"name", "Pro 月付"},
            {"price", "45.00"},
            {"content", content(1024, 30, 2, "check-1 TB;check-10 devices")},
            {"auto_renew", 0},
            {"auto_reset_bandwidth", 0},
            {"status", 1}},
    });
}

// The shop's content object, or an empty one.
Doc shopContent(const Doc& shop) {
    if (!shop.contains("content") || !shop["content"].is_string())
        return Doc::object();
    // With exceptions turned off, malformed text yields a discarded value. That is not an object,
    // so it falls through to the empty object and callers can use value() with defaults.
    Doc c = Doc::parse(shop["content"].get<std::string>(), nullptr, false);
    return c.is_object() ? c : Doc::object();
}

// Shop prices may be text such as "15.00" or plain numbers, depending on what a test puts in
// shops. Text that does not parse, and values of other types, count as 0.
double number(const Doc& v) {
    if (v.is_number())
        return v.get<double>();
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>()).toDouble();
    return 0;
}

QString formValue(const QMap<QString, QString>& form, const char* key) {
    return form.value(QString::fromLatin1(key));
}

// TicketController::ticket_add and ticket_update refuse content holding "admin" or "user" with a
// `strpos(...) != false` test: case-sensitive, and a word at offset 0 slips through.
bool refusedWord(const QString& text) {
    // Only the first occurrence counts: "ask admin" finds it at 4 and is refused, while "admin,
    // admin" finds it at 0 and passes. An absent word gives -1 and passes as well.
    return text.indexOf(QLatin1String("admin")) > 0 || text.indexOf(QLatin1String("user")) > 0;
}

// TicketController::ticket_view pages the thread 5 to a page, newest first.
constexpr int kTicketPageSize = 5;

} // namespace

QList<QPair<QString, QString>> decodeFormBody(const QByteArray& body) {
    QList<QPair<QString, QString>> out;
    // Splitting an empty array still returns one empty piece, which would come out as a pair with
    // an empty key.
    if (body.isEmpty())
        return out;
    for (QByteArray pair : body.split('&')) {
        // Must come before percent-decoding, so that an encoded plus survives: "a+b%2Bc" becomes
        // "a b+c". For the same reason the body is split at '&' and '=' while still encoded, which
        // lets values contain both characters.
        pair.replace('+', ' ');
        const qsizetype eq = pair.indexOf('=');
        const QByteArray key = eq < 0 ? pair : pair.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        out.append({QString::fromUtf8(QByteArray::fromPercentEncoding(key)),
                    QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return out;
}

FakeSspanelServer::FakeSspanelServer() : shops(defaultShops()), m_server(std::make_unique<TestHttpServer>()) {
    // The handler keeps a pointer to this object, so the object must stay at its address for as
    // long as the server can deliver requests.
    m_server->setHandler([this](const RecordedRequest& request) { return std::optional(handle(request)); });
    // The coupon's credit is the percentage taken off (SSPanel-Metron admin form: "九折就填 10").
    coupons.insert(QStringLiteral("SPRING15"), 15);
    nodes = {
        QStringLiteral("ss://YWVzLTI1Ni1nY206ZGVtby1wYXNz@127.0.0.1:21001#Demo%20Tokyo"),
        QStringLiteral("ss://YWVzLTI1Ni1nY206ZGVtby1wYXNz@127.0.0.1:21002#Demo%20Singapore"),
    };
}

FakeSspanelServer::~FakeSspanelServer() = default;

bool FakeSspanelServer::start(int ports) {
    return m_server->listen(ports);
}

void FakeSspanelServer::script(const QByteArray& method, const QString& path, const TestResponse& response,
                               int times, int portIndex) {
    // Scripts are tried in the order they were added. An empty method matches any method, a
    // negative portIndex matches any port, and times of 0 or less keeps the script for good.
    m_scripts.append({method, path, response, times, portIndex});
}

// Fills an account with fixed sample data and an expiry 30 days ahead; callers adjust it through
// the returned reference. Emails are not checked for duplicates here: account() returns the first
// match, so the register route asks it before adding.
FakeSspanelServer::Account& FakeSspanelServer::addAccount(const QString& email, const QString& password) {
    Account a;
    a.id = m_nextId++;
    a.email = email;
    a.password = password;
    a.name = email.section(QLatin1Char('@'), 0, 0);
    // Stored in upper case, while the /link/ route compares without regard to case, so a client
    // may request either form.
    a.subToken = hexOf(QStringLiteral("sub:") + email, 16).toUpper();
    a.inviteCode = hexOf(QStringLiteral("invite:") + email, 8);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    a.classExpire = now + 30 * 24 * 3600;
    a.trafficLog = Doc::array({
        Doc{{"id", 2},
            {"node_id", 1},
            {"rate", 1.0},
            {"node_name", "Demo Tokyo"},
            {"traffic", "512.00MB"},
            {"log_time", now - 3600}},
        Doc{{"id", 1},
            {"node_id", 2},
            {"rate", 1.5},
            {"node_name", "Demo Singapore"},
            {"traffic", "1.20GB"},
            {"log_time", now - 90000}},
    });
    a.chargeLog = Doc::array({Doc{{"id", 1},
                                  {"code", "CHARGE-ONE"},
                                  // code.number is DECIMAL(11,2); PDO hands it over as text.
                                  {"number", "50.00"},
                                  {"usedatetime", s(localText(now - 86400 * 3))},
                                  {"type", -1}}});
    m_accounts.push_back(a);
    return m_accounts.back();
}

FakeSspanelServer::Account* FakeSspanelServer::account(const QString& email) {
    for (auto& a : m_accounts) {
        if (a.email == email)
            return &a;
    }
    return nullptr;
}

QString FakeSspanelServer::issueSession(const QString& email) {
    Account* a = account(email);
    if (!a)
        return {};
    // The running number makes each sign-in produce a new key even for the same email. Earlier
    // keys stay in m_sessions, so several sessions of one account can be active together.
    const QString key = hexOf(QStringLiteral("session:%1:%2").arg(email).arg(m_nextSession++), 32);
    // The session holds the account id and not a pointer, so sessionAccount() looks the account up
    // again on each request and no pointer has to outlive changes to m_accounts.
    m_sessions.insert(key, a->id);
    const qint64 expire = QDateTime::currentSecsSinceEpoch() + 7 * 86400;
    return QStringLiteral("PHPSESSID=%1; uid=%2; email=%3; key=%4; ip=%5; expire_in=%6")
        .arg(hexOf(key, 26))
        .arg(a->id)
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(a->email)), key,
             hexOf(QStringLiteral("ip") + key, 32))
        .arg(expire);
}

FakeSspanelServer::Ticket& FakeSspanelServer::addTicket(const QString& email, const QString& title,
                                                        const QString& firstMessage) {
    Account* a = account(email);
    Ticket t;
    t.id = m_nextTicket++;
    // An unknown email does not fail: the ticket is still stored, with user id 0 and an empty
    // author name.
    t.userId = a ? a->id : 0;
    t.title = title;
    t.datetime = QDateTime::currentSecsSinceEpoch();
    t.comments.append({a ? a->name : QString(), QStringLiteral("<p>") + firstMessage + QStringLiteral("</p>"),
                       t.datetime, false});
    tickets.push_back(t);
    return tickets.back();
}

void FakeSspanelServer::addStaffReply(qint64 ticketId, const QString& text) {
    for (auto& t : tickets) {
        // The staff flag set here is what ticketPage() turns into its label and the JSON view into
        // is_admin 1. An id that matches no ticket changes nothing.
        if (t.id == ticketId)
            t.comments.append({QStringLiteral("客服小助手"),
                               QStringLiteral("<p>您好，") + text + QStringLiteral("</p>"),
                               QDateTime::currentSecsSinceEpoch(), true});
    }
}

// Returns the pairs in the order they were sent, repeated keys included, whereas the map given to
// route() holds one value per key. The list is empty when the path was never requested.
QList<QPair<QString, QString>> FakeSspanelServer::lastForm(const QString& path) const {
    const auto requests = m_server->requestsTo(path);
    return requests.isEmpty() ? QList<QPair<QString, QString>>() : decodeFormBody(requests.last().body);
}

QByteArray FakeSspanelServer::ticketPage(const Ticket& ticket, const QString& viewerName, int pageNumber) {
    QString page =
        QStringLiteral("<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head><meta "
                       "charset=\"utf-8\"><title>查看工单</title></head>\n"
                       "<body>\n<div class=\"card card-custom\">\n<div class=\"card-header\">\n"
                       "  <div class=\"font-weight-bold font-size-h3 text-dark-75 mb-2\" data-id=\"%1\">\n"
                       "    工单 #%1 <strong>%2</strong>\n  </div>\n</div>\n")
            .arg(ticket.id)
            .arg(ticket.title.toHtmlEscaped());
    // Newest first (the opening message last), one page of them; a page past the end is empty.
    QList<Comment> shown(ticket.comments.rbegin(), ticket.comments.rend());
    // Comment times have whole seconds, so ties are common. Because the list was reversed first
    // and the sort is stable, the later of two equal ones stays on top: A at 10, B at 12 and C at
    // 12 come out as C, B, A.
    std::stable_sort(shown.begin(), shown.end(),
                     [](const Comment& x, const Comment& y) { return x.datetime > y.datetime; });
    // A missing or unreadable page number arrives as 0 and is raised to 1. With 12 comments, page
    // 3 starts at offset 10 and shows the last 2.
    shown = shown.mid(qsizetype(std::max(1, pageNumber) - 1) * kTicketPageSize, kTicketPageSize);
    for (const Comment& c : shown) {
        // All four values go in through one arg() call, so a comment containing text like "%2" is
        // not mistaken for a placeholder. The author is escaped, but the comment body is inserted
        // as it is, since it already holds markup.
        page +=
            QStringLiteral(
                "<div class=\"d-flex align-items-center card-spacer-x py-6\">\n"
                "  <div class=\"symbol symbol-40 mr-4\"></div>\n"
                "  <div class=\"d-flex flex-column\">\n"
                "    <a href=\"#\" class=\"font-weight-bold text-dark-75 text-hover-primary\">%1</a>\n"
                "    <div class=\"font-weight-bold text-muted mr-2\">%2</div>\n"
                "  </div>\n%3</div>\n"
                "<div class=\"card-spacer-x py-3 toggle-off-item\">\n  %4\n</div>\n")
                .arg(c.author.toHtmlEscaped(), localText(c.datetime),
                     c.staff ? QStringLiteral("  <span class=\"label label-light-primary\">客服回复</span>\n")
                             : QString(),
                     c.html);
    }
    if (ticket.status == 0)
        page += QStringLiteral("<div class=\"alert alert-secondary\">此工单已关闭</div>\n");
    page += QStringLiteral("<div class=\"card-footer\">\n"
                           "  <a href=\"/user/profile\" class=\"font-weight-bold text-dark-75\">%1</a>\n"
                           "  <textarea id=\"reply-content\"></textarea>\n</div>\n</div>\n</body>\n</html>\n")
                .arg(viewerName.toHtmlEscaped());
    return page.toUtf8();
}

FakeSspanelServer::Account* FakeSspanelServer::sessionAccount(const RecordedRequest& request) {
    const QMap<QString, QString> cookies = cookiePairs(request.header("Cookie"));
    const auto it = m_sessions.find(cookies.value(QStringLiteral("key")));
    // Both cookies have to agree: key selects the session and uid must be the id stored for it. A
    // request without cookies looks up an empty key and ends here too. The remaining cookies,
    // expire_in among them, are not examined.
    if (it == m_sessions.end() || cookies.value(QStringLiteral("uid")) != QString::number(*it))
        return nullptr;
    for (auto& a : m_accounts) {
        if (a.id == *it)
            return &a;
    }
    return nullptr;
}

// A lost session looks different by route: the four listed paths answer HTTP 200 with ret -1,
// while other paths redirect to the login page. A client has to recognise both forms.
TestResponse FakeSspanelServer::sessionLost(const QString& path) const {
    static const QStringList jsonRoutes{"/getuserinfo", "/getuserinviteinfo", "/getusershops",
                                        "/getChargeLog"};
    if (jsonRoutes.contains(path))
        return json(Doc{{"ret", -1}});
    TestResponse r = html("<html><body>Redirecting to /auth/login</body></html>", 302);
    r.header("Location", "/auth/login");
    return r;
}

QString FakeSspanelServer::base(const RecordedRequest& request) const {
    // Links in the answers point back to the port the request came in on, unless publicBaseUrl
    // replaces them. With several ports this keeps a client on the mirror it is already using.
    return publicBaseUrl.isEmpty() ? m_server->baseUrl(request.portIndex) : publicBaseUrl;
}

TestResponse FakeSspanelServer::signedIn(Account& account, const Doc& reply) {
    const QString cookie = issueSession(account.email);
    TestResponse r = json(reply);
    // issueSession() returns the form a client would send back, joined by "; ". Here it is cut up
    // again into one Set-Cookie header per pair. PHPSESSID gets no lifetime and so lasts for the
    // browser session; the others get 604800 seconds, the same 7 days as expire_in.
    for (const QString& pair : cookie.split(QStringLiteral("; "))) {
        const QString attributes =
            pair.startsWith(QLatin1String("PHPSESSID"))
                ? QStringLiteral("; path=/; HttpOnly")
                : QStringLiteral("; expires=Thu, 01-Jan-2099 00:00:00 GMT; Max-Age=604800; path=/");
        r.header("Set-Cookie", (pair + attributes).toUtf8());
    }
    return r;
}

// subUrl ends in "/link/" and ssrSubToken is sent separately; joined, they form the address that
// the /link/ route serves. The balance goes out as text with two decimals, as in "12.50", and not
// as a number.
FakeSspanelServer::Doc FakeSspanelServer::userInfo(const Account& a, const RecordedRequest& request) const {
    const QString site = base(request);
    return Doc{{"user",
                {{"id", a.id},
                 {"user_name", s(a.name)},
                 {"email", s(a.email)},
                 {"passwd", "[hidden]"},
                 {"u", a.u},
                 {"d", a.d},
                 {"transfer_enable", a.transferEnable},
                 {"money", s(QString::number(a.money, 'f', 2))},
                 {"class", a.userClass},
                 {"class_expire", s(localText(a.classExpire))},
                 {"expire_in", "2099-01-01 00:00:00"},
                 {"uuid", s(hexOf(QStringLiteral("uuid:") + a.email, 32))},
                 {"telegram_id", nullptr},
                 {"isAbleToCheckin", !a.checkedInToday},
                 {"ref_by", 0},
                 {"invite_code", s(a.inviteCode)}}},
               {"ssrSubToken", s(a.subToken)},
               {"subUrl", s(site + QStringLiteral("/link/"))},
               {"baseUrl", s(site)},
               {"gravatar", "https://www.gravatar.com/avatar/0"}};
}

TestResponse FakeSspanelServer::handle(const RecordedRequest& request) {
    // Scripted answers win over everything else, including the session check. The request then
    // never reaches route(), so a scripted purchase or reply leaves accounts and tickets
    // unchanged.
    for (int i = 0; i < m_scripts.size(); ++i) {
        Script& sc = m_scripts[i];
        if ((sc.method.isEmpty() || sc.method == request.method) && sc.path == request.path &&
            (sc.portIndex < 0 || sc.portIndex == request.portIndex)) {
            // Copied before the script can be removed, because removeAt() would leave sc referring
            // to an entry that is gone.
            TestResponse response = sc.response;
            // A script added with times 2 goes to 1 on its first use and to 0 on its second, when
            // it is removed. One that starts at 0 or below skips the countdown and stays.
            if (sc.remaining > 0 && --sc.remaining == 0)
                m_scripts.removeAt(i);
            return response;
        }
    }
    QMap<QString, QString> form;
    // Inserting into a map lets the last value win when a key is posted more than once.
    for (const auto& [k, v] : decodeFormBody(request.body))
        form.insert(k, v);
    return route(request, sessionAccount(request), form);
}

TestResponse FakeSspanelServer::route(const RecordedRequest& request, Account* me,
                                      const QMap<QString, QString>& form) {
    const QString& path = request.path;
    const QByteArray& method = request.method;
    const qint64 now = QDateTime::currentSecsSinceEpoch();

    // ---- guest pages ----
    if (method == "GET" && path == QLatin1String("/auth/login"))
        return html("<!DOCTYPE html><html><body><form id=\"login\"></form></body></html>");
    if (method == "POST" && path == QLatin1String("/auth/login")) {
        Account* a = account(formValue(form, "email"));
        // An unknown email and a wrong password get the same refusal, so a client cannot tell the
        // two cases apart.
        if (!a || a->password != formValue(form, "passwd"))
            return retMsg(0, QStringLiteral("邮箱或者密码错误"));
        return signedIn(*a, Doc{{"ret", 1}, {"msg", "登录成功"}});
    }
    if (method == "POST" && path == QLatin1String("/auth/register")) {
        // The checks run in a fixed order and the first failure decides the message. A short
        // password that also differs from its repetition is reported as too short.
        const QString email = formValue(form, "email");
        if (email.isEmpty() || !email.contains(QLatin1Char('@')))
            return retMsg(0, QStringLiteral("邮箱不规范"));
        if (account(email))
            return retMsg(0, QStringLiteral("邮箱已经被注册了"));
        if (formValue(form, "passwd").size() < 8)
            return retMsg(0, QStringLiteral("密码请大于8位"));
        if (formValue(form, "passwd") != formValue(form, "repasswd"))
            return retMsg(0, QStringLiteral("两次密码输入不符"));
        if (emailVerify && formValue(form, "emailcode") != emailCode)
            return retMsg(0, QStringLiteral("您的邮箱验证码不正确"));
        // addAccount() supplies the tokens and sample logs; the posted name, class 0 and a zero
        // balance then replace its other starting values.
        Account& a = addAccount(email, formValue(form, "passwd"));
        a.name = formValue(form, "name");
        a.userClass = 0;
        a.money = 0;
        const Doc reply{{"ret", 1}, {"msg", "注册成功！正在进入登录界面"}};
        // With setsCookieOnRegister off, the account exists but no session is opened, so the
        // client has to log in separately.
        return setsCookieOnRegister ? signedIn(a, reply) : json(reply);
    }
    // Sends no mail and creates no code: registration compares against the fixed emailCode, and
    // only while emailVerify is set.
    if (method == "POST" && path == QLatin1String("/auth/send")) {
        if (!formValue(form, "email").contains(QLatin1Char('@')))
            return retMsg(0, QStringLiteral("未填写邮箱"));
        return retMsg(1, QStringLiteral("验证码发送成功，请查收邮件。"));
    }
    // Needs no session, because the token in the path identifies the account; it therefore has to
    // stand before the session check. Offset 6 is the length of "/link/". Each valid token gets
    // the same node list, joined by newlines and encoded as Base64.
    if (method == "GET" && path.startsWith(QLatin1String("/link/"))) {
        for (const auto& a : m_accounts) {
            if (path.mid(6).compare(a.subToken, Qt::CaseInsensitive) == 0)
                return TestResponse::text(nodes.join(QLatin1Char('\n')).toUtf8().toBase64());
        }
        return TestResponse::text("", 404);
    }

    // ---- the signed-in user ----
    if (!me)
        return sessionLost(path);
    Account& a = *me;
    if (method == "GET" && path == QLatin1String("/getuserinfo"))
        return json(Doc{{"ret", 1}, {"info", userInfo(a, request)}});
    if (method == "POST" && path == QLatin1String("/getuserinviteinfo"))
        return json(Doc{{"ret", 1},
                        {"inviteInfo",
                         {{"code", {{"id", a.id}, {"code", s(a.inviteCode)}, {"user_id", a.id}}},
                          {"invite_num", 5},
                          {"invite_gift", 10},
                          {"invite_get_money", "2"},
                          {"code_payback", 20},
                          {"paybacks_sum", "12.50"}}}});
    if (method == "GET" && path == QLatin1String("/user/ajax_data/table/traffic_log"))
        return json(Doc{{"data", a.trafficLog}});
    if (method == "POST" && path == QLatin1String("/user/password")) {
        if (formValue(form, "oldpwd") != a.password)
            return retMsg(0, QStringLiteral("旧密码错误"));
        if (formValue(form, "pwd") != formValue(form, "repwd"))
            return retMsg(0, QStringLiteral("两次输入不符合"));
        // Only the password changes: sessions are looked up by key, so those already open go on
        // working.
        a.password = formValue(form, "pwd");
        return retMsg(1, QStringLiteral("修改成功"));
    }
    if (method == "POST" && path == QLatin1String("/user/checkin")) {
        if (a.checkedInToday)
            return retMsg(0, QStringLiteral("您似乎已经签到过了..."));
        a.checkedInToday = true;
        // The traffic member reports the new allowance and not the gain: an account with 100 GB
        // gets "100.25GB". The flag set above makes a second check-in fail without adding
        // anything.
        a.transferEnable += 256.0 * 1024 * 1024;
        return json(Doc{{"ret", 1},
                        {"msg", "获得了 256MB 流量"},
                        {"traffic", s(trafficText(a.transferEnable))},
                        {"trafficInfo", {{"todayUsedTraffic", "0B"}}}});
    }
    if (method == "GET" && path == QLatin1String("/getusershops"))
        return json(Doc{{"ret", 1}, {"arr", {{"shops", shops}}}});
    if (method == "POST" &&
        (path == QLatin1String("/user/buy") || path == QLatin1String("/user/buy_traffic_package"))) {
        const qint64 id = formValue(form, "shop").toLongLong();
        // Points into shops, which must not be changed while this branch still uses it. If two
        // shops share an id, the later one is taken.
        const Doc* shop = nullptr;
        for (const auto& item : shops) {
            if (item.value("id", 0) == id)
                shop = &item;
        }
        if (!shop)
            return retMsg(0, QStringLiteral("非法请求"));
        // Traced for shop 1 with SPRING15 and a balance of 20: 15 * 85 / 100 = 12.75, leaving
        // 7.25. The comparison and the deduction below work in whole cents, and the added 1e-6
        // stops a value stored just under a cent from being floored one cent too low.
        double price = number((*shop)["price"]);
        const QString coupon = formValue(form, "coupon").trimmed();
        if (!coupon.isEmpty()) {
            // UserController::buy looks the code up and calls order() on the missing row: a PHP
            // fatal error, answered by Slim's error page.
            if (!coupons.contains(coupon))
                return html("<html><head><title>Slim Application Error</title></head><body><h1>Slim "
                            "Application Error</h1></body></html>",
                            500);
            // UserController::buy charges price * (100 - credit) / 100, unrounded.
            price = price * (100 - coupons.value(coupon)) / 100.0;
        }
        // UserController::buy compares with bccomp(money, price, 2) and words the refusal as HTML
        // with the unrounded price PHP prints.
        if (std::floor(a.money * 100 + 1e-6) < std::floor(price * 100 + 1e-6))
            return retMsg(
                0, QStringLiteral(
                       "喵喵喵~ 当前余额不足，总价为%1元。</br><a href=\"/user/code\">点击进入充值界面</a>")
                       .arg(QString::number(price, 'g', 14)));
        // bcsub(money, price, 2) truncates to the cent.
        a.money = std::floor((a.money - price) * 100 + 1e-6) / 100.0;
        // Class and allowance are replaced, but the expiry is extended from the later of now and
        // the current end: with 10 days left, a 30-day shop gives 40 days, and an expired account
        // gets 30 from now. Members absent from the content keep the class, set the allowance to 0
        // and add no days.
        const Doc content = shopContent(*shop);
        a.userClass = content.value("class", a.userClass);
        a.transferEnable = content.value("bandwidth", 0) * 1024.0 * 1024 * 1024;
        a.classExpire = std::max(a.classExpire, now) + content.value("expire", 0) * 86400LL;
        // Bought::renew is 0 or the unix time of the next renewal (now + the shop's auto_renew days,
        // only when the buyer asked for it). MetronController's purchase table words it ("不自动续费"
        // or the date), words the shop's auto_reset_bandwidth ("自动重置" / "不自动重置") and marks
        // the plan now in use with usedd 1; bought.price is DECIMAL(12,2), handed over as text.
        const qint64 renewDays = shop->value("auto_renew", 0);
        // Both conditions are needed: the default shops have auto_renew 0, so posting autorenew=1
        // for them still gives 0 and the "not renewed" wording.
        const qint64 renew =
            formValue(form, "autorenew") == QLatin1String("1") && renewDays > 0 ? now + renewDays * 86400 : 0;
        // Only a plan takes over the mark for the plan in use. A traffic package is listed with
        // usedd 0 and leaves the mark on the earlier row.
        const bool plan = path == QLatin1String("/user/buy");
        if (plan)
            for (auto& row : a.bought)
                row["usedd"] = 0;
        // New rows go to the front, so the table reads newest first. The id is worked out before
        // the insertion, so the first purchase gets 1.
        a.bought.insert(
            a.bought.begin(),
            Doc{{"id", a.bought.size() + 1},
                {"shopid", id},
                {"shopname", (*shop)["name"]},
                {"price", s(QString::number(price, 'f', 2))},
                {"datetime", s(localText(now))},
                {"renew", renew > 0 ? s(localText(renew)) : std::string("不自动续费")},
                {"auto_reset", shop->value("auto_reset_bandwidth", 0) ? "自动重置" : "不自动重置"},
                {"usedd", plan ? 1 : 0}});
        // The real site answers with these two members only.
        return retMsg(1, QStringLiteral("购买成功"));
    }
    if (method == "POST" && path == QLatin1String("/user/payment/purchase")) {
        // MetronPay::purchase opens the gateway for the posted price, whatever the shop costs; on
        // payment AbstractPayment credits that amount to the balance and the shop is then bought
        // from it with the coupon.
        const QString tradeNo = QStringLiteral("T%1%2").arg(now).arg(a.payList.size() + 1);
        const QString charged = formValue(form, "price");
        // Stored as posted, before any conversion, so a test can check the exact text. The
        // callback then runs before the new row is added, so payList does not yet show this
        // payment during the call. The balance is not touched here.
        a.gatewayCharges.append(charged);
        if (onGatewayCharge)
            onGatewayCharge(tradeNo, charged);
        // MetronController's payment table: paylist.total is DECIMAL(12,2), sent with "元" appended
        // (total.'元'); the status is the integer 0 until the gateway reports the payment, then 1.
        a.payList.insert(a.payList.begin(),
                         Doc{{"id", a.payList.size() + 1},
                             {"tradeno", s(tradeNo)},
                             {"total", s(QString::number(charged.toDouble(), 'f', 2) + "元")},
                             {"status", 0},
                             {"datetime", s(localText(now))}});
        return json(Doc{{"ret", 1},
                        {"type", "url"},
                        {"tradeno", s(tradeNo)},
                        {"url", s(base(request) + QStringLiteral("/pay/") + tradeNo)}});
    }
    if (method == "POST" && path == QLatin1String("/user/coupon_check")) {
        // UserController::CouponCheck: credit as "<n> %" (percent off), total rounded to cents,
        // the balance and what is still needed; every reply is HTTP 200.
        const QString code = formValue(form, "coupon").trimmed();
        const Doc* shop = nullptr;
        for (const auto& item : shops) {
            if (item.value("id", 0) == formValue(form, "shop").toLongLong())
                shop = &item;
        }
        if (!shop)
            return retMsg(0, QStringLiteral("非法请求"));
        const double price = number((*shop)["price"]);
        // An unknown code is an ordinary refusal here, whereas the buy route answers it with a 500
        // page. An empty code is accepted and means no discount.
        if (!code.isEmpty() && !coupons.contains(code))
            return retMsg(0, QStringLiteral("优惠码无效"));
        const int credit = code.isEmpty() ? 0 : coupons.value(code);
        // Price times the remaining percentage is already the amount in cents, so rounding it and
        // dividing by 100 gives the total: 9.99 with credit 10 gives 899.1, then 899, then 8.99.
        // With a balance of 5, need would be about 3.99; it never drops below 0.
        const double total = std::round(price * (100 - credit)) / 100.0;
        return json(Doc{{"ret", 1},
                        {"name", s(code)},
                        {"credit", s(QStringLiteral("%1 %").arg(credit))},
                        {"total", total},
                        {"money", a.money},
                        {"need", std::max(0.0, total - a.money)}});
    }
    if (method == "GET" && path == QLatin1String("/user/ajax_data/table/paylist"))
        return json(Doc{{"data", a.payList}});
    if (method == "GET" && path == QLatin1String("/user/ajax_data/table/shop"))
        return json(Doc{{"data", a.bought}});
    if (method == "POST" && path == QLatin1String("/getChargeLog"))
        return json(Doc{{"ret", 1}, {"codes", {{"current_page", 1}, {"data", a.chargeLog}}}});
    // Null means that the test set nothing, and the next branch then serves a sample notice. An
    // empty array is not null, so it can be used to show a site without announcements.
    if (method == "GET" && path == QLatin1String("/user/announcement") && !announcements.is_null())
        return json(Doc{{"ret", 1}, {"Anns", announcements}});
    if (method == "GET" && path == QLatin1String("/user/announcement"))
        return json(Doc{{"ret", 1},
                        {"Anns", Doc::array({Doc{{"id", 1},
                                                 {"date", s(localText(now - 86400))},
                                                 {"content", "<h1>维护通知</h1><p>今晚维护。</p>"}}})}});

    // ---- tickets ----
    if (method == "GET" && path == QLatin1String("/user/ajax_data/table/ticket")) {
        Doc rows = Doc::array();
        // Tickets are appended as they are created, so walking backwards lists the newest first.
        for (auto it = tickets.rbegin(); it != tickets.rend(); ++it) {
            if (it->userId != a.id)
                continue;
            // The row names whoever wrote last and not the owner, so after addStaffReply() it
            // shows the staff name. The owner's name is used only for a ticket without comments.
            const QString last = it->comments.isEmpty() ? a.name : it->comments.last().author;
            rows.push_back(Doc{{"id", it->id},
                               {"title", s(it->title)},
                               {"status", it->status},
                               {"datetime", it->datetime},
                               {"user_name", s(last)},
                               {"user_pic", ""}});
        }
        return json(Doc{{"data", rows}});
    }
    // Group 1 is the ticket id and group 2 the optional "/view" suffix, which separates reading
    // from replying below. Plain "/user/ticket" does not match and is used only for creating.
    static const QRegularExpression ticketPath(QStringLiteral("^/user/ticket/(\\d+)(/view)?$"));
    const auto m = ticketPath.match(path);
    if (method == "POST" && path == QLatin1String("/user/ticket")) {
        const QString title = formValue(form, "title");
        const QString content = formValue(form, "content");
        // Refusals are HTTP 200 with ret 0.
        if (refusedWord(content))
            return retMsg(0, QStringLiteral("请求中有不当词语"));
        if (title.isEmpty() || content.isEmpty())
            return retMsg(0, QStringLiteral("非法输入"));
        Ticket t;
        t.id = m_nextTicket++;
        t.userId = a.id;
        t.title = title;
        t.datetime = now;
        // The posted content is stored without the paragraph tags that addTicket() adds, and
        // ticketPage() later prints it as markup.
        t.comments.append({a.name, content, now, false});
        tickets.push_back(t);
        return json(Doc{{"ret", 1}, {"msg", "提交成功"}, {"tid", t.id}});
    }
    if (m.hasMatch()) {
        Ticket* t = nullptr;
        for (auto& item : tickets) {
            // The owner is part of the match, so another user's ticket gives the same 404 as one
            // that does not exist.
            if (item.id == m.captured(1).toLongLong() && item.userId == a.id)
                t = &item;
        }
        if (!t)
            return html("<!DOCTYPE html><html><body>404</body></html>", 404);
        if (method == "GET" && !m.captured(2).isEmpty()) {
            if (!jsonTicketView)
                return html(ticketPage(*t, a.name, request.queryValue(QStringLiteral("page")).toInt()));
            // Unlike the HTML page, this form returns the whole thread in stored order, oldest
            // first, and ignores the page parameter.
            Doc comments = Doc::array();
            for (const Comment& c : t->comments)
                comments.push_back(Doc{{"content", s(c.html)},
                                       {"datetime", c.datetime},
                                       {"is_admin", c.staff ? 1 : 0},
                                       {"commenter_name", s(c.author)}});
            return json(Doc{{"ret", 1},
                            {"data",
                             {{"ticket",
                               {{"id", t->id},
                                {"title", s(t->title)},
                                {"status", t->status},
                                {"datetime", t->datetime},
                                {"user_name", s(a.name)}}},
                              {"comments", comments}}}});
        }
        if (method == "PUT" && m.captured(2).isEmpty()) {
            const QString content = formValue(form, "content");
            if (refusedWord(content))
                return retMsg(0, QStringLiteral("请求中有不当词语"));
            // Closing is handled before the closed check, so closing twice succeeds both times.
            // Content sent along with status 0 is not added to the thread, though a refused word
            // in it still blocks the closing.
            if (formValue(form, "status") == QLatin1String("0")) {
                t->status = 0;
                return retMsg(1, QStringLiteral("工单已关闭"));
            }
            if (t->status == 0)
                return retMsg(0, QStringLiteral("工单已关闭，无法回复"));
            // A reply leaves the status as it is and carries the same time as the rest of this
            // request, in whole seconds.
            t->comments.append({a.name, content, now, false});
            return retMsg(1, QStringLiteral("提交成功"));
        }
    }
    // Also reached when a ticket path comes with the wrong method, such as a GET without "/view"
    // or a PUT with it.
    return html("<!DOCTYPE html><html><body>404 Not Found</body></html>", 404);
}
