/*
 * Chooses the app's language at startup, switches it on request and remembers the choice in secure
 * storage. Startup tries the saved tag, the exact system locale, the system language, the
 * configured default, en_US and then the first supported tag. Whichever way a locale is chosen, it
 * takes effect in one place, which sets the global locale, swaps Qt's own translation and restores
 * the left-to-right layout.
 */
#include "ui/state/LocaleProvider.h"

#include "base/AppLog.h"
#include "base/Clock.h"
#include "l10n/Localizations.h"
#include "storage/SecureStorage.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibraryInfo>

#include <algorithm>

namespace {
const QString kLog = QStringLiteral("[LocaleProvider] ");
const QString kSavedKey = QStringLiteral("user_locale");
void log(const QString& line) {
    appLog(kLog + line);
}
} // namespace

LocaleProvider::LocaleProvider(QObject* parent)
    : QObject(parent), qtTranslationsDir(QLibraryInfo::path(QLibraryInfo::TranslationsPath)) {}

LocaleProvider::~LocaleProvider() {
    // At shutdown the application object may already be gone, and then there is nothing to remove
    // the translator from.
    if (m_qtTranslator && QCoreApplication::instance())
        QCoreApplication::removeTranslator(m_qtTranslator.get());
}

const S& LocaleProvider::messages() const {
    return messagesForAppLocale(m_locale);
}

void LocaleProvider::take(const QString& tag) {
    m_locale = parseLocaleTag(tag);
}

QCoro::Task<> LocaleProvider::init() {
    const I18nConfig config = i18nConfig();
    // With translation switched off the saved choice is not even read.
    if (!config.enabled) {
        take(config.defaultLocale);
        log(QStringLiteral("i18n disabled, using defaultLocale: ") + config.defaultLocale);
        apply();
        co_return;
    }
    const QStringList& supported = config.supportedLocales;
    try {
        const std::optional<QString> saved = co_await SecureStorage::read(kSavedKey);
        // A saved tag that is no longer supported is passed over, and the search goes on with the
        // system locale.
        if (saved && supported.contains(*saved)) {
            take(*saved);
            log(QStringLiteral("Restored saved locale: ") + *saved);
            apply();
            co_return;
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("Failed to read saved locale: ") + errorText(e));
    }
    const AppLocale system = systemLocale();
    const QString language = system.languageCode;
    // A system locale without a country gives "en_", which matches no tag exactly.
    const QString systemTag = language + QLatin1Char('_') + system.countryCode;
    // With zh_TW as the system locale and zh_CN and en_US supported, this exact test fails and the
    // language test below takes zh_CN.
    if (supported.contains(systemTag)) {
        take(systemTag);
        log(QStringLiteral("Auto-matched system locale: ") + systemTag);
    } else if (const auto it = std::find_if(supported.begin(), supported.end(),
                                            [&](const QString& t) { return t.startsWith(language); });
               it != supported.end()) {
        take(*it);
        log(QStringLiteral("Auto-matched system language: %1 (system: %2)").arg(*it, systemTag));
    } else if (supported.contains(config.defaultLocale)) {
        take(config.defaultLocale);
        log(QStringLiteral("No match, falling back to publisher defaultLocale: ") + config.defaultLocale);
    } else if (supported.contains(QStringLiteral("en_US"))) {
        take(QStringLiteral("en_US"));
        log(QStringLiteral("No match (defaultLocale not in supportedLocales), defaulting to en_US"));
    } else if (!supported.isEmpty()) {
        take(supported.first());
        log(QStringLiteral("No match, using first supported: ") + supported.first());
    }
    // With no supported locale at all nothing was taken, and the locale held before is applied.
    apply();
}

QCoro::Task<> LocaleProvider::setLocale(QString tag) {
    const AppLocale wanted = parseLocaleTag(tag);
    if (wanted == m_locale)
        co_return;
    m_locale = wanted;
    // The new locale is applied before the signal, so listeners already read the new texts. Saving
    // comes last: if it fails, the choice still holds for this run.
    apply();
    emit changed();
    if (rebuildTray)
        rebuildTray();
    try {
        const bool saved = co_await SecureStorage::write(kSavedKey, tag);
        // Turns a refused write into an exception, so both kinds of failure end in the one handler
        // below.
        if (!saved)
            throw std::runtime_error("secure store write failed");
        log(QStringLiteral("Locale saved: ") + tag);
    } catch (const std::exception& e) {
        log(QStringLiteral("Failed to save locale: ") + errorText(e));
    }
}

void LocaleProvider::apply() {
    // Set before the application check, so the app's own texts follow the locale even without an
    // application object.
    setCurrentAppLocale(m_locale);
    if (!QCoreApplication::instance())
        return;
    // The old translator goes first; if no file loads for the new locale, Qt's own texts appear
    // untranslated instead of in the previous language.
    if (m_qtTranslator) {
        QCoreApplication::removeTranslator(m_qtTranslator.get());
        m_qtTranslator.reset();
    }
    const AppLocale canonical = m_locale.canonical();
    // The underscore is added only with a country: "zh" and "CN" give "zh_CN", while "fa" alone
    // stays "fa".
    const QLocale qtLocale(canonical.countryCode.isEmpty()
                               ? canonical.languageCode
                               : canonical.languageCode + QLatin1Char('_') + canonical.countryCode);
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(qtLocale, QStringLiteral("qtbase"), QStringLiteral("_"), qtTranslationsDir)) {
        QCoreApplication::installTranslator(translator.get());
        // Installing does not hand over ownership, so the member keeps the translator alive while
        // Qt uses it.
        m_qtTranslator = std::move(translator);
    }
    // Qt's own translation turns the whole application right to left for Arabic and Persian. The
    // window's views take their direction from the locale instead (and the tray menu its own);
    // a painter starts in the application's direction, so a right-to-left one would mirror every
    // text that a painted view already places by its own direction a second time.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
}

QString todayDateText(const Clock& clock) {
    // Converted to local time before the date is cut off, so the day turns at the user's midnight:
    // 23:30 UTC is already the next day at UTC+2.
    return clock.now().toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
}
