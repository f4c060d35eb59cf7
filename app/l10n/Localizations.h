#pragma once

#include "l10n/AppLocale.h"
#include "l10n/S.h"

#include <QFuture>
#include <QList>

#include <optional>
#include <stdexcept>

class QWidget;

// Raised for a locale whose language has no table; a programming error that no caller catches.
class UnsupportedLocaleError : public std::runtime_error {
public:
    explicit UnsupportedLocaleError(const AppLocale& locale);
};

// The table for `locale`: zh with region CN or TW gives the regional table, else the canonical
// language alone decides. Throws UnsupportedLocaleError for any other language.
const S& lookupLocalizations(const AppLocale& locale);

// The locales the root view offers, in order: ar, en, fa, ja, ko, ru, vi, zh, zh_CN, zh_TW.
const QList<AppLocale>& supportedLocales();

// The root view's locale resolution: same language and region, else same language, else the first
// English locale, else the first supported one.
AppLocale resolveAppLocale(const std::optional<AppLocale>& requested, const QList<AppLocale>& supported);

// The table for code without a view (LocaleProvider.messages): the app locale's own table, or, for a
// language without one, the table of the locale the root view resolves it to, so such code shows
// the same language as the views instead of failing.
const S& messagesForAppLocale(const AppLocale& appLocale);

// The app locale for code without a view: the one the root view was last installed with, or one
// set directly; the system locale until either happens.
AppLocale currentAppLocale();
void setCurrentAppLocale(const AppLocale& appLocale);
// The table of the current app locale (messagesForAppLocale of it).
const S& currentMessages();

// The table's delegate as the root view registers it.
struct SDelegate {
    static bool isSupported(const AppLocale& locale) { return S::isSupportedLocale(locale); }
    // Already complete: the tables are built in.
    static QFuture<const S*> load(const AppLocale& locale);
    static bool shouldReload() { return false; }
};

// Installs the localisation on the root view: resolves the app locale against the supported
// locales, remembers the result for S::of and sets the layout direction. Returns the resolved locale.
AppLocale installLocalizations(QWidget* root, const AppLocale& appLocale);
