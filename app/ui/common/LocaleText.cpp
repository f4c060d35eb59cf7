#include "ui/common/LocaleText.h"

#include <QLocale>

namespace {
const QString* find(const LocalizedTexts& texts, const QString& key) {
    for (const auto& [k, v] : texts)
        if (k == key)
            return &v;
    return nullptr;
}
} // namespace

QString pickLocalizedText(const LocalizedTexts& texts, const AppLocale& locale) {
    const QString& lang = locale.languageCode;
    const QString& country = locale.countryCode;
    const QString key = country.isEmpty() ? lang : lang + QLatin1Char('-') + country;
    if (const QString* t = find(texts, key))
        return *t;
    if (lang == QLatin1String("zh") && (country == QLatin1String("HK") || country == QLatin1String("MO")))
        if (const QString* t = find(texts, QStringLiteral("zh-TW")))
            return *t;
    for (const auto& [k, v] : texts)
        if (k == lang || k.startsWith(lang + QLatin1Char('-')))
            return v;
    if (const QString* t = find(texts, QStringLiteral("en")))
        return *t;
    return {};
}

QString formatDateForLocale(const QDate& date, const AppLocale& locale) {
    const QLocale qlocale(locale.languageCode + QLatin1Char('_') + locale.countryCode);
    const QString& lang = locale.languageCode;
    if (!date.isValid() || lang.isEmpty() || qlocale.language() == QLocale::C)
        return date.toString(QStringLiteral("yyyy-MM-dd"));
    // The abbreviated-month form of each script's usual order.
    QString pattern = QStringLiteral("d MMM yyyy");
    if (lang == QLatin1String("zh") || lang == QLatin1String("ja"))
        pattern = QStringLiteral("yyyy年M月d日");
    else if (lang == QLatin1String("ko"))
        pattern = QStringLiteral("yyyy년 M월 d일");
    else if (lang == QLatin1String("en"))
        pattern = QStringLiteral("MMM d, yyyy");
    // Western digits in every locale: the traffic, prices and times beside a date use them too.
    QString text = qlocale.toString(date, pattern);
    for (QChar& c : text)
        if (c.isDigit() && c.unicode() > 0x7F)
            c = QChar(u'0' + c.digitValue());
    return text;
}

QString keepLeftToRight(const QString& text) {
    return QChar(0x2066) + text + QChar(0x2069);
}

QString pointReadingWay(QString text, bool rightToLeft) {
    if (!rightToLeft)
        return text;
    return text.replace(QStringLiteral("->"), QStringLiteral("←"))
        .replace(QStringLiteral("→"), QStringLiteral("←"));
}
