#include "net/HttpErrorTexts.h"

#include "l10n/Localizations.h"
#include "support/ScopedAppLocale.h"
#include "support/TestMain.h"

#include <QScopeGuard>
#include <QTest>

namespace {
HttpResponse reply(int status, const QString& contentType, const QByteArray& body,
                   QMap<QString, QString> extra = {}) {
    HttpResponse r;
    r.statusCode = status;
    if (!contentType.isEmpty())
        r.headers["content-type"] = contentType;
    for (auto it = extra.begin(); it != extra.end(); ++it)
        r.headers[it.key()] = it.value();
    r.body = body;
    return r;
}
} // namespace

Q_DECLARE_METATYPE(EndpointFailureKind)

class HttpErrorTextsTest : public QObject {
    Q_OBJECT
private slots:
    void classification_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("challenge");
        QTest::addColumn<bool>("cdnPage");
        QTest::addColumn<EndpointFailureKind>("kind");
        QTest::addColumn<QString>("reason");
        const QByteArray gatewayPage =
            "<html><head><title>502 Bad Gateway</title></head><body>x</body></html>";
        const QByteArray momentPage = "<html><title>Just a moment...</title>CloudFlare</html>";
        QTest::newRow("cdn title 502 on 200")
            << 200 << "text/html" << gatewayPage << "" << false << true << EndpointFailureKind::host
            << "CDN 错误页面 (HTTP 200 但返回 HTML 错误)";
        QTest::newRow("same page on 502") << 502 << "text/html" << gatewayPage << "" << false << false
                                          << EndpointFailureKind::host << "HTTP 502";
        QTest::newRow("long nginx page is no cdn page")
            << 200 << "text/html" << QByteArray("<html>nginx bad gateway ") + QByteArray(3000, 'x') << ""
            << false << false << EndpointFailureKind::none << "";
        QTest::newRow("welcome page") << 200 << "text/html" << QByteArray("<html>nginx welcome</html>") << ""
                                      << false << false << EndpointFailureKind::none << "";
        QTest::newRow("challenge 403 by words")
            << 403 << "text/html" << momentPage << "" << true << false << EndpointFailureKind::none << "";
        QTest::newRow("same words on 404") << 404 << "text/html" << momentPage << "" << false << false
                                           << EndpointFailureKind::route << "HTTP 404";
        QTest::newRow("challenge 503 is host")
            << 503 << "text/html" << QByteArray("<script>_cf_chl_opt</script>") << "" << true << false
            << EndpointFailureKind::host << "HTTP 503";
        QTest::newRow("200 challenge needs cloudflare server")
            << 200 << "text/html" << QByteArray("cf-challenge") << "cloudflare" << true << false
            << EndpointFailureKind::none << "";
        QTest::newRow("200 challenge without server")
            << 200 << "text/html" << QByteArray("cf-challenge") << "" << false << false
            << EndpointFailureKind::none << "";
        QTest::newRow("nginx 403 block")
            << 403 << "text/html" << QByteArray("<center>nginx</center>") << "" << false << false
            << EndpointFailureKind::host << "nginx 拦截 (HTTP 403 HTML)";
        QTest::newRow("json 403 is usable")
            << 403 << "application/json" << QByteArray(R"({"message":"nginx"})") << "" << false << false
            << EndpointFailureKind::none << "";
        QTest::newRow("405 route") << 405 << "" << QByteArray() << "" << false << false
                                   << EndpointFailureKind::route << "HTTP 405";
        QTest::newRow("json 200") << 200 << "application/json" << QByteArray("{}") << "" << false << false
                                  << EndpointFailureKind::none << "";
    }
    void classification() {
        QFETCH(int, status);
        QFETCH(QString, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, server);
        QFETCH(bool, challenge);
        QFETCH(bool, cdnPage);
        QFETCH(EndpointFailureKind, kind);
        QFETCH(QString, reason);
        QMap<QString, QString> extra;
        if (!server.isEmpty())
            extra["server"] = server;
        const HttpResponse r = reply(status, contentType, body, extra);
        QCOMPARE(isCloudflareChallenge(r), challenge);
        QCOMPARE(isCdnErrorPage(r), cdnPage);
        const EndpointFailure f = classifyEndpointFailure(r);
        QCOMPARE(f.kind, kind);
        QCOMPARE(f.reason, reason);
    }

    void cfMitigatedHeaderAlone() {
        QVERIFY(isCloudflareChallenge(reply(403, "application/json", "{}", {{"cf-mitigated", "challenge"}})));
    }

    // The status texts are in the current locale; in Chinese they are the fixed ones.
    void friendlyTexts_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("operation"); // "<none>" for no operation
        QTest::addColumn<bool>("denied");
        QTest::addColumn<QString>("expected");
        QTest::newRow("401 sign-in") << "zh" << 401 << "登录" << false
                                     << "登录失败：服务器拒绝了请求，请检查输入或稍后重试";
        QTest::newRow("401 user call")
            << "zh" << 401 << "获取用户信息" << false << "获取用户信息失败：登录已过期，请重新登录";
        QTest::newRow("401 plain") << "zh" << 401 << "<none>" << false << "登录已过期，请重新登录";
        QTest::newRow("403 register")
            << "zh" << 403 << "注册" << false << "注册失败：服务器拒绝了请求，请检查输入或稍后重试";
        QTest::newRow("302") << "zh" << 302 << "<none>" << false
                             << "服务器要求重定向（可能 API 地址错了，或前面有验证码 / CDN 拦截）";
        QTest::newRow("400") << "zh" << 400 << "<none>" << false << "请求参数错误";
        QTest::newRow("405") << "zh" << 405 << "<none>" << false << "请求方式不被允许，请检查服务器配置";
        QTest::newRow("408") << "zh" << 408 << "<none>" << false << "请求超时，请稍后再试";
        QTest::newRow("418") << "zh" << 418 << "<none>" << false << "请求失败 (418)";
        QTest::newRow("201") << "zh" << 201 << "<none>" << false << "请求失败 (201)";
        QTest::newRow("500") << "zh" << 500 << "<none>" << false << "服务器内部错误";
        QTest::newRow("501") << "zh" << 501 << "<none>" << false << "服务器错误 (501)，请稍后再试";
        QTest::newRow("502") << "zh" << 502 << "<none>" << false << "服务器网关错误，请稍后再试";
        QTest::newRow("503") << "zh" << 503 << "<none>" << false << "服务器维护中，请稍后再试";
        QTest::newRow("505 with op") << "zh" << 505 << "下单" << false
                                     << "下单失败：服务器错误 (505)，请稍后再试";
        QTest::newRow("empty op no prefix") << "zh" << 404 << "" << false << "接口不存在，请检查服务器配置";
        QTest::newRow("denied empty op")
            << "zh" << 403 << "" << true << "失败：服务器访问被拒绝，正在切换线路重试";
        QTest::newRow("denied no op")
            << "zh" << 403 << "<none>" << true << "服务器访问被拒绝，正在切换线路重试";
        QTest::newRow("429") << "zh" << 429 << "<none>" << false << "请求过于频繁，请稍后再试";
        QTest::newRow("504") << "zh" << 504 << "<none>" << false << "服务器响应超时，请稍后再试";
        QTest::newRow("en 302") << "en" << 302 << "<none>" << false
                                << "The server asked for a redirect (the API address may be wrong, or a "
                                   "captcha or CDN page is in front of it)";
        QTest::newRow("en 401 sign-in")
            << "en" << 401 << "Sign-in" << false
            << "Sign-in failed: The server refused the request, please check your input or try again later";
        QTest::newRow("en 401 user call") << "en" << 401 << "Loading the account details" << false
                                          << "Loading the account details failed: Session expired, please "
                                             "login again";
        QTest::newRow("ru 403 register") << "ru" << 403 << "Регистрация" << false
                                         << "Регистрация: ошибка — Сервер отклонил запрос, проверьте "
                                            "введённые данные или попробуйте позже";
        QTest::newRow("en 401 plain")
            << "en" << 401 << "<none>" << false << "Session expired, please login again";
        QTest::newRow("en 404") << "en" << 404 << "<none>" << false
                                << "The API does not exist, please check the server configuration";
        QTest::newRow("en 418") << "en" << 418 << "<none>" << false << "Request failed (418)";
        QTest::newRow("en 429") << "en" << 429 << "<none>" << false
                                << "Too many requests, please try again later";
        QTest::newRow("en 507") << "en" << 507 << "<none>" << false
                                << "Server error (507), please try again later";
        QTest::newRow("en nginx page") << "en" << 403 << "<none>" << true
                                       << "Access to the server was refused, switching route and retrying";
        QTest::newRow("ru 500") << "ru" << 500 << "<none>" << false << "Внутренняя ошибка сервера";
        QTest::newRow("ja 418") << "ja" << 418 << "<none>" << false << "リクエストに失敗しました (418)";
    }
    void friendlyTexts() {
        QFETCH(QString, locale);
        QFETCH(int, status);
        QFETCH(QString, operation);
        QFETCH(bool, denied);
        QFETCH(QString, expected);
        const ScopedAppLocale fixed(AppLocale::fromTag(locale));
        const std::optional<QString> op =
            operation == "<none>" ? std::nullopt : std::optional<QString>(operation);
        QCOMPARE(friendlyHttpErrorMessage(status, op, denied), expected);
    }

    // The texts of a failed exchange are in the current locale; in Chinese they are the fixed ones.
    void transportTexts_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("zh")
            << QStringLiteral("zh")
            << QStringList{"请求超时",
                           "未知错误",
                           "网络错误",
                           "请求被取消",
                           "服务器错误: null",
                           "服务器错误: Bad Gateway",
                           "服务器反复重定向请求，陷入循环（可能 API 地址错了，或前面有验证码 / CDN 拦截）",
                           "服务器返回的数据超过 8 MB，未予采用。请稍后重试或联系客服。"};
        QTest::newRow("en") << QStringLiteral("en")
                            << QStringList{
                                   "Request timed out",
                                   "Unknown error",
                                   "Network error",
                                   "Request cancelled",
                                   "Server error: null",
                                   "Server error: Bad Gateway",
                                   "The server keeps redirecting the request in a loop (the API address "
                                   "may be wrong, or a CDN or captcha page is in front of it).",
                                   "The server's reply is larger than 8 MB and was not used. Please try "
                                   "again later or contact support."};
    }
    void transportTexts() {
        QFETCH(QString, locale);
        QFETCH(QStringList, expected);
        const AppLocale was = currentAppLocale();
        setCurrentAppLocale(AppLocale::fromTag(locale));
        auto restore = qScopeGuard([was] { setCurrentAppLocale(was); });
        QStringList actual;
        TransportError e;
        for (TransportErrorKind kind :
             {TransportErrorKind::receiveTimeout, TransportErrorKind::connectionError,
              TransportErrorKind::unknown, TransportErrorKind::cancel, TransportErrorKind::badResponse}) {
            e.kind = kind;
            actual << transportErrorText(e);
        }
        HttpResponse r;
        r.reasonPhrase = "Bad Gateway";
        e.response = r;
        actual << transportErrorText(e);
        e.kind = TransportErrorKind::tooManyRedirects;
        actual << transportErrorText(e);
        e.kind = TransportErrorKind::tooLarge;
        e.sizeLimit = kMaxPanelReplyBytes;
        actual << transportErrorText(e);
        QCOMPARE(actual, expected);
        // A TLS failure tells the user what is wrong instead of "未知错误".
        e = TransportError{
            TransportErrorKind::badCertificate, "handshake", "CERTIFICATE_VERIFY_FAILED", {}, false};
        try {
            throwTransportError(e);
            QFAIL("no throw");
        } catch (const NetworkUnavailableError& n) {
            QVERIFY(n.isCertificateError);
            QCOMPARE(n.title, certificateTitle());
            QCOMPARE(n.message, certificateMessage());
        }
    }

    void bodyCharsets_data() {
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::newRow("no charset, utf-8 bytes")
            << "text/html" << QByteArray("\xe4\xbd\xa0\xe5\xa5\xbd") << "你好";
        QTest::newRow("no content type") << "" << QByteArray("\xe4\xbd\xa0") << "你";
        QTest::newRow("gbk named") << "text/plain; charset=gbk" << QByteArray("\xc4\xe3") << "你";
        QTest::newRow("invalid utf-8 falls to latin-1") << "text/plain" << QByteArray("\xe9t\xe9") << "été";
    }
    void bodyCharsets() {
        QFETCH(QString, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        QCOMPARE(reply(200, contentType, body).text(), text);
    }
};

TELVO_TEST(HttpErrorTextsTest)
#include "HttpErrorTextsTest.moc"
