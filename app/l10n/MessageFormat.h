#pragma once

#include <QString>
#include <QStringList>

#include <initializer_list>

#include <Qt>
#include <QtGlobal>

struct AppLocale;

// Run-time side of the generated message table. A template is UTF-8 text in which "\001" plus an
// index digit inserts that argument as given and "\002" plus a digit inserts its fold figure.
namespace l10n {

QString insertArguments(const char* utf8Template, std::initializer_list<QString> arguments);
QString insertArguments(const char* utf8Template, const QStringList& arguments);

// The template with its arguments written back as {name} or {name|fold}.
QString templateOf(const char* utf8Template, const char* firstName, const char* secondName);

// Chinese shop texts state a discount as the tenths the buyer pays: d percent off is (100 - d) / 10,
// so "20" gives "8" and "15" gives "8.5". A text that is no percentage from 0 to 100 stays as it is.
QString foldFigure(const QString& percentOff);

// One other form of a counted message in a locale: the message's index, its plural category
// ("one", "few", ...) and its template. A table of them ends with the index -1.
struct PluralForm {
    int message;
    const char* category;
    const char* text;
};

// The plural category of a whole count in the language of `locale` ("one", "two", "few", "many",
// "zero", else "other"), by the common locale data's rules for integers.
const char* pluralCategory(const char* locale, qint64 count);
// The template of message `index` for `count`: its form of that category among `forms`, else `other`.
const char* pluralForm(const PluralForm* forms, int index, const char* locale, qint64 count,
                       const char* other);

// Arabic and Persian are laid out right to left.
Qt::LayoutDirection layoutDirectionOf(const AppLocale& locale);

} // namespace l10n
