#include "l10n/MessageFormat.h"

#include "l10n/AppLocale.h"

#include <QByteArray>

#include <cmath>
#include <cstring>

namespace l10n {

namespace {

template <typename Arguments> QString insert(const char* utf8Template, const Arguments& arguments) {
    QString out;
    const char* start = utf8Template;
    const char* p = utf8Template;
    for (; *p; ++p) {
        if (*p != '\001' && *p != '\002')
            continue;
        out += QString::fromUtf8(start, p - start);
        const bool fold = *p == '\002';
        const int index = p[1] - '0';
        const QString argument =
            index >= 0 && index < int(arguments.size()) ? *(std::begin(arguments) + index) : QString();
        out += fold ? foldFigure(argument) : argument;
        ++p; // the index digit
        start = p + 1;
    }
    out += QString::fromUtf8(start, p - start);
    return out;
}

} // namespace

QString insertArguments(const char* utf8Template, std::initializer_list<QString> arguments) {
    return insert(utf8Template, arguments);
}

QString insertArguments(const char* utf8Template, const QStringList& arguments) {
    return insert(utf8Template, arguments);
}

QString templateOf(const char* utf8Template, const char* firstName, const char* secondName) {
    const QStringList names{QString::fromLatin1(firstName ? firstName : ""),
                            QString::fromLatin1(secondName ? secondName : "")};
    QString out;
    for (const char* p = utf8Template; *p; ++p) {
        if (*p == '\001' || *p == '\002') {
            const QString name = names.value(p[1] - '0');
            out += u'{' + name + (*p == '\002' ? QStringLiteral("|fold}") : QStringLiteral("}"));
            ++p;
            continue;
        }
        const char* start = p;
        while (p[1] && p[1] != '\001' && p[1] != '\002')
            ++p;
        out += QString::fromUtf8(start, p - start + 1);
    }
    return out;
}

QString foldFigure(const QString& percentOff) {
    bool ok = false;
    const double off = percentOff.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(off) || off < 0 || off > 100)
        return percentOff;
    // Work in hundredths so that 15 gives exactly 8.5 and 12.5 gives 8.75.
    const long long hundredths = std::llround((100.0 - off) * 10.0);
    QString figure =
        QString::number(hundredths / 100) + u'.' + QString::number(hundredths % 100).rightJustified(2, u'0');
    while (figure.endsWith(u'0'))
        figure.chop(1);
    if (figure.endsWith(u'.'))
        figure.chop(1);
    return figure;
}

const char* pluralCategory(const char* locale, qint64 count) {
    const quint64 n = count < 0 ? 0 - quint64(count) : quint64(count);
    const quint64 n10 = n % 10, n100 = n % 100;
    const auto language = [&](const char* code) {
        const size_t length = std::strlen(code);
        return std::strncmp(locale, code, length) == 0 && (locale[length] == 0 || locale[length] == '_');
    };
    if (language("en"))
        return n == 1 ? "one" : "other";
    if (language("fa"))
        return n <= 1 ? "one" : "other";
    if (language("ru")) {
        if (n10 == 1 && n100 != 11)
            return "one";
        if (n10 >= 2 && n10 <= 4 && (n100 < 12 || n100 > 14))
            return "few";
        return "many";
    }
    if (language("ar")) {
        if (n <= 2)
            return n == 0 ? "zero" : n == 1 ? "one" : "two";
        if (n100 >= 3 && n100 <= 10)
            return "few";
        if (n100 >= 11)
            return "many";
    }
    return "other";
}

const char* pluralForm(const PluralForm* forms, int index, const char* locale, qint64 count,
                       const char* other) {
    const char* category = pluralCategory(locale, count);
    for (const PluralForm* f = forms; f && f->message >= 0; ++f)
        if (f->message == index && std::strcmp(f->category, category) == 0)
            return f->text;
    return other;
}

Qt::LayoutDirection layoutDirectionOf(const AppLocale& locale) {
    const QString language = locale.canonical().languageCode;
    return language == u"ar" || language == u"fa" ? Qt::RightToLeft : Qt::LeftToRight;
}

} // namespace l10n
