#include "FuzzSupport.h"

#include "base/Redaction.h"

#include <QRegularExpression>

// Reply bodies, form maps, headers and URLs through the log's redaction. Besides crashing, a
// secret that comes out in the clear is a fault: a password value and a token in a query must
// never reach the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet();
    const QString text = fuzz::text(data, size);
    (void)redactBodyText(text);
    (void)redactBodyText(text, 20);
    (void)redactPaymentReply(text);
    (void)redactUrlSecrets(text);
    HttpHeaders headers;
    for (const QString& line : text.left(4096).split(QLatin1Char('\n'))) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0)
            headers.set(line.left(colon), line.mid(colon + 1));
    }
    (void)redactHeaders(headers);
    if (const std::optional<Json> doc = json::parse(text)) {
        (void)redactLogMap(*doc);
        (void)redactSensitiveFields(*doc);
        (void)redactFormFields(*doc);
        (void)logText(*doc);
    }

    const std::string value = text.toStdString();
    const QString withSecret = redactLogMap(Json{{"email", "a@b.c"}, {"password", value}});
    const QString without = redactLogMap(Json{{"email", "a@b.c"}, {"password", ""}});
    if (!text.isEmpty() && withSecret.contains(text) && !without.contains(text))
        __builtin_trap(); // the password came through
    static const QRegularExpression tokenLike(QStringLiteral("^[A-Za-z0-9]{8,}$"));
    if (tokenLike.match(text).hasMatch() &&
        redactUrlSecrets(QStringLiteral("https://panel.example/api?token=") + text).contains(text))
        __builtin_trap(); // the token came through
    return 0;
}
