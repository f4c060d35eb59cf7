#include "YamlQuote.h"

QString quoteYamlString(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out.append(QLatin1Char('"'));
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\\':
            out.append(QLatin1String("\\\\"));
            break;
        case u'"':
            out.append(QLatin1String("\\\""));
            break;
        case u'\0':
            out.append(QLatin1String("\\0"));
            break;
        case u'\t':
            out.append(QLatin1String("\\t"));
            break;
        case u'\n':
            out.append(QLatin1String("\\n"));
            break;
        case u'\r':
            out.append(QLatin1String("\\r"));
            break;
        case 0x85:
            out.append(QLatin1String("\\N"));
            break;
        case 0x2028:
            out.append(QLatin1String("\\L"));
            break;
        case 0x2029:
            out.append(QLatin1String("\\P"));
            break;
        default:
            if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
                out.append(QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0')));
            else
                out.append(c);
        }
    }
    out.append(QLatin1Char('"'));
    return out;
}
