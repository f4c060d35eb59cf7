#include "support/LogCapture.h"
#include "support/TestMain.h"

#include "base/AesUtil.h"
#include "subscription/SubscriptionService.h"

#include <QTest>

namespace {
const QString kLinks = QStringLiteral("vless://u@a.example:443#A\ntrojan://p@b.example:443#B\n");
const QString kSubKey = QStringLiteral("subscription-key-of-32-characters");
const QString kMiddlewareKey = QStringLiteral("0123456789abcdef");
const QString kSentIv = QStringLiteral("a1b2c3d4e5f60718");

ApiSettings settings(QString subscriptionKey, QString middlewareKey) {
    ApiSettings s;
    s.subscriptionKey = std::move(subscriptionKey);
    s.key = std::move(middlewareKey);
    return s;
}
QString b64(const QString& s) {
    return QString::fromLatin1(s.toUtf8().toBase64());
}
} // namespace

class ReplyDecodingTest : public QObject {
    Q_OBJECT
private slots:
    void plainJudgement_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("plain");
        QTest::newRow("links") << kLinks << true;
        QTest::newRow("BOM then vmess") << "\uFEFFvmess://abc" << true;
        QTest::newRow("mixed-port key") << "---\nmixed-port: 7890\n" << true;
        QTest::newRow("unknown key") << "colour: blue\n" << false;
        QTest::newRow("json object") << "{\"outbounds\": []}" << true;
        QTest::newRow("ini section") << "[General]\nloglevel = notify" << true;
        QTest::newRow("managed config comment") << "#!MANAGED-CONFIG https://x" << true;
        QTest::newRow("readable comment then links") << "# Updated 2026-01-01 by panel\n" + kLinks << true;
        QTest::newRow("cjk comment then links") << "# 订阅\n" + kLinks << true;
        QTest::newRow("comment with brace, Base64 body") << "# {x}\n" + b64(kLinks) << false;
        QTest::newRow("base64 of links") << b64(kLinks) << true;
        QTest::newRow("control character") << QString("proxies:\x01") << false;
        QTest::newRow("random base64") << QString::fromLatin1(QByteArray(48, '\x9c').toBase64()) << false;
        QTest::newRow("empty") << "  \n" << false;
    }
    void plainJudgement() {
        QFETCH(QString, text);
        QFETCH(bool, plain);
        QCOMPARE(SubscriptionService::looksLikePlainSubscription(text), plain);
    }

    void commentBraceFallsBackToBase64() {
        // The comment test fails, so the whole body is judged by its Base64 form.
        QVERIFY(!SubscriptionService::looksLikeSubscriptionText("# {x}\nvless://u@a:1"));
        QVERIFY(SubscriptionService::looksLikePlainSubscription(b64("# plain comment\n" + kLinks)));
    }

    void candidates() {
        const QString builtin = AesUtil::builtinAesKey();
        QCOMPARE(SubscriptionService::candidateKeys(settings(" " + kSubKey + " ", kMiddlewareKey)),
                 (QStringList{kSubKey, kMiddlewareKey, builtin}));
        // A 32-character middleware key is not a subscription key; the built-in key is tried once.
        QCOMPARE(SubscriptionService::candidateKeys(settings(builtin, QString(32, 'k'))),
                 QStringList{builtin});
        QCOMPARE(SubscriptionService::candidateIvs(QString("  ")), QStringList{AesUtil::builtinAesIv()});
        QCOMPARE(SubscriptionService::candidateIvs(kSentIv), (QStringList{kSentIv, AesUtil::builtinAesIv()}));
    }

    void decode_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<QString>("digest");
        QTest::addColumn<QString>("sentIv");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("logFragment");
        const QString base64Links = b64(kLinks);
        QTest::newRow("plain") << kLinks << false << ""
                               << "" << kLinks << "明文（服务端未加密）";
        QTest::newRow("flagged but plain") << kLinks << true << ""
                                           << "" << kLinks << "（服务端标记了加密但实际未加密）";
        QTest::newRow("digest of base64 itself")
            << base64Links << true << contentDigest(base64Links) << "" << base64Links << "明文";
        QTest::newRow("subscription key, sent iv") << AesUtil::encrypt(kLinks, kSubKey, kSentIv) << true << ""
                                                   << kSentIv << kLinks << "(密钥#1/3, IV#1/2";
        QTest::newRow("middleware key, built-in iv")
            << AesUtil::encrypt(kLinks, kMiddlewareKey, AesUtil::builtinAesIv()) << true << "" << kSentIv
            << kLinks << "(密钥#2/3, IV#2/2";
        QTest::newRow("built-in key with digest")
            << AesUtil::encrypt(kLinks, AesUtil::builtinAesKey(), kSentIv) << true << contentDigest(kLinks)
            << kSentIv << kLinks << "(密钥#3/3, IV#1/2";
        const QString foreign = AesUtil::encrypt(kLinks, QString(32, 'z'), kSentIv);
        QTest::newRow("unknown key") << foreign << true << "" << kSentIv << foreign
                                     << "已尝试 3 个密钥 × 2 个 IV";
        const QString wrongDigest = AesUtil::encrypt(kLinks, kSubKey, kSentIv);
        QTest::newRow("digest mismatch")
            << wrongDigest << true << "0000000000000000" << kSentIv << wrongDigest << "解密失败";
        QTest::newRow("empty") << "  " << false << ""
                               << ""
                               << "  "
                               << "空内容";
    }
    void decode() {
        QFETCH(QString, body);
        QFETCH(bool, encrypted);
        QFETCH(QString, digest);
        QFETCH(QString, sentIv);
        QFETCH(QString, expected);
        QFETCH(QString, logFragment);
        LogCapture log;
        const QString out = SubscriptionService::decodeReply(
            body, encrypted, digest.isEmpty() ? std::nullopt : std::optional(digest),
            sentIv.isEmpty() ? std::nullopt : std::optional(sentIv), settings(kSubKey, kMiddlewareKey));
        QCOMPARE(out, expected);
        QVERIFY2(log.contains(logFragment), qPrintable(log.lines().join('\n')));
        QCOMPARE(log.leaks({kSubKey, kMiddlewareKey, AesUtil::builtinAesKey(), "u@a.example"}),
                 QStringList());
    }

    void undecodableReplyIsNotLogged() {
        // A reply nothing decodes may still hold a credential in its first characters.
        const QString body = QStringLiteral("trojan://Secr3tPassw0rd@h.example:443 \x01 not a subscription");
        LogCapture log;
        QCOMPARE(SubscriptionService::decodeReply(body, true, std::nullopt, kSentIv,
                                                  settings(kSubKey, kMiddlewareKey)),
                 body);
        QVERIFY2(log.contains(QStringLiteral("返回原始内容 (长度: %1, 类型: links)").arg(body.size())),
                 qPrintable(log.lines().join('\n')));
        QCOMPARE(log.leaks({"Secr3t", "trojan://"}), QStringList());
    }

    void base64Layer_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("padded") << b64(kLinks) << kLinks;
        QTest::newRow("wrapped lines") << b64(kLinks).insert(20, "\r\n").insert(44, '\n') << kLinks;
        QTest::newRow("yaml untouched") << "proxies:\n- a"
                                        << "proxies:\n- a";
        QTest::newRow("colon blank untouched") << "key: value"
                                               << "key: value";
        QTest::newRow("links stay") << kLinks << kLinks;
    }
    void base64Layer() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(SubscriptionService::decodeBase64IfNeeded(text), expected);
    }

    void smallFunctions() {
        QCOMPARE(contentDigest("abc"), "ba7816bf8f01cfea");
        QCOMPARE(contentKind(" trojan://p@h:1\n"), "links");
        QCOMPARE(contentKind("{\"a\":1}"), "json");
        QCOMPARE(contentKind("<html>"), "html");
        QCOMPARE(contentKind("U2FsdGVk\nX1+/a-_=="), "base64");
        QCOMPARE(contentKind(QString("a\x01b")), "binary");
        QCOMPARE(contentKind("hello, world"), "text");
        QCOMPARE(readIvHeader({{"Accept", "x"}, {"x-Iv", "abc"}}), std::optional<QString>("abc"));
        QCOMPARE(readIvHeader({{"Accept", "x"}}), std::nullopt);
    }
};

TELVO_TEST(ReplyDecodingTest)
#include "ReplyDecodingTest.moc"
