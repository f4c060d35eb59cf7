#include "base/Redaction.h"
#include "support/TestMain.h"

#include <QTest>

class RedactionTest : public QObject {
    Q_OBJECT
private slots:
    void headersHideAuthorizationAndCookieInAnyCase() {
        const HttpHeaders headers{{"Content-Type", "application/json"},
                                  {"AUTHORIZATION", "Bearer abc"},
                                  {"cookie", "PHPSESSID=s1"},
                                  {"X-IV", "0123456789abcdef"}};
        QCOMPARE(redactHeaders(headers),
                 QStringLiteral("{Content-Type: application/json, AUTHORIZATION: [REDACTED], "
                                "cookie: [REDACTED], X-IV: 0123456789abcdef}"));
        QCOMPARE(redactHeaders({}), QStringLiteral("{}"));
    }

    void logMap_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");
        QTest::newRow("null") << QByteArray("null") << "null";
        QTest::newRow("text unchanged") << QByteArray("\"token=abc\"") << "token=abc";
        QTest::newRow("number") << QByteArray("42") << "42";
        QTest::newRow("flat map, keys any case")
            << QByteArray("{\"email\":\"a@b.c\",\"PassWord\":\"p\",\"Token\":\"t\","
                          "\"subscribe_url\":\"https:\\/\\/x\\/s?token=1\"}")
            << "{email: a@b.c, PassWord: [REDACTED], Token: [REDACTED], subscribe_url: [REDACTED]}";
        QTest::newRow("nested map and map in list")
            << QByteArray(
                   R"({"data":{"auth_data":"Bearer x","user":{"api_key":"k"}},"list":[{"secret":1},2]})")
            << "{data: {auth_data: [REDACTED], user: {api_key: [REDACTED]}}, list: [{secret: [REDACTED]}, "
               "2]}";
        QTest::newRow("every listed key")
            << QByteArray("{\"passwd\":1,\"repasswd\":1,\"authorization\":1,\"cookie\":1,\"apikey\":1,"
                          "\"access_token\":1,\"refresh_token\":1,\"key\":\"kept\"}")
            << "{passwd: [REDACTED], repasswd: [REDACTED], authorization: [REDACTED], cookie: [REDACTED], "
               "apikey: [REDACTED], access_token: [REDACTED], refresh_token: [REDACTED], key: kept}";
    }
    void logMap() {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        QCOMPARE(redactLogMap(*json::parse(json)), expected);
    }

    void formAndSensitiveFields() {
        const Json form = *json::parse(QByteArray(
            R"({"email":"a@b.c","passwd":"p1","OldPwd":"p2","pwd":"x","repwd":"y","key":"k","auth_data":"ad","code":7})"));
        QCOMPARE(redactSensitiveFields(form),
                 QStringLiteral("{email: a@b.c, passwd: [REDACTED], OldPwd: [REDACTED], pwd: [REDACTED], "
                                "repwd: [REDACTED], key: [REDACTED], auth_data: ad, code: 7}"));
        QCOMPARE(redactFormFields(form),
                 QStringLiteral("{email: a@b.c, passwd: [REDACTED], OldPwd: [REDACTED], pwd: [REDACTED], "
                                "repwd: [REDACTED], key: [REDACTED], auth_data: [REDACTED], code: 7}"));
        QCOMPARE(redactFormFields(Json()), QStringLiteral("null"));
        QCOMPARE(redactSensitiveFields(Json()), QStringLiteral("null"));
    }

    void urlSecrets_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("query token") << "https://h.io/api/v1/client/subscribe?token=abc123&flag=clash"
                                     << "https://h.io/api/v1/client/subscribe?token=[REDACTED]&flag=clash";
        QTest::newRow("case and longer names")
            << "https://h.io/s?MySub=1&api_KEY=zz&sid=9&x=1"
            << "https://h.io/s?MySub=[REDACTED]&api_KEY=[REDACTED]&sid=[REDACTED]&x=1";
        QTest::newRow("path token") << "https://h.io/link/a8F3kL9qZx2Wm7Rt?sub=3"
                                    << "https://h.io/link/[REDACTED]?sub=[REDACTED]";
        QTest::newRow("user info") << "http://user:pa55@127.0.0.1:8080/x"
                                   << "http://[REDACTED]@127.0.0.1:8080/x";
        QTest::newRow("host label token") << "https://d41d8cd98f00b204e980.sub.example.com/"
                                          << "https://[REDACTED].sub.example.com/";
        QTest::newRow("ordinary url kept") << "https://www.gstatic.com/generate_204"
                                           << "https://www.gstatic.com/generate_204";
        QTest::newRow("bare path") << "/sub/550e8400-e29b-41d4-a716-446655440000?x=1"
                                   << "/sub/[REDACTED]?x=1";
        QTest::newRow("url inside text") << "失败: https://a.b/c?token=t1 (x)"
                                         << "失败: https://a.b/c?token=[REDACTED]";
    }
    void urlSecrets() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(redactUrlSecrets(text), expected);
    }

    void bodyTextIsRedactedAndCut() {
        QCOMPARE(redactBodyText(R"({"token":"t","msg":"ok"})"),
                 QStringLiteral("{token: [REDACTED], msg: ok}"));
        QCOMPARE(
            redactBodyText("<a href=\"https://x.y/s?token=zzz\">"),
            QStringLiteral("<a href=\"https://x.y/s?token=[REDACTED]")); // the value runs to the next "&"
        const QString longBody(250, 'a');
        QCOMPARE(redactBodyText(longBody), QString(200, 'a') + "...");
        QCOMPARE(redactBodyText(QString(200, 'b')), QString(200, 'b'));
    }
};

TELVO_TEST(RedactionTest)
#include "RedactionTest.moc"
