/*
 * Checks the ticket and invitation facades from the request they send to the record or error text
 * they return. The data-driven tests repeat the same steps for each server family, using a
 * signed-in fixture whose account record can be changed between calls. Other tests script broken
 * replies, feed JSON straight to the record readers, or swap in small PPanel ports through
 * factories. Those factories and the current-user source outlive a single fixture, so they are
 * cleared after use. The expected texts need the Chinese locale that initTestCase sets.
 */
#include "PanelFixture.h"
#include "support/LogCapture.h"
#include "support/ScopedAppLocale.h"
#include "support/TestMain.h"

#include "base/JsonRead.h"
#include "panel/InviteApi.h"
#include "panel/SupportPorts.h"
#include "panel/TicketApi.h"
#include "panel/ppanel/PpanelSiteConfig.h"

#include <QScopeGuard>
#include <QTest>

// Test data travels through QVariant, so the optional columns of inviteRecords need a registered
// type. The macro has to stand outside any namespace and before the first use of the type.
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {
const QString kEmail = QStringLiteral("gale@example.com");
const QString kPassword = QStringLiteral("gales-password");
const QString kInvalidData = QStringLiteral("服务器返回了无效的数据格式");

// The status the family gives a business error.
int businessStatus(FakePanelFamily family) {
    // Both numbers are the panel's answer to a refused operation, not to a lost session, which
    // lostSession expects as 403.
    return family == FakePanelFamily::xboard ? 400 : 500;
}

// A signed-in account on a fake panel of the family, with both facades.
struct SupportFixture : PanelFixture {
    // Member initializers run after the base is built, so network, tokens and appConfig already
    // exist. The facades get a pointer to the token store before the sign-in below fills it.
    TicketApi tickets{network.get(), &tokens, appConfig.service()};
    InviteApi invites{network.get(), &tokens, appConfig.service()};
    explicit SupportFixture(FakePanelFamily family) : PanelFixture(family) {
        panel.addAccount(kEmail, kPassword);
        signIn(kEmail);
    }
    // Gives the panel's own record, not a copy: a value written here changes what the panel
    // answers next. The account must exist, since the lookup is dereferenced unchecked.
    FakeTokenPanel::Doc& user() { return panel.account(kEmail)->user; }
};

// Stands in for the PPanel client. Its subject and its error text are ones the fake panel would
// not produce, so a test can tell who answered.
struct ForwardingTickets : PpanelTicketPort {
    QCoro::Task<ApiResult<QList<Ticket>>> fetch() override {
        Ticket t;
        t.id = 7;
        t.subject = QStringLiteral("from ppanel");
        co_return ApiResult<QList<Ticket>>::success({t});
    }
    QCoro::Task<ApiResult<bool>> close(qint64) override {
        // Text and status are both unusual for a close, so any rewording or remapping on the way
        // out would show.
        co_return ApiResult<bool>::failure("closed?", 401);
    }
};

// The factory creates the object out of the test's reach, so the code is static and can be changed
// between two calls.
struct PpanelUserWithCode : PpanelUserPort {
    static inline QString code;
    QCoro::Task<ApiResult<UserSubscribe>> getSubscribeWithUser() override {
        co_return ApiResult<UserSubscribe>::success(
            {User::fromJson(Json{{"email", kEmail.toStdString()}, {"invite_code", code.toStdString()}}),
             SubscribeInfo()});
    }
};
} // namespace

// Tickets and invitations against each server family as it answers, plus the reply readers.
class SupportApiTest : public QObject {
    Q_OBJECT
private slots:
    // The panel's texts are compared word for word as a Chinese user sees them.
    void initTestCase() { m_locale.emplace(AppLocale::fromTag(QStringLiteral("zh_CN"))); }
    void cleanupTestCase() { m_locale.reset(); }
    // Qt Test runs this after each test function and data row, even a failed one, so a fake port
    // set by one test cannot answer in the next.
    void cleanup() {
        dialects::setPpanelTicketFactory({});
        dialects::setPpanelUserFactory({});
    }

    void ticketLifecycle_data() { addServerFamilies(); }
    void ticketLifecycle() {
        QFETCH(FakePanelFamily, family);
        SupportFixture f(family);

        // No level chosen still sends one: the servers require it.
        const auto created = runTask(f.tickets.create("Slow node", "Tokyo is slow"));
        QVERIFY2(created.isSuccess(), qPrintable(created.message().value_or(QString())));
        QCOMPARE(created.data()->subject, QStringLiteral("Slow node"));
        QCOMPARE(created.data()->message.value_or(QString()), QStringLiteral("Tokyo is slow"));
        // The result repeats the subject and message but has no id, so the test takes the id from
        // the list further down.
        QVERIFY(!created.data()->id);
        const Json sent = f.lastBody("/api/v1/user/ticket/save");
        // Compared as text, so the order of the keys and the absence of extra ones count as well
        // as the values.
        QCOMPARE(json::dump(sent),
                 QStringLiteral(R"({"subject":"Slow node","message":"Tokyo is slow","level":0})"));
        QVERIFY(runTask(f.tickets.create("Billing", "Invoice", 2)).isSuccess());
        // A chosen level replaces the default 0 seen in the first request.
        QVERIFY(f.lastBody("/api/v1/user/ticket/save")["level"] == Json(2));

        const auto list = runTask(f.tickets.fetch());
        QVERIFY(list.isSuccess());
        QCOMPARE(list.data()->size(), 2);
        // Tickets are listed in the order they were created, which is what makes index 0 the "Slow
        // node" ticket used from here on.
        QCOMPARE(list.data()->at(1).subject, QStringLiteral("Billing"));
        QCOMPARE(list.data()->at(0).status.value_or(-1), qint64(0));
        const qint64 id = *list.data()->at(0).id;

        QVERIFY(runTask(f.tickets.reply(id, "Still slow")).isSuccess());
        const auto detail = runTask(f.tickets.getDetail(id));
        QVERIFY(detail.isSuccess());
        // The opening text is message 0 and the reply message 1, so one reply makes two messages.
        QCOMPARE(detail.data()->messages.size(), 2);
        QCOMPARE(detail.data()->messages[1].message.value_or(QString()), QStringLiteral("Still slow"));
        QVERIFY(detail.data()->messages[1].isMe);
        // The ticket inside the detail carries the opening text, not the latest reply.
        QCOMPARE(detail.data()->ticket.message.value_or(QString()), QStringLiteral("Tokyo is slow"));

        QVERIFY(runTask(f.tickets.close(id)).isSuccess());
        // Status goes from 0 while the ticket is open to 1 once it is closed.
        QCOMPARE(runTask(f.tickets.getDetail(id)).data()->ticket.status.value_or(-1), qint64(1));
        // The server's own refusals reach the screen with its text.
        const auto late = runTask(f.tickets.reply(id, "Hello?"));
        QCOMPARE(late.message().value_or(QString()), QStringLiteral("工单已关闭，无法回复"));
        QCOMPARE(late.statusCode().value_or(0), businessStatus(family));
        // Only two tickets were created, and 99 is not the id of either.
        const auto missing = runTask(f.tickets.getDetail(99));
        QCOMPARE(missing.message().value_or(QString()), QStringLiteral("工单不存在"));
        QVERIFY(!runTask(f.tickets.close(99)).isSuccess());
        // Refusals by the server are not a lost session, so none of them may raise the
        // token-expired notice and sign the user out.
        QCOMPARE(f.tokenExpiredCount(), 0);
    }

    void invitations_data() { addServerFamilies(); }
    void invitations() {
        QFETCH(FakePanelFamily, family);
        SupportFixture f(family);

        auto info = runTask(f.invites.fetch());
        QVERIFY(info.isSuccess());
        QVERIFY(info.data()->codes.isEmpty());
        QCOMPARE(info.data()->commissionRate, qint64(10));
        // The fallback of -1 cannot be a real count, so an absent value fails here instead of
        // passing as 0.
        QCOMPARE(info.data()->invitedCount.value_or(-1), qint64(0));

        // The servers answer true; the new code comes from the refetched list.
        const auto first = runTask(f.invites.generate());
        QVERIFY(first.isSuccess());
        const auto second = runTask(f.invites.generate());
        QVERIFY(second.isSuccess());
        // With one code already listed, the second call has to pick out the new one. Returning the
        // head of the list both times would give equal codes and fail here.
        QVERIFY(!first.data()->isEmpty() && *first.data() != *second.data());
        info = runTask(f.invites.fetch());
        QCOMPARE(info.data()->codes.size(), 2);
        // The refetched list is in order of creation, so each returned code can be matched to its
        // place.
        QCOMPARE(info.data()->codes[0].code, *first.data());
        QCOMPARE(info.data()->codes[1].code, *second.data());
        QCOMPARE(info.data()->codes[1].usedCount.value_or(-1), qint64(0)); // from "pv"

        // The account starts without enough commission, so the first withdrawal must be refused
        // with the server's own text and status.
        auto r = runTask(f.invites.withdraw("支付宝", "gale@alipay"));
        QCOMPARE(r.message().value_or(QString()), QStringLiteral("当前余额不足以提现"));
        QCOMPARE(r.statusCode().value_or(0), businessStatus(family));
        // Written straight into the panel's record. It has to come before the next withdrawal and
        // also provides the commission for the transfer below.
        f.user()["commission_balance"] = 5000;
        QVERIFY(runTask(f.invites.withdraw("支付宝", "gale@alipay")).isSuccess());
        QVERIFY(f.lastBody("/api/v1/user/ticket/withdraw") ==
                Json({{"withdraw_method", "支付宝"}, {"withdraw_account", "gale@alipay"}}));
        QCOMPARE(runTask(f.invites.withdraw("PayPal", "gale")).message().value_or(QString()),
                 QStringLiteral("不支持的提现方式"));

        QVERIFY(runTask(f.invites.transfer(1234)).isSuccess());
        QVERIFY(f.lastBody("/api/v1/user/transfer") == Json({{"transfer_amount", 1234}}));
        // The amount is passed on unscaled: the starting balance of 1250 plus 1234 gives 2484.
        QCOMPARE(f.user()["balance"].get<qint64>(), qint64(1250 + 1234));
        // No commission balance set in this test comes near 999999, so the refusal is about the
        // amount.
        QCOMPARE(runTask(f.invites.transfer(999999)).message().value_or(QString()),
                 QStringLiteral("推广佣金余额不足"));
        QCOMPARE(f.tokenExpiredCount(), 0);
    }

    void lostSession_data() { addServerFamilies(); }
    void lostSession() {
        QFETCH(FakePanelFamily, family);
        SupportFixture f(family);
        // Replaces the valid token from sign-in with one the panel does not know. The facade reads
        // the same store, so its next request carries the bad token.
        runTask(f.tokens.saveToken("expired-token"));
        const auto r = runTask(f.tickets.fetch());
        QCOMPARE(r.statusCode().value_or(0), 403);
        QCOMPARE(r.message().value_or(QString()), QStringLiteral("未登录或登陆已过期"));
        // At least one notice is required; the test leaves open how many are sent.
        QVERIFY(f.tokenExpiredCount() >= 1);
    }

    // Transport failures give each operation's own text, without a status.
    void transportFailures_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("text");
        QTest::newRow("fetch") << "/api/v1/user/ticket/fetch"
                               << "fetch"
                               << "获取工单列表失败，请稍后重试";
        // Same route as the row above, so only the text and the logged name can show which
        // operation failed.
        QTest::newRow("detail") << "/api/v1/user/ticket/fetch"
                                << "getDetail"
                                << "获取工单详情失败，请稍后重试";
        QTest::newRow("create") << "/api/v1/user/ticket/save"
                                << "create"
                                << "创建工单失败，请稍后重试";
        QTest::newRow("reply") << "/api/v1/user/ticket/reply"
                               << "reply"
                               << "回复工单失败，请稍后重试";
        QTest::newRow("close") << "/api/v1/user/ticket/close"
                               << "close"
                               << "关闭工单失败，请稍后重试";
        QTest::newRow("invites") << "/api/v1/user/invite/fetch"
                                 << "invites"
                                 << "获取邀请信息失败，请稍后重试";
        QTest::newRow("generate") << "/api/v1/user/invite/save"
                                  << "generate"
                                  << "生成邀请码失败，请稍后重试";
        QTest::newRow("withdraw") << "/api/v1/user/ticket/withdraw"
                                  << "withdraw"
                                  << "提现失败，请稍后重试";
        QTest::newRow("transfer") << "/api/v1/user/transfer"
                                  << "transfer"
                                  << "划转失败，请稍后重试";
    }
    void transportFailures() {
        QFETCH(QString, path);
        QFETCH(QString, operation);
        QFETCH(QString, text);
        SupportFixture f(FakePanelFamily::v2board);
        // No method is named because the rows cover reads as well as writes with this one script.
        f.panel.script("", path, TestResponse::dropped());
        LogCapture log;
        std::optional<QString> message;
        // Starts as a present 0, so the check for an absent status further down passes only if the
        // result really replaced it.
        std::optional<int> status = 0;
        // Generic because the operations return different result types. A failed check leaves only
        // this lambda; message then stays unset and the text comparison below fails too.
        auto take = [&](const auto& r) {
            QVERIFY(!r.isSuccess());
            message = r.message();
            status = r.statusCode();
        };
        if (operation == "fetch")
            take(runTask(f.tickets.fetch()));
        else if (operation == "getDetail")
            take(runTask(f.tickets.getDetail(1)));
        else if (operation == "create")
            take(runTask(f.tickets.create("s", "m")));
        else if (operation == "reply")
            take(runTask(f.tickets.reply(1, "m")));
        else if (operation == "close")
            take(runTask(f.tickets.close(1)));
        else if (operation == "invites")
            take(runTask(f.invites.fetch()));
        else if (operation == "generate")
            take(runTask(f.invites.generate()));
        else if (operation == "withdraw")
            take(runTask(f.invites.withdraw("USDT", "T-wallet")));
        else
            take(runTask(f.invites.transfer(100)));
        QCOMPARE(message.value_or(QString()), text);
        QVERIFY(!status);
        // Withdrawal belongs to InviteApi although its route lies under ticket/, so the path alone
        // does not decide the name.
        const QString facade =
            path.contains("ticket/") && operation != "withdraw" ? "TicketApi" : "InviteApi";
        // The table says "invites" to keep InviteApi's fetch apart from the ticket one; the log
        // shows it as [InviteApi.fetch].
        const QString logged = operation == "invites" ? "fetch" : operation;
        QVERIFY(log.contains(QStringLiteral("[%1.%2] Error: ").arg(facade, logged)));
    }

    // Replies of the wrong shape fail as unreadable; odd but valid ones are read as the panels mean.
    void unreadableReplies() {
        SupportFixture f(FakePanelFamily::v2board);
        // One bad element fails the whole list instead of being dropped. The trailing 1 limits the
        // script to a single reply, so the next script for this route can take over.
        f.panel.script("GET", "/api/v1/user/ticket/fetch",
                       TestResponse::json(R"({"data":[{"id":1,"subject":"a"},"oops"]})"), 1);
        QCOMPARE(runTask(f.tickets.fetch()).message().value_or(QString()), kInvalidData);
        f.panel.script("GET", "/api/v1/user/ticket/fetch", TestResponse::json(R"({"data":{"list":[]}})"), 1);
        // An object holding an empty "list" is a valid reply with no tickets, unlike the mixed
        // list above.
        QVERIFY(runTask(f.tickets.fetch()).data()->isEmpty());
        // An array of numbers where a single ticket's detail is expected cannot be read as one.
        f.panel.script("GET", "/api/v1/user/ticket/fetch", TestResponse::json(R"({"data":[1,2]})"), 1);
        QCOMPARE(runTask(f.tickets.getDetail(1)).message().value_or(QString()), kInvalidData);
        // The rate must be a JSON number; "20" as text is not converted and fails the whole reply.
        f.panel.script("GET", "/api/v1/user/invite/fetch",
                       TestResponse::json(R"({"data":{"codes":[],"commission_rate":"20"}})"), 1);
        QCOMPARE(runTask(f.invites.fetch()).message().value_or(QString()), kInvalidData);
        // A panel that answers with the code itself.
        f.panel.script("GET", "/api/v1/user/invite/save", TestResponse::json(R"({"data":{"code":"ABCD"}})"),
                       1);
        QCOMPARE(runTask(f.invites.generate()).data().value_or(QString()), QStringLiteral("ABCD"));
        // The one request counted is the scripted fetch above, so generate added none.
        QVERIFY(f.panel.requestsTo("/api/v1/user/invite/fetch").size() == 1); // no refetch needed
    }

    void ticketRecords() {
        // A null subject becomes an empty string, while the "subject":5 case further down is an
        // error: null counts as missing, a wrong type does not.
        Ticket t = Ticket::fromTokenJson(Json{{"subject", nullptr}, {"message", "plain"}});
        QVERIFY(t.subject.isEmpty());
        QCOMPARE(t.message.value_or(QString()), QStringLiteral("plain"));

        // In a detail, "message" is normally the array of messages. Plain text there is accepted
        // but yields no messages.
        TicketDetail d = TicketDetail::fromTokenJson(Json{{"id", 3}, {"message", "plain"}});
        QVERIFY(d.messages.isEmpty());
        d = TicketDetail::fromTokenJson(Json{{"id", 3}, {"message", Json::array()}});
        // With an empty array there is no first message to take the opening text from, so it stays
        // absent.
        QVERIFY(d.messages.isEmpty() && !d.ticket.message);
        d = TicketDetail::fromTokenJson(Json{{"id", 3},
                                             {"level", 1},
                                             {"message",
                                              {{{"id", 1}, {"message", "first"}},
                                               {{"id", 2}, {"message", "second"}, {"is_me", 1}},
                                               {{"is_me", true}}}}});
        // The ticket's own text is taken from the first element of the array.
        QCOMPARE(d.ticket.message.value_or(QString()), QStringLiteral("first"));
        // The third element has neither id nor text and still counts as a message.
        QCOMPARE(d.messages.size(), 3);
        QVERIFY(!d.messages[0].isMe); // no "is_me": the staff's
        QVERIFY(d.messages[1].isMe && d.messages[2].isMe);
        // Only 1 and true mark a message as the user's own; another non-zero number such as 2 does
        // not.
        QCOMPARE(TicketMessage::fromTokenJson(Json{{"is_me", 2}}).isMe, false);

        // Each value has one wrong type: a number as text, a number as text field, a word as
        // level, and an array in place of the object.
        for (const Json& bad : {Json{{"id", "1"}}, Json{{"subject", 5}}, Json{{"level", "high"}},
                                Json{{"message", 5}}, Json::array()}) {
            bool threw = false;
            // Caught by hand so that the failure message can print the JSON that was wrongly
            // accepted. Only JsonFormatError counts; another exception type is not caught here.
            try {
                Ticket::fromTokenJson(bad);
            } catch (const JsonFormatError&) {
                threw = true;
            }
            QVERIFY2(threw, qPrintable(json::dump(bad)));
        }
    }

    void inviteRecords_data() {
        QTest::addColumn<Json>("data");
        QTest::addColumn<qint64>("rate");
        QTest::addColumn<std::optional<qint64>>("invited");
        QTest::addColumn<std::optional<qint64>>("total");
        QTest::addColumn<std::optional<qint64>>("available");
        QTest::addColumn<std::optional<qint64>>("pending");
        const std::optional<qint64> none;
        // The positions are invited, total, pending, rate and available, so [3,1200,300,20,900]
        // gives rate 20 and available 900.
        QTest::newRow("positional") << Json::parse(R"({"codes":[],"stat":[3,1200,300,20,900]})") << qint64(20)
                                    << std::optional<qint64>(3) << std::optional<qint64>(1200)
                                    << std::optional<qint64>(900) << std::optional<qint64>(300);
        // Missing positions and a null are tolerated. The amounts stay absent, while the rate,
        // which is not optional, falls back to 0.
        QTest::newRow("short positional")
            << Json::parse(R"({"codes":[],"stat":[3,1200,null]})") << qint64(0) << std::optional<qint64>(3)
            << std::optional<qint64>(1200) << none << none;
        // The keyed form names its fields. Here "valid_count" does not stand in for the total, and
        // the available amount comes from beside "stat", not from inside it.
        QTest::newRow("keyed, own available")
            << Json::parse(R"({"stat":{"registered_count":4,"commission_rate":15,"valid_count":2},
                               "available_commission":50})")
            << qint64(15) << std::optional<qint64>(4) << none << std::optional<qint64>(50) << none;
        // A top-level rate of 0 counts as not given, so position 3 of the array supplies 25. The
        // top-level invited count of 9 is kept over the array's 1.
        QTest::newRow("rate 0 yields to stat")
            << Json::parse(R"({"commission_rate":0,"invited_count":9,"stat":[1,2,3,25,4]})") << qint64(25)
            << std::optional<qint64>(9) << std::optional<qint64>(2) << std::optional<qint64>(4)
            << std::optional<qint64>(3);
        // A "stat" that is neither array nor object is ignored without failing the record, and the
        // top-level rate stands.
        QTest::newRow("no stat") << Json::parse(R"({"commission_rate":30,"stat":"n/a"})") << qint64(30)
                                 << none << none << none << none;
    }
    void inviteRecords() {
        QFETCH(Json, data);
        QFETCH(qint64, rate);
        QFETCH(std::optional<qint64>, invited);
        QFETCH(std::optional<qint64>, total);
        QFETCH(std::optional<qint64>, available);
        QFETCH(std::optional<qint64>, pending);
        const InviteInfo info = InviteInfo::fromTokenJson(data);
        QCOMPARE(info.commissionRate, rate);
        QCOMPARE(info.invitedCount, invited);
        QCOMPARE(info.totalCommission, total);
        QCOMPARE(info.availableCommission, available);
        // The pending amount exists only inside the optional stat, so a record without one is
        // compared as absent.
        QCOMPARE(info.stat ? info.stat->pendingCommission : std::nullopt, pending);
    }

    void inviteCodes() {
        const InviteCode byPv =
            InviteCode::fromTokenJson(Json{{"code", "X1"}, {"used_count", nullptr}, {"pv", 5}});
        // A null "used_count" counts as missing, so "pv" supplies the number.
        QCOMPARE(byPv.usedCount.value_or(-1), qint64(5));
        // With both present, "used_count" wins over "pv".
        QCOMPARE(InviteCode::fromTokenJson(Json{{"used_count", 2}, {"pv", 5}}).usedCount.value_or(-1),
                 qint64(2));
        // A code entry without "code" reads as an empty string, not as an error.
        QVERIFY(InviteCode::fromTokenJson(Json::object()).code.isEmpty());
        // The list of codes must hold objects; the bare 1 makes the whole record unreadable.
        QVERIFY_THROWS_EXCEPTION(JsonFormatError, InviteInfo::fromTokenJson(Json{{"codes", {1}}}));
        // A fraction is refused where a whole number is expected; it is not rounded to 1 or 2.
        QVERIFY_THROWS_EXCEPTION(JsonFormatError, InviteCode::fromTokenJson(Json{{"limit", 1.5}}));
    }

    // PPanel panels go to their client (the PPanel requests themselves are tested against the
    // fake PPanel server).
    void ppanelDispatch() {
        SupportFixture f(FakePanelFamily::v2board);
        // The fake panel still speaks the v2board routes, so a call that was not handed to the
        // PPanel port would show up in its request log.
        f.setPanelType(PanelType::ppanel);

        dialects::setPpanelTicketFactory([] { return std::make_unique<ForwardingTickets>(); });
        const auto list = runTask(f.tickets.fetch());
        QCOMPARE(list.data()->value(0).subject, QStringLiteral("from ppanel"));
        const auto closed = runTask(f.tickets.close(7)); // passed on unchanged
        QCOMPARE(closed.message().value_or(QString()), QStringLiteral("closed?"));
        QCOMPARE(closed.statusCode().value_or(0), 401);
        // The list came from the port, so the shared ticket route must have seen no request.
        QVERIFY(f.panel.requestsTo("/api/v1/user/ticket/fetch").isEmpty());

        // No manual codes on PPanel: the user's referral code, once reloaded through the sign-in
        // service start-up hands the facade.
        PpanelSiteConfig site(f.network.get(), &f.tokens);
        // Declared after site, so it is destroyed first and does not outlive the object it points
        // to.
        ScopedInstance<PpanelSiteConfig> siteScope{&site};
        // The lambda holds f by reference and is stored outside this test, so it must not stay set
        // once f is gone.
        InviteApi::setCurrentUserSource([&f](bool refresh) { return f.auth->getCurrentUser(refresh); });
        // Clears the source on every way out, including a failed check that returns early.
        // Declared after f, it runs before f is destroyed.
        const auto forget = qScopeGuard([] { InviteApi::setCurrentUserSource({}); });
        // No user factory is set yet, so no referral code can be loaded and the fixed explanation
        // is returned.
        QCOMPARE(runTask(f.invites.generate()).message().value_or(QString()), InviteApi::noManualCodeText());
        dialects::setPpanelUserFactory([] { return std::make_unique<PpanelUserWithCode>(); });
        PpanelUserWithCode::code = QString();
        // A user that loads but has an empty code gets the same explanation, not a success with
        // empty text.
        QCOMPARE(runTask(f.invites.generate()).message().value_or(QString()), InviteApi::noManualCodeText());
        PpanelUserWithCode::code = QStringLiteral("REF42");
        // The code changed after the previous call, so this passes only if the user is loaded
        // again each time.
        QCOMPARE(runTask(f.invites.generate()).data().value_or(QString()), QStringLiteral("REF42"));
        QVERIFY(f.panel.requestsTo("/api/v1/user/invite/save").isEmpty());
    }

private:
    // Filled in initTestCase and emptied in cleanupTestCase, so the locale covers the test
    // functions only.
    std::optional<ScopedAppLocale> m_locale;
};

// The moc output included below refers to the class, so it has to follow the definition.
TELVO_TEST(SupportApiTest)
#include "SupportApiTest.moc"
