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

// What the user state reads of the panel, the configuration and its neighbours. The defaults reach
// the application's services; tests put fakes in place of single calls.
class UserProviderPorts {
public:
    virtual ~UserProviderPorts() = default;
    virtual bool isSspanelMetron() const;
    virtual bool isFeatureEnabled(PanelFeature feature) const;
    virtual QCoro::Task<ApiResult<User>> getUserInfo();
    virtual QCoro::Task<ApiResult<UserSubscribe>> getUserWithSubscribe();
    virtual QCoro::Task<ApiResult<UserCommConfig>> getCommConfig();
    // The shop's plans (token-style and PPanel); the shop service installs its list.
    virtual QCoro::Task<ApiResult<QList<Plan>>> fetchPlans();
    virtual QCoro::Task<SspanelResult<SspanelUserInfo>> sspanelUserInfo();
    virtual QList<SSPanelShopPlan> sspanelShopPlans() const;
    virtual QCoro::Task<SspanelResult<QList<SspanelShop>>> sspanelShops();
    virtual QCoro::Task<std::optional<SavedCredentials>> savedCredentials();
    // Deletion, renewal and gift cards; the application-wide service by default.
    virtual AccountActionService& accountActions();

    // Neighbours above or beside this layer; start-up installs them, nothing happens without.
    virtual void initializeCustomerService(const User& user);
    virtual void disconnectCustomerService();
    // The check-in keeper's panel calls, store and calendar: the application's by default.
    virtual CheckinPorts checkinPorts() const;
    // The application's device report (started: its timer runs).
    virtual bool deviceReportRunning() const;
    virtual void startDeviceReport();
    virtual void stopDeviceReport();
    virtual void tickDeviceReport();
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
    // The sign-in service and the token service are required; no ports means the application's
    // (`UserProviderPorts` itself). The app-wide one is built and installed by start-up; reaching
    // instance() before that stops the run.
    UserProvider(UserProviderPorts* ports, AuthService* auth, TokenService* tokens,
                 QObject* parent = nullptr);
    static std::unique_ptr<UserProvider> makeAppWide();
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
