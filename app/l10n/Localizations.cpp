#include "l10n/Localizations.h"

#include "l10n/MessageFormat.h"

#include <QVariant>
#include <QWidget>

#include <array>

namespace {

// The property on the root view that carries the resolved locale tag.
constexpr char kLocaleProperty[] = "telvoLocale";

std::optional<AppLocale>& appLocaleSlot() {
    static std::optional<AppLocale> locale;
    return locale;
}

bool sameRegion(const AppLocale& a, const AppLocale& b) {
    return a.countryCode == b.countryCode;
}

} // namespace

UnsupportedLocaleError::UnsupportedLocaleError(const AppLocale& locale)
    : std::runtime_error(
          QStringLiteral("S.delegate failed to load unsupported locale \"%1\". This is likely an issue with "
                         "the localizations generation tool. Please report it with a reproducible sample "
                         "and the message generator's configuration.")
              .arg(locale.toString())
              .toStdString()) {}

const S& lookupLocalizations(const AppLocale& locale) {
    static const SAr ar;
    static const SEn en;
    static const SFa fa;
    static const SJa ja;
    static const SKo ko;
    static const SRu ru;
    static const SVi vi;
    static const SZh zh;
    static const SZhCn zhCn;
    static const SZhTw zhTw;
    const AppLocale canonical = locale.canonical();
    const QString& language = canonical.languageCode;
    if (language == u"zh") {
        if (canonical.countryCode == u"CN")
            return zhCn;
        if (canonical.countryCode == u"TW")
            return zhTw;
    }
    const std::array<std::pair<const char*, const S*>, 8> byLanguage{{{"ar", &ar},
                                                                      {"en", &en},
                                                                      {"fa", &fa},
                                                                      {"ja", &ja},
                                                                      {"ko", &ko},
                                                                      {"ru", &ru},
                                                                      {"vi", &vi},
                                                                      {"zh", &zh}}};
    for (const auto& [code, table] : byLanguage)
        if (language == QLatin1String(code))
            return *table;
    throw UnsupportedLocaleError(locale);
}

bool S::isSupportedLocale(const AppLocale& locale) {
    static const QStringList languages{"ar", "en", "fa", "ja", "ko", "ru", "vi", "zh"};
    return languages.contains(locale.canonical().languageCode);
}

const QList<AppLocale>& supportedLocales() {
    static const QList<AppLocale> locales{{"ar"}, {"en"}, {"fa"}, {"ja"},       {"ko"},
                                          {"ru"}, {"vi"}, {"zh"}, {"zh", "CN"}, {"zh", "TW"}};
    return locales;
}

AppLocale resolveAppLocale(const std::optional<AppLocale>& requested, const QList<AppLocale>& supported) {
    if (requested) {
        const AppLocale wanted = requested->canonical();
        for (const AppLocale& candidate : supported) {
            const AppLocale c = candidate.canonical();
            if (c.languageCode == wanted.languageCode && sameRegion(c, wanted))
                return candidate;
        }
        for (const AppLocale& candidate : supported)
            if (candidate.canonical().languageCode == wanted.languageCode)
                return candidate;
    }
    for (const AppLocale& candidate : supported)
        if (candidate.canonical().languageCode == u"en")
            return candidate;
    return supported.isEmpty() ? AppLocale(QStringLiteral("en")) : supported.first();
}

const S& messagesForAppLocale(const AppLocale& appLocale) {
    if (S::isSupportedLocale(appLocale))
        return lookupLocalizations(appLocale);
    return lookupLocalizations(resolveAppLocale(appLocale, supportedLocales()));
}

AppLocale currentAppLocale() {
    return appLocaleSlot().value_or(AppLocale::fromQLocale(QLocale::system()));
}

void setCurrentAppLocale(const AppLocale& appLocale) {
    appLocaleSlot() = appLocale;
}

const S& currentMessages() {
    return messagesForAppLocale(currentAppLocale());
}

QFuture<const S*> SDelegate::load(const AppLocale& locale) {
    return QtFuture::makeReadyFuture<const S*>(&lookupLocalizations(locale));
}

AppLocale installLocalizations(QWidget* root, const AppLocale& appLocale) {
    const AppLocale resolved = resolveAppLocale(appLocale, supportedLocales());
    setCurrentAppLocale(appLocale);
    root->setProperty(kLocaleProperty, resolved.toString());
    root->setLayoutDirection(l10n::layoutDirectionOf(resolved));
    return resolved;
}

const S& S::of(const QWidget* context) {
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        const QVariant tag = w->property(kLocaleProperty);
        if (tag.isValid())
            return lookupLocalizations(AppLocale::fromTag(tag.toString()));
    }
    throw std::logic_error("S.of() called with a context outside the localised view tree");
}
