#pragma once

#include <QLocale>
#include <QString>

// A locale as the app handles it: a language code and an optional country code, compared exactly.
struct AppLocale {
    QString languageCode;
    QString countryCode;

    AppLocale() = default;
    AppLocale(QString language, QString country = {})
        : languageCode(std::move(language)), countryCode(std::move(country)) {}

    // A tag such as "zh_CN" or "en": split at "_"; the first part is the language, a second part the
    // country, further parts are ignored.
    static AppLocale fromTag(const QString& tag);
    static AppLocale fromQLocale(const QLocale& locale);

    // Deprecated language and region codes replaced by their preferred values.
    AppLocale canonical() const;
    // The codes joined by "_" ("pt_BR", "en").
    QString toString() const;

    bool operator==(const AppLocale&) const = default;
};

// `parseLocaleTag` is the name the settings code uses for the same split.
inline AppLocale parseLocaleTag(const QString& tag) {
    return AppLocale::fromTag(tag);
}

namespace l10n {
QString canonicalLanguageCode(const QString& language);
QString canonicalCountryCode(const QString& country);
} // namespace l10n
