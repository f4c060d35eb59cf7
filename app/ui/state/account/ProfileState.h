#pragma once

#include "ui/state/Ports.h"

#include "config/ContentSections.h"
#include "models/AccountRecords.h"

#include <QObject>
#include <QStringList>

#include <functional>

class AppConfigService;
class PreferenceStore;
class UrlOpener;
class UserProvider;

// The pages the profile tab opens, by route id. Pages that are not built yet are ignored by the
// navigator (it logs the unknown route).
namespace profileroutes {
inline constexpr auto profile = "/profile";
inline constexpr auto checkin = "/checkin";
inline constexpr auto orders = "/orders";
inline constexpr auto trafficLog = "/traffic-log";
inline constexpr auto invite = "/invite";
inline constexpr auto userSettings = "/user-settings";
inline constexpr auto moreOptions = "/more-options";
inline constexpr auto community = "/community";
inline constexpr auto giftCard = "/gift-card";
inline constexpr auto deposit = "/deposit";
inline constexpr auto settings = "/settings";
inline constexpr auto about = "/about";
inline constexpr auto changePassword = "/change-password";
inline constexpr auto login = "/login";
inline constexpr auto start = "/";
} // namespace profileroutes

// The first-run tour's targets and the preference keys that say each was shown once.
namespace profileguide {
inline constexpr auto customerService = "customerService";
inline constexpr auto quickLinks = "quickLinks";
inline constexpr auto customerServiceShownKey = "customer_service_guide_shown";
inline constexpr auto quickLinksShownKey = "quick_links_guide_shown";
} // namespace profileguide

// The main screen's jumps into the shop tab; empty ones do nothing (no main screen around).
struct ShopJumps {
    std::function<void(const Plan&)> openShopForPlan;
    std::function<void(qint64 planId)> openShopPlanById;
    std::function<void()> openShopResetTraffic;
    std::function<void(int index)> switchTab;
};

struct ProfilePorts {
    UserProvider* user = nullptr;
    AppConfigService* config = nullptr;
    PreferenceStore* preferences = nullptr;
    UrlOpener* urlOpener = nullptr;
    std::function<bool()> hasToken = [] { return false; };
    std::function<bool()> checkedInToday = [] { return false; };
    // The platform's version text; empty when it cannot be read.
    std::function<QString()> appVersion = [] { return QString(); };
    // The local sign-out clean-up after the user state's own.
    std::function<QCoro::Task<>()> clearSession;
    std::function<void()> cycleThemeMode;
    std::function<void()> openCustomerService;
    std::function<void(QString text, int ms)> snackBar;
    // The renewal question; true only on an explicit yes.
    std::function<QCoro::Task<bool>()> confirmRenewal;
    // Shows the tour over the targets in order; it may throw when its view is gone.
    std::function<void(QStringList targets)> startGuide;
    ShopJumps shop;
};

// The profile tab: what its cards show of the user and the configuration, the first-run tour, the
// renewal, log-out, quick links and the pages it opens.
class ProfileState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loggingOut READ isLoggingOut NOTIFY changed)
    Q_PROPERTY(bool guideReady READ guideReady NOTIFY changed)
public:
    ProfileState(ProfilePorts ports, NavigatorPort& navigator, ToastSink& toasts, QObject* parent = nullptr);

    UserProvider& user() const { return *m_ports.user; }
    AppConfigService& config() const { return *m_ports.config; }
    const ProfilePorts& ports() const { return m_ports; }

    QString displayName() const;
    QString subtitle() const;
    bool showsCheckin() const;
    bool checkedInToday() const { return m_ports.checkedInToday(); }
    // A plan id that is present and not 0.
    bool hasPlan() const;
    bool showsResetTrafficButton() const;
    bool showsRenewalCard() const;
    bool showsCustomerService() const;
    QList<QuickLink> quickLinks() const;
    // "Telvo v<version>", empty while the version is unknown.
    QString versionLine() const;
    bool isLoggingOut() const { return m_loggingOut; }
    bool guideReady() const { return m_guideReady; }
    bool guideCheckScheduled() const { return m_hasCheckedGuide; }

    // After the first frame: fetches the user when none is held or loading, readies the tour.
    void start();
    // Each tap on the profile tab; the first schedules the tour check for the next turn.
    void onPageVisible();
    // Queues each target not shown before (its flag is set at once) and starts the tour when ready.
    QStringList checkFirstTimeGuide();

    QCoro::Task<> refresh();
    QCoro::Task<> logout();
    QCoro::Task<> confirmTrafficRenewal();
    QCoro::Task<> openQuickLink(QuickLink link);

public slots:
    // The subscription card's main button: renew the plan, or buy one.
    void mainAction();
    void resetTraffic();
    void cycleTheme();
    void openCustomerService();
    void openCheckin() { startPush(profileroutes::checkin); }
    void openOrders() { startPush(profileroutes::orders); }
    void openTrafficLog() { startPush(profileroutes::trafficLog); }
    void openInvite() { startPush(profileroutes::invite); }
    void openUserSettings() { startPush(profileroutes::userSettings); }
    void openMore() { startPush(profileroutes::moreOptions); }

signals:
    void changed();

private:
    void startPush(const char* route);

    ProfilePorts m_ports;
    NavigatorPort& m_navigator;
    ToastSink& m_toasts;
    bool m_loggingOut = false;
    bool m_isFirstDisplay = true;
    bool m_hasCheckedGuide = false;
    bool m_guideReady = false;
    QString m_version;
};
