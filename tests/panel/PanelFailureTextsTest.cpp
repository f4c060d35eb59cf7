/*
 * Provokes failures and a few gift card results, then compares the resulting message with the
 * exact text expected in a given language. A row names a locale and a scenario; the test sets the
 * locale, and the scenario name picks a branch that builds its fixture, scripts a reply, makes the
 * call and hands back the message. Some branches skip the network and feed a ready reply or error
 * to the code that words it. The locale has to be in force before the scenario runs, because the
 * text is made during the call.
 */
#include "PanelFixture.h"
#include "PpanelFixture.h"
#include "SspanelFixture.h"
#include "support/ScopedAppLocale.h"
#include "support/TestMain.h"

#include "net/HttpErrorTexts.h"
#include "panel/PlanApi.h"
#include "panel/ServerApi.h"
#include "panel/sspanel/SSPanelMetronAuthApi.h"
#include "panel/sspanel/SSPanelMetronBaseApi.h"
#include "panel/sspanel/SSPanelMetronTicketApi.h"

#include <QTest>

namespace {
const QString kEmail = QStringLiteral("alice@example.com");
const QString kPassword = QStringLiteral("correct-horse");

// Builds a reply by hand, so that the parsing can be tested without a server in between.
HttpResponse sspanelReply(int status, const QByteArray& body) {
    HttpResponse r;
    r.statusCode = status;
    r.body = body;
    return r;
}

// Gives the message the SSPanel client attaches to a reply, or an empty text when there is none.
// The reply goes straight into the parser; the fixture just supplies the network and token objects
// its constructor takes.
QString sspanelVerdict(const HttpResponse& reply) {
    SspanelFixture f;
    SSPanelMetronBaseApi api(f.network.get(), &f.tokens);
    // The payload pointer may be null, so the callback turns that into a null Json instead of
    // dereferencing it.
    const auto r =
        api.parseResponse<Json>(reply, [](const Json* payload) { return payload ? *payload : Json(); });
    return r.message.value_or(QString());
}

// A token-style panel with the account signed in.
struct SignedInPanel : PanelFixture {
    // The account must exist before the sign-in, which asks the panel to issue a session for that
    // address.
    SignedInPanel() {
        panel.addAccount(kEmail, kPassword);
        signIn(kEmail);
    }
};

// What the user is told in each case, made through the dialect's own client against a fake panel.
QString failureText(const QString& scenario) {
    // A branch builds its fixture in its own scope, so a row starts just the fake panel it needs.
    // Here the reply is valid JSON, but a user record with nothing but an id is treated as
    // unreadable.
    if (scenario == "token user info unreadable") {
        SignedInPanel f;
        f.panel.script("GET", "/api/v1/user/info", TestResponse::json(R"({"data":{"id":1}})"));
        return runTask(f.api->getUserInfo()).message().value_or(QString());
    }
    // This uses the plain fixture, since a sign-in begins without a session. The body "denied" is
    // not JSON, so the user gets a general refusal text and not that word.
    if (scenario == "token sign-in refused") {
        PanelFixture f;
        f.panel.script("POST", "/api/v1/passport/auth/login", TestResponse::text("denied", 401));
        return runTask(f.api->login(kEmail, kPassword)).message().value_or(QString());
    }
    // The connection is dropped without a reply, so there is no cause to name and the text just
    // suggests trying later.
    if (scenario == "token orders unreachable") {
        SignedInPanel f;
        f.panel.script("GET", "/api/v1/user/order/fetch", TestResponse::dropped());
        PlanApi shop(f.network.get(), &f.tokens, f.appConfig.service());
        return runTask(shop.getOrders()).message().value_or(QString());
    }
    // An empty object with status 500 carries no message of the panel's own, which leaves the
    // client's text for the operation.
    if (scenario == "token checkout refused") {
        SignedInPanel f;
        f.panel.script("POST", "/api/v1/user/order/checkout", TestResponse::json("{}", 500));
        PlanApi shop(f.network.get(), &f.tokens, f.appConfig.service());
        return runTask(shop.checkout(QStringLiteral("2026010100000001"), 1)).message().value_or(QString());
    }
    // Status 422 with no message has a wording of its own: it speaks of the input and does not
    // name the operation.
    if (scenario == "token input refused") {
        SignedInPanel f;
        f.panel.script("POST", "/api/v1/user/order/save", TestResponse::json("{}", 422));
        PlanApi shop(f.network.get(), &f.tokens, f.appConfig.service());
        return runTask(shop.createOrder(1, QStringLiteral("month_price"), std::nullopt))
            .message()
            .value_or(QString());
    }
    // The same fallback as for the checkout, this time reached with status 400 and through the
    // user API.
    if (scenario == "token lucky check-in refused") {
        SignedInPanel f;
        f.panel.script("POST", "/api/v1/user/checkin", TestResponse::json("{}", 400));
        return runTask(f.api->luckyCheckin(QStringLiteral("GB"), 1)).message().value_or(QString());
    }
    // The reply parses as JSON but is a list, so this checks the test for an object and not the
    // parser.
    if (scenario == "ppanel reply not an object") {
        PpanelFixture f;
        f.panel.script("GET", "/v1/public/user/info", TestResponse::json("[1,2]"));
        return runTask(f.api().getUserInfo()).message().value_or(QString());
    }
    // Status 200 does not make an empty body acceptable.
    if (scenario == "sspanel empty reply")
        return sspanelVerdict(sspanelReply(200, ""));
    // The status decides here: the 401 gives the session text although the body is readable JSON.
    if (scenario == "sspanel session lost")
        return sspanelVerdict(sspanelReply(401, R"({"ret":1})"));
    // A 403 whose page carries the shield's title and name gets advice about the provider, not the
    // text for a lost session.
    if (scenario == "cloudflare page")
        return sspanelVerdict(sspanelReply(403, "<html><title>Just a moment...</title>cloudflare</html>"));
    // A sign-in whose reply is not the panel's JSON (a proxy's error page, a broken body, no answer).
    if (scenario.startsWith(QLatin1String("sspanel sign-in"))) {
        // The end of the scenario name picks the reply. "unreachable" has no test of its own and
        // takes the last branch, so a misspelt ending would also land on the dropped connection.
        SspanelFixture f;
        if (scenario.endsWith(QLatin1String("web page")))
            f.panel.script("POST", "/auth/login", TestResponse::text("<!DOCTYPE html><html></html>", 200));
        else if (scenario.endsWith(QLatin1String("unreadable")))
            f.panel.script("POST", "/auth/login", TestResponse::json(R"({"ret":)"));
        else
            f.panel.script("POST", "/auth/login", TestResponse::dropped());
        // In contrast to the token-style results, the message is a plain member here, not a
        // method.
        return runTask(f.api<SSPanelMetronAuthApi>().login(kEmail, kPassword)).message.value_or(QString());
    }
    // What a redeemed gift card gave, on an Xboard panel and on the others.
    if (scenario.startsWith(QLatin1String("gift card"))) {
        // The name carries both inputs: "gift card xboard 3" means an Xboard panel and type 3,
        // while "gift card 2" means v2board and type 2.
        const bool xboard = scenario.contains(QLatin1String("xboard"));
        // The type is the last character, so these names must end in one digit; digitValue gives
        // -1 for anything else.
        const qint64 type = scenario.back().digitValue();
        // The value is 1250 just for type 1 off Xboard, where it is read as cents and shown as
        // ¥12.50. The remaining cases use 30, which is shown unchanged or left out of the text.
        return UserApi::giftCardResultMessage(xboard ? PanelType::xboard : PanelType::v2board, type,
                                              type == 1 && !xboard ? Json(1250) : Json(30));
    }
    // An Xboard reward object, each member a line.
    if (scenario == "xboard rewards")
        return UserApi::xboardRewardLines(Json{{"transfer_enable", 10737418240LL},
                                               {"device_limit", 2},
                                               {"plan_id", 1},
                                               {"plan_validity_days", 90}})
            .join(QLatin1Char('\n'));
    // The expected text names the route, because this message tells which reply had the wrong
    // shape.
    if (scenario == "server list not an object") {
        SignedInPanel f;
        f.panel.script("GET", "/api/v1/user/server/fetch", TestResponse::json("[1]"));
        return runTask(ServerApi(f.network.get(), &f.tokens).fetchServers(std::nullopt))
            .message()
            .value_or(QString());
    }
    if (scenario == "sspanel web page")
        return sspanelVerdict(sspanelReply(200, "<!DOCTYPE html><html><body>502</body></html>"));
    // No reply is scripted, so the fake server answers in its usual way. The account is registered
    // and signed in first, so that a missing session cannot be the reason for the refusal.
    if (scenario == "sspanel refused words") {
        SspanelFixture f;
        f.panel.addAccount(kEmail, kPassword);
        f.signIn(kEmail);
        return runTask(f.api<SSPanelMetronTicketApi>().create(QStringLiteral("my user page"),
                                                              QStringLiteral("hi")))
            .message.value_or(QString());
    }
    // No connection is made: the error is filled in by hand, and its kind alone selects the text.
    if (scenario == "certificate") {
        TransportError e;
        e.kind = TransportErrorKind::badCertificate;
        return transportErrorText(e);
    }
    // A misspelt scenario gives a text that no row expects, so the row fails instead of passing
    // unnoticed.
    return QStringLiteral("unknown scenario");
}
} // namespace

// The texts of a failed panel call name the operation and the cause in the user's language; a
// Chinese user sees the same words as before.
class PanelFailureTextsTest : public QObject {
    Q_OBJECT
private slots:
    void textsFollowTheLocale_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("expected");
        // Adds one row and builds its tag from locale and scenario, as in "ru certificate", so a
        // failed run shows both. These two are plain ASCII and go through Latin-1; the expected
        // text is converted by QString itself, which reads the literal as UTF-8 and so keeps
        // Cyrillic, Arabic and Chinese intact.
        const auto row = [](const char* locale, const char* scenario, const QString& expected) {
            QTest::addRow("%s %s", locale, scenario)
                << QString::fromLatin1(locale) << QString::fromLatin1(scenario) << expected;
        };
        row("en", "token user info unreadable",
            "Loading the account details failed: The server returned data in an invalid format");
        // Russian joins operation and cause with a dash where English and Chinese use a colon. The
        // joining is therefore part of the translation and cannot be done by gluing two texts
        // together.
        row("ru", "token user info unreadable",
            "Загрузка данных аккаунта: ошибка — Сервер вернул данные в неверном формате");
        row("zh_CN", "token user info unreadable", "获取用户信息失败：服务器返回了无效的数据格式");
        row("en", "token sign-in refused",
            "Sign-in failed: The server refused the request, please check your input or try again later");
        row("zh_CN", "token sign-in refused", "登录失败：服务器拒绝了请求，请检查输入或稍后重试");
        // The rows without a cause use a different sentence, not the joined form with its end cut
        // off.
        row("en", "token orders unreachable", "Loading the orders failed, please try again later");
        row("ja", "token orders unreachable", "注文一覧の取得に失敗しました。後でもう一度お試しください");
        row("zh_CN", "token orders unreachable", "获取订单列表失败，请稍后重试");
        row("en", "token checkout refused", "Paying the order failed");
        row("ru", "token checkout refused", "Оплата заказа: ошибка");
        row("zh_CN", "token checkout refused", "结算订单失败");
        row("en", "token input refused", "The server did not accept the input");
        row("ja", "token input refused", "サーバーが入力内容を受け付けませんでした");
        row("zh_CN", "token input refused", "验证失败");
        row("en", "token lucky check-in refused", "Lucky check-in failed");
        row("zh_CN", "token lucky check-in refused", "运气签到失败");
        row("en", "ppanel reply not an object",
            "Loading the account details failed: Unexpected reply format");
        row("zh_CN", "ppanel reply not an object", "获取用户信息失败：响应格式错误");
        row("en", "sspanel empty reply", "The server sent an empty reply");
        row("zh_CN", "sspanel empty reply", "响应为空");
        row("en", "sspanel session lost", "Session expired, please login again");
        row("en", "cloudflare page",
            "Cloudflare protection (the 5-second shield) was detected; the app cannot pass this check. "
            "Please "
            "ask your provider to turn off \"Under Attack\" mode in Cloudflare or to allow the API domain.");
        row("zh_CN", "cloudflare page",
            "检测到 Cloudflare 防护（5秒盾），APP 无法通过此验证。请联系服务商在 Cloudflare 中关闭\"Under "
            "Attack\"模式或将 API 域名加入白名单");
        // The sign-in uses a shorter text for a web page than the general parser does: the
        // "sspanel web page" rows also ask the user to check the server settings.
        row("en", "sspanel sign-in web page", "The server sent a web page instead of its data");
        row("ru", "sspanel sign-in web page", "Сервер вернул веб-страницу вместо данных");
        row("zh_CN", "sspanel sign-in web page", "服务器返回了 HTML 页面");
        row("en", "sspanel sign-in unreadable",
            "The server's reply could not be read, please try again later");
        row("zh_CN", "sspanel sign-in unreadable", "数据解析错误，请稍后重试");
        row("vi", "sspanel sign-in unreachable", "Lỗi mạng, vui lòng thử lại sau");
        row("zh_CN", "sspanel sign-in unreachable", "网络错误，请稍后重试");
        // Xboard shows the bare value, so 30 stays 30 with no currency sign or unit.
        row("en", "gift card xboard 1", "🎁 Redeemed! You received a general reward (value: 30)");
        row("zh_CN", "gift card xboard 1", "🎁 兑换成功！获得通用奖励 (价值: 30)");
        row("ru", "gift card xboard 3", "🎊 Сюрприз открыт! Вы получили награду-сюрприз (стоимость: 30)");
        row("en", "gift card 1", "💰 Balance increased by ¥12.50");
        row("zh_CN", "gift card 1", "💰 余额增加 ¥12.50");
        row("ru", "gift card 2", "📅 Срок действия продлён на 30 дн.");
        row("zh_CN", "gift card 2", "📅 有效期延长 30 天");
        // Type 4 does not show its value: the 30 passed in appears nowhere in the text.
        row("ar", "gift card 4", "🔄 تمت إعادة تعيين البيانات: بدأ استخدام هذا الشهر من الصفر");
        // Type 9 has no wording of its own and gets the general success text, again without the
        // value.
        row("zh_CN", "gift card 9", "✅ 礼品卡兑换成功");
        // 10737418240 bytes is 10 × 1024³ and appears as 10 GB. Four members make three lines,
        // because the plan id and its 90 days share the last one.
        row("en", "xboard rewards",
            "📶 Traffic increased by 10 GB\n📱 Device limit increased by 2\n"
            "🎉 Congratulations! Your plan has been activated (90 days)");
        row("ja", "xboard rewards",
            "📶 データ通信量が 10 GB 増えました\n📱 デバイス数の上限が 2 台増えました\n"
            "🎉 おめでとうございます！プランが有効になりました（90 日）");
        row("zh_CN", "xboard rewards", "📶 流量增加 10 GB\n📱 设备数增加 2 台\n🎉 恭喜！套餐已开通（90 天）");
        row("en", "server list not an object", "server/fetch: the reply is not a JSON object");
        row("zh_CN", "server list not an object", "server/fetch 响应非 JSON 对象");
        row("en", "sspanel web page",
            "The server sent a web page instead of its data, please check the server settings");
        row("zh_CN", "sspanel web page", "服务器返回了 HTML 页面，请检查服务器配置");
        row("ru", "sspanel refused words", "Запрос содержит недопустимые слова");
        row("zh_CN", "sspanel refused words", "请求中有不当词语");
        row("en", "certificate",
            "This computer's root certificates may be out of date, so the server certificate cannot be "
            "verified. Please install the system updates and try again, or contact support.");
        row("zh_CN", "certificate",
            "本机系统根证书可能过旧，无法验证服务器证书。请运行系统更新后重试，或联系客服。");
    }
    void textsFollowTheLocale() {
        QFETCH(QString, locale);
        QFETCH(QString, scenario);
        QFETCH(QString, expected);
        // The object needs a name: an unnamed temporary would be gone at the end of this line,
        // before the scenario produces its text.
        const ScopedAppLocale chosen(AppLocale::fromTag(locale));
        QCOMPARE(failureText(scenario), expected);
    }
};

TELVO_TEST(PanelFailureTextsTest)
#include "PanelFailureTextsTest.moc"
