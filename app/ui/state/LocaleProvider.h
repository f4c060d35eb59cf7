#pragma once

#include "base/AppWide.h"
#include "config/ContentSections.h"
#include "l10n/AppLocale.h"

#include <QCoroTask>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QTranslator>

#include <functional>
#include <memory>

class S;

// The locale the whole interface is shown in: chosen at start from the saved choice, the system
// locale and the configuration's i18n section, changed by the language picker and saved. Qt's own
// texts (standard buttons, edit menus) follow it through a translator for qtbase. Emits changed()
// after each change; open views retranslate on it.
class LocaleProvider : public QObject, public AppWide<LocaleProvider> {
    Q_OBJECT
    Q_PROPERTY(QString localeTag READ localeTag NOTIFY changed)
public:
    explicit LocaleProvider(QObject* parent = nullptr);
    ~LocaleProvider() override;

    const AppLocale& locale() const { return m_locale; }
    QString localeTag() const { return m_locale.toString(); }
    // The message table of the current locale, for code without a view.
    const S& messages() const;

    // Chooses the start locale; runs before any view exists, so it does not notify.
    QCoro::Task<> init();
    QCoro::Task<> setLocale(QString tag);

    // Seams: the i18n section (start-up points it at the configuration; the built-in section until
    // then), the system's preferred locale, the tray's rebuild.
    std::function<I18nConfig()> i18nConfig = [] { return I18nConfig{}; };
    std::function<AppLocale()> systemLocale = [] { return AppLocale::fromQLocale(QLocale::system()); };
    std::function<void()> rebuildTray;
    // Where Qt's own translations are read from.
    QString qtTranslationsDir;

    // Whether a translator for Qt's own texts is installed for the current locale.
    bool hasQtTranslator() const { return m_qtTranslator != nullptr; }

signals:
    void changed();

private:
    void take(const QString& tag);
    // Makes the locale the one of every text: the message tables and Qt's own.
    void apply();

    AppLocale m_locale{QStringLiteral("zh"), QStringLiteral("CN")};
    std::unique_ptr<QTranslator> m_qtTranslator;
};

class Clock;
// Today's local date as yyyy-MM-dd on the given clock (the check-in day).
QString todayDateText(const Clock& clock);
