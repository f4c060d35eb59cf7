#pragma once

#include "auth/CheckinService.h"
#include "base/AppWide.h"
#include "base/Async.h"
#include "config/PanelType.h"
#include "config/SSPanelConfig.h"
#include "models/AccountRecords.h"
#include "models/PanelRecords.h"
#include "models/SubscribeInfo.h"
#include "net/ApiResult.h"
#include "panel/sspanel/SSPanelMetronShopApi.h"
#include "panel/sspanel/SSPanelMetronUserApi.h"
#include "panel/sspanel/SspanelResult.h"
#include "storage/SavedCredentials.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class AccountActionService;
class AuthService;
class TokenService;

// The customer-service service sits above this layer; start-up installs what the default ports call.
struct CustomerServiceHooks {
    std::function<void(const User&)> initialize; // started without waiting
    std::function<void()> disconnect;
};
void setCustomerServiceHooks(CustomerServiceHooks hooks);

// What the user state reads of the panel, the configuration and its neighbours, one call per
// member. The holder reads them at each use, so each has a harmless default (no panel reply, no
// feature, nothing started); the application's are `app()`, which start-up builds the app's
// holder with. Tests start from the members their case needs.
class ApiRegistry;

struct UserProviderPorts {
    template <typename T> static QCoro::Task<ApiResult<T>> noReply() {
        co_return ApiResult<T>::failure(QString());
    }
    template <typename T> static QCoro::Task<SspanelResult<T>> noSspanelReply() {
        co_return SspanelResult<T>::failure(QString());
    }

    std::function<bool()> isSspanelMetron = [] { return false; };
    std::function<bool(PanelFeature)> isFeatureEnabled = [](PanelFeature) { return false; };
    std::function<QCoro::Task<ApiResult<User>>()> getUserInfo = &noReply<User>;
    std::function<QCoro::Task<ApiResult<UserSubscribe>>()> getUserWithSubscribe = &noReply<UserSubscribe>;
    std::function<QCoro::Task<ApiResult<UserCommConfig>>()> getCommConfig = &noReply<UserCommConfig>;
    // The shop's plans (token-style and PPanel).
    std::function<QCoro::Task<ApiResult<QList<Plan>>>()> fetchPlans = &noReply<QList<Plan>>;
    std::function<QCoro::Task<SspanelResult<SspanelUserInfo>>()> sspanelUserInfo =
        &noSspanelReply<SspanelUserInfo>;
    std::function<QList<SSPanelShopPlan>()> sspanelShopPlans = [] { return QList<SSPanelShopPlan>(); };
    std::function<QCoro::Task<SspanelResult<QList<SspanelShop>>>()> sspanelShops =
        &noSspanelReply<QList<SspanelShop>>;
    std::function<QCoro::Task<std::optional<SavedCredentials>>()> savedCredentials =
        []() -> QCoro::Task<std::optional<SavedCredentials>> { co_return std::nullopt; };
    // Deletion, renewal and gift cards; none: each action fails without a request.
    std::function<AccountActionService*()> accountActions = [] { return nullptr; };

    // Neighbours above or beside this layer (start-up installs their hooks).
    std::function<void(const User&)> initializeCustomerService = [](const User&) {};
    std::function<void()> disconnectCustomerService = [] {};
    // The check-in keeper's panel calls, store and calendar.
    std::function<CheckinPorts()> checkinPorts = [] { return CheckinPorts(); };
    // The device report (started: its timer runs).
    std::function<bool()> deviceReportRunning = [] { return false; };
    std::function<void()> startDeviceReport = [] {};
    std::function<void()> stopDeviceReport = [] {};
    std::function<void()> tickDeviceReport = [] {};

    // The application's: the app-wide configuration, store and device report, and the panel
    // registry and account actions start-up hands (both outlive the ports).
    static UserProviderPorts app(ApiRegistry& panel, AccountActionService& actions);
};

// The signed-in account as the screens show it: the user with its subscription information, common
// configuration and plan name, refreshed from the panel (one refresh at a time), and the copy of its
// key figures in the secure store that the device report reads. Emits changed() after each change.
class UserProvider : public QObject, public AppWide<UserProvider> {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool hasNetworkError READ hasNetworkError NOTIFY changed)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
public:
    // The ports, the sign-in service and the token service are required (the ports outlive the
    // holder). The app-wide one is built and installed by start-up over `UserProviderPorts::app()`;
    // reaching instance() before that stops the run.
    UserProvider(UserProviderPorts* ports, AuthService* auth, TokenService* tokens,
                 QObject* parent = nullptr);
    static constexpr const char* kInstalledByStartup = "UserProvider";
    ~UserProvider() override;

    const std::optional<User>& user() const { return m_user; }
    bool signedIn() const { return m_user.has_value(); }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    bool hasNetworkError() const { return m_hasNetworkError; }
    const std::optional<UserCommConfig>& commConfig() const { return m_commConfig; }
    const std::optional<SubscribeInfo>& subscribeInfo() const { return m_subscribeInfo; }
    const std::optional<QString>& planName() const { return m_planName; }

    // Refreshes from the panel; a call while one runs shares it. Never fails.
    QCoro::Task<> fetchUserInfo();
    QCoro::Task<> restorePersistedUser();
    // The local sign-out of the user state.
    QCoro::Task<> logout();
    // The account actions: an error text lands in errorMessage() (and notifies); a deletion signs
    // out, a renewal or redemption refreshes the user.
    QCoro::Task<bool> deleteAccount();
    QCoro::Task<bool> renewTraffic();
    QCoro::Task<GiftCardRedeemResult> redeemGiftCard(QString code);
    // The daily and the lucky check-in through the one keeper, with the check-in feature flag and
    // a user refresh after a counted check-in; notifies after each.
    QCoro::Task<std::optional<CheckinResult>> normalCheckin();
    QCoro::Task<std::optional<CheckinResult>> luckyCheckin(QString unit, double stake);
    CheckinService& checkin() const { return *m_checkin; }
    bool hasCheckedInToday() const { return m_checkin->hasCheckedInToday(); }
    QCoro::Task<> handleSessionLost();
    QCoro::Task<bool> silentRelogin();

    // Writes the device report's copy of the user, without waiting. Runs one after another; a run
    // that a later change made stale stops, so a signed-out user's figures are never written back.
    void syncDeviceReportUser();
    // Resolves when every mirror run started so far has ended (tests, shut-down).
    QCoro::Task<> mirrorIdle();

    QString balanceText() const;
    QString expiryDateText() const;
    double usedRatio() const;
    QString remainingTrafficText() const;
    QString usedTrafficText() const;
    SubscriptionStatus subscriptionStatus() const;
    std::optional<QString> subscriptionStatusMessage() const;
    bool isSubscriptionUsable() const;
    bool isPlanExpired() const;
    bool showNewPeriod() const;

    // The name without its first billing-period ending ("月付", "季付", ...); the whole name when
    // nothing would remain.
    static QString stripPeriodSuffix(const QString& name);
    // The user of an SSPanel-Metron info record.
    static User userFromSspanel(const SspanelUserInfo& info);
    // The token-style merge: traffic, token and link from the subscribe reply's user; uuid, plan
    // and expiry from the user-info user unless absent there.
    static User mergeUsers(const User& info, const User& subscribeUser);

    // The secure-store keys of the device report's copy, in the order they are written.
    static const QStringList& mirrorKeys();

signals:
    void changed();

private:
    void setErrorMessage(QString text);
    static std::function<void(QString)> errorSetterFor(QPointer<UserProvider> self);
    UserProviderPorts& ports() const;
    AuthService* auth() const;
    TokenService* tokens() const;
    QCoro::Task<> refreshBody();
    QCoro::Task<> refreshTokenStyle(quint64 generation);
    QCoro::Task<> refreshSspanel(quint64 generation);
    QCoro::Task<> applySspanelUserInfo(SspanelUserInfo info, quint64 generation);
    QCoro::Task<> resolvePlanName(qint64 level, quint64 generation);
    QCoro::Task<> runMirror();
    void setUser(std::optional<User> user);
    void clearLocalUser();
    // A sign-out happened since `generation`: the running refresh drops what it brought.
    bool stale(quint64 generation) const { return generation != m_signOuts; }

    UserProviderPorts* m_ports;
    CheckinService* m_checkin = nullptr;
    AuthService* m_auth;
    TokenService* m_tokens;
    std::optional<User> m_user;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    bool m_hasNetworkError = false;
    std::optional<UserCommConfig> m_commConfig;
    std::optional<SubscribeInfo> m_subscribeInfo;
    std::optional<QString> m_planName;
    SharedPending<void> m_pending;
    bool m_reloginRunning = false;
    quint64 m_signOuts = 0;
    // Mirror runs: the change counter, the one a run last completed, whether one runs.
    quint64 m_mirrorWanted = 0;
    bool m_mirrorRunning = false;
    SharedPending<void> m_mirrorRun;
};
