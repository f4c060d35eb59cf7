#include "support/TestMain.h"

#include "base/AppLog.h"
#include "base/Json.h"

#include <QTest>

// Error texts that reach the log never quote the document a parser was reading.
class ErrorTextTest : public QObject {
    Q_OBJECT
private slots:
    void jsonParseErrorsDropTheQuotedText_data() {
        QTest::addColumn<QByteArray>("document");
        QTest::newRow("unterminated string") << QByteArray("{\"token\": \"tok-secret-42");
        QTest::newRow("control character in a string") << QByteArray("{\"password\": \"tok-secret-42\x01\"}");
    }
    void jsonParseErrorsDropTheQuotedText() {
        QFETCH(QByteArray, document);
        try {
            const Json parsed = Json::parse(document.toStdString());
            QVERIFY(parsed.is_discarded());

        } catch (const std::exception& e) {
            QVERIFY(QString::fromUtf8(e.what()).contains("tok-secret")); // what the parser says
            const QString text = errorText(e);
            QVERIFY2(!text.contains("tok-secret"), qPrintable(text));
            QVERIFY(text.contains("parse error"));
            QCOMPARE(errorText(std::current_exception()), text);
        }
    }
    void otherErrorsKeepTheirText() {
        const std::runtime_error e("启动失败: port busy");
        QCOMPARE(errorText(e), QStringLiteral("启动失败: port busy"));
        QCOMPARE(errorText(std::exception_ptr(std::make_exception_ptr(42))), QStringLiteral("unknown error"));
    }
};

TELVO_TEST(ErrorTextTest)
#include "ErrorTextTest.moc"
