#pragma once

#include "ui/state/Ports.h"
#include "ui/state/account/ProfileText.h"

#include <QObject>

#include <functional>

class AppConfigService;
class UrlOpener;
class UserProvider;

struct MoreOptionsPorts {
    UserProvider* user = nullptr;
    AppConfigService* config = nullptr;
    UrlOpener* urlOpener = nullptr;
    std::function<bool()> allowCustomTheme = [] { return false; };
    // The dialogs; each answers true only on its confirm button.
    std::function<QCoro::Task<bool>()> confirmClearCache;
    std::function<QCoro::Task<bool>()> confirmDeleteWarning;
    std::function<QCoro::Task<bool>(QString phrase)> confirmDeletePhrase;
    std::function<QCoro::Task<>()> clearCookies;
    // Reloads the remote configuration and restarts the services; throws when a step failed.
    std::function<QCoro::Task<>()> reloadConfig;
    std::function<QCoro::Task<>()> clearSession;
    std::function<void()> openThemeColor;
    // Waits `ms` milliseconds (tests hand in one that returns at once).
    std::function<QCoro::Task<>(int ms)> wait;
};

// The further-options page: its entries by panel and configuration and the actions behind them.
class MoreOptionsState : public QObject {
    Q_OBJECT
public:
    MoreOptionsState(MoreOptionsPorts ports, NavigatorPort& navigator, ToastSink& toasts,
                     QObject* parent = nullptr);

    QList<MoreEntry> entries() const;
    QString subtitle(MoreEntry entry) const;
    AppConfigService& config() const { return *m_ports.config; }
    const MoreOptionsPorts& ports() const { return m_ports; }

    // Runs the entry's action (a page, a sheet, a flow).
    void activate(MoreEntry entry);

    QCoro::Task<> openGiftCard();
    QCoro::Task<> openDeposit();
    QCoro::Task<> clearCache();
    QCoro::Task<> deleteAccount();

private:
    QCoro::Task<> openRefreshingPage(const char* route);
    void startPush(const char* route);

    MoreOptionsPorts m_ports;
    NavigatorPort& m_navigator;
    ToastSink& m_toasts;
};
