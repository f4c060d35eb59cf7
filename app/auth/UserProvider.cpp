#include "auth/UserProvider.h"

#include "auth/AccountActionService.h"

#include "auth/AuthService.h"
#include "base/AppLog.h"
#include "base/Async.h"
#include "base/Clock.h"
#include "base/FormatBytes.h"
#include "base/OwnerGuard.h"
#include "config/AppConfigService.h"
#include "l10n/Localizations.h"
#include "net/NetworkService.h"
#include "panel/ApiRegistry.h"
#include "panel/PlanApi.h"
#include "panel/UserApi.h"
#include "panel/device/DeviceReport.h"
#include "session/TokenService.h"
#include "storage/SecureStorage.h"

#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>

namespace {
const QString kLog = QStringLiteral("[UserProvider] ");
void log(const QString& line) {
    appLog(kLog + line);
}
QString boolText(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

// The mirror keys in the table's order.
const QString kEmailKey = QStringLiteral("orvane.user.email");
const QString kPlanIdKey = QStringLiteral("orvane.user.plan_id");
const QString kPlanNameKey = QStringLiteral("orvane.user.plan_name");
const QString kExpiresKey = QStringLiteral("orvane.user.plan_expires_at");
const QString kBalanceKey = QStringLiteral("orvane.user.balance");
const QString kUsedKey = QStringLiteral("orvane.user.used_traffic");
const QString kTotalKey = QStringLiteral("orvane.user.total_traffic");

// A positive number as digits, else none (the key is deleted).
std::optional<QString> positive(std::optional<qint64> v) {
    if (!v || *v < 1)
        return std::nullopt;
    return QString::number(*v);
}

// The mirror's value for each key, in order; none deletes the key.
QList<std::pair<QString, std::optional<QString>>> mirrorValues(const std::optional<User>& user,
                                                               const std::optional<QString>& planName) {
    QList<std::pair<QString, std::optional<QString>>> out;
    if (!user || user->email.isEmpty()) {
        for (const QString& key : UserProvider::mirrorKeys())
            out.append({key, std::nullopt});
        return out;
    }
    out.append({kEmailKey, user->email});
    out.append({kPlanIdKey, positive(user->planId)});
    out.append({kPlanNameKey, planName && !planName->isEmpty() ? planName : std::nullopt});
    out.append({kExpiresKey, positive(user->expiredAt)});
    out.append({kBalanceKey,
                user->balance ? std::optional<QString>(QString::number(*user->balance)) : std::nullopt});
    out.append({kUsedKey, positive(user->usedTraffic())});
    out.append({kTotalKey, positive(user->transferEnable)});
    return out;
}

// The class expiry of SSPanel ("2025-03-05 12:00:00"): local time unless the text names a zone.
std::optional<qint64> sspanelExpiry(const std::optional<QString>& text) {
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    const QString t = text->trimmed();
    QDateTime when = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!when.isValid())
        when = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!when.isValid())
        when = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd"));
    if (!when.isValid())
        return std::nullopt;
    return when.toSecsSinceEpoch();
}

// The locale's medium date: its long form without the weekday and with the short month name.
QString mediumDatePattern(const QLocale& locale) {
    QString pattern = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("[,，\\s]*dddd[,，\\s]*"));
    pattern.replace(weekday, QStringLiteral(" "));
    pattern.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return pattern.trimmed();
}
} // namespace

// ---- ports --------------------------------------------------------------------------------

namespace {
CustomerServiceHooks& customerServiceHooks() {
    static CustomerServiceHooks hooks;
    return hooks;
}
} // namespace

void setCustomerServiceHooks(CustomerServiceHooks hooks) {
    customerServiceHooks() = std::move(hooks);
}

UserProviderPorts UserProviderPorts::app(ApiRegistry& panel, AccountActionService& actions) {
    UserProviderPorts p;
    p.isSspanelMetron = [] { return AppConfigService::instance()->isSspanelMetron(); };
    p.isFeatureEnabled = [](PanelFeature feature) {
        return AppConfigService::instance()->isFeatureEnabled(feature);
    };
    ApiRegistry* registry = &panel;
    p.getUserInfo = [registry] { return registry->userApi().getUserInfo(); };
    p.getUserWithSubscribe = [registry] { return registry->userApi().getUserWithSubscribe(); };
    p.getCommConfig = [registry] { return registry->userApi().getCommConfig(); };
    p.fetchPlans = [registry] { return registry->planApi().fetchPlans(); };
    // A client per call over the registry's network and token services.
    p.sspanelUserInfo = [registry]() -> QCoro::Task<SspanelResult<SspanelUserInfo>> {
        SSPanelMetronUserApi api(registry->network(), registry->tokens());
        const SspanelResult<SspanelUserInfo> result = co_await api.getUserInfo();
        co_return result;
    };
    p.sspanelShopPlans = [] { return AppConfigService::instance()->sspanelShopPlans(); };
    p.sspanelShops = [registry]() -> QCoro::Task<SspanelResult<QList<SspanelShop>>> {
        SSPanelMetronShopApi api(registry->network(), registry->tokens());
        const SspanelResult<QList<SspanelShop>> result = co_await api.getShops();
        co_return result;
    };
    p.savedCredentials = [] { return SavedCredentials::load(); };
    p.accountActions = [account = &actions] { return account; };
    p.initializeCustomerService = [](const User& user) {
        if (customerServiceHooks().initialize)
            customerServiceHooks().initialize(user);
    };
    p.disconnectCustomerService = [] {
        if (customerServiceHooks().disconnect)
            customerServiceHooks().disconnect();
    };
    p.checkinPorts = [registry] {
        CheckinPorts ports;
        ports.checkin = [registry]() -> QCoro::Task<ApiResult<CheckinResult>> {
            co_return co_await registry->userApi().checkin();
        };
        ports.luckyCheckin = [registry](QString unit, double stake) -> QCoro::Task<ApiResult<CheckinResult>> {
            co_return co_await registry->userApi().luckyCheckin(unit, stake);
        };
        ports.read = [](QString key) -> QCoro::Task<std::optional<QString>> {
            co_return co_await SecureStorage::instance()->get(key);
        };
        ports.write = [](QString key, QString value) -> QCoro::Task<bool> {
            co_return co_await SecureStorage::instance()->set(key, value);
        };
        ports.today = [] { return QDateTime::fromMSecsSinceEpoch(Clock::instance()->nowMs()).date(); };
        return ports;
    };
    p.deviceReportRunning = [] { return DeviceReport::instance()->started(); };
    p.startDeviceReport = [] { DeviceReport::instance()->start(); };
    p.stopDeviceReport = [] { DeviceReport::instance()->stop(); };
    p.tickDeviceReport = [] {
        startDetached(QStringLiteral("[DeviceReport] tick error: "),
                      []() -> QCoro::Task<> { co_await DeviceReport::instance()->tick(); });
    };
    return p;
}

// ---- the holder ---------------------------------------------------------------------------

UserProvider::UserProvider(UserProviderPorts* ports, AuthService* auth, TokenService* tokens, QObject* parent)
    : QObject(parent), m_ports(ports), m_auth(auth), m_tokens(tokens) {
    if (!m_ports || !m_auth || !m_tokens)
        qFatal("UserProvider: built without its ports, a sign-in or a token service");
    CheckinPorts checkinPorts = this->ports().checkinPorts();
    if (!checkinPorts.account)
        checkinPorts.account = [this] { return m_user ? m_user->email : QString(); };
    m_checkin = new CheckinService(std::move(checkinPorts), this);
    // The day follows the account: a change of user can change it.
    connect(m_checkin, &CheckinService::changed, this, &UserProvider::changed);
}

UserProvider::~UserProvider() = default;

UserProviderPorts& UserProvider::ports() const {
    return *m_ports;
}
AuthService* UserProvider::auth() const {
    return m_auth;
}
TokenService* UserProvider::tokens() const {
    return m_tokens;
}

const QStringList& UserProvider::mirrorKeys() {
    static const QStringList keys{kEmailKey,   kPlanIdKey, kPlanNameKey, kExpiresKey,
                                  kBalanceKey, kUsedKey,   kTotalKey};
    return keys;
}

void UserProvider::setUser(std::optional<User> user) {
    m_user = std::move(user);
    syncDeviceReportUser();
}

QCoro::Task<> UserProvider::fetchUserInfo() {
    if (m_pending.isPending())
        log(QStringLiteral("fetchUserInfo 已在进行中，复用现有请求"));
    QFuture<void> pending = m_pending.run([this]() -> QCoro::Task<> {
        co_await runForOwner(this, kLog + QStringLiteral("fetchUserInfo error: "),
                             [this](OwnerGuard& guard) -> QCoro::Task<> { co_await guard(refreshBody()); });
    });
    co_await pending;
}

QCoro::Task<> UserProvider::refreshBody() {
    log(QStringLiteral("fetchUserInfo 开始..."));
    m_isLoading = true;
    m_errorMessage.reset();
    m_hasNetworkError = false;
    emit changed();
    const quint64 generation = m_signOuts;
    QPointer<UserProvider> self(this);
    if (ports().isSspanelMetron()) {
        co_await refreshSspanel(generation);
        if (!self)
            co_return;
    } else {
        QString error;
        try {
            co_await refreshTokenStyle(generation);
        } catch (const OwnerGone&) {
            throw;
        } catch (const std::exception& e) {
            error = errorText(e);
        } catch (...) {
            error = QStringLiteral("unknown error");
        }
        if (!self)
            co_return;
        if (!error.isEmpty()) {
            m_errorMessage = currentMessages().fetchUserInfoFailed(error);
            m_hasNetworkError = true;
            log(QStringLiteral("fetchUserInfo error: ") + error);
        }
    }
    m_isLoading = false;
    log(QStringLiteral("fetchUserInfo 完成, hasNetworkError=") + boolText(m_hasNetworkError));
    emit changed();
}

QCoro::Task<> UserProvider::refreshTokenStyle(quint64 generation) {
    OwnerGuard guard(this);
    // The three requests run together.
    QCoro::Task<ApiResult<User>> infoTask = ports().getUserInfo();
    QCoro::Task<ApiResult<UserSubscribe>> subscribeTask = ports().getUserWithSubscribe();
    QCoro::Task<ApiResult<UserCommConfig>> commTask = ports().getCommConfig();
    const ApiResult<User> info = co_await guard(std::move(infoTask));
    const ApiResult<UserSubscribe> subscribe = co_await guard(std::move(subscribeTask));
    const ApiResult<UserCommConfig> comm = co_await guard(std::move(commTask));
    // A sign-out while the requests ran: what they brought belongs to nobody.
    if (stale(generation))
        co_return;

    if (!info.isSuccess() || !info.data()) {
        m_errorMessage = info.message();
        const int status = info.statusCode().value_or(0);
        if (status == 401 || status == 403)
            co_await guard(handleSessionLost());
        else
            m_hasNetworkError = true;
        co_return;
    }
    const bool hasSubscribe = subscribe.isSuccess() && subscribe.data();
    setUser(hasSubscribe ? mergeUsers(*info.data(), subscribe.data()->user) : *info.data());
    m_errorMessage.reset();

    if (comm.isSuccess() && comm.data()) {
        m_commConfig = *comm.data();
        log(QStringLiteral("用户配置: isTelegram=") + boolText(m_commConfig->isTelegram));
    }
    if (hasSubscribe) {
        m_subscribeInfo = subscribe.data()->subscribeInfo;
        log(QStringLiteral("订阅配置: allowNewPeriod=") + boolText(m_subscribeInfo->allowNewPeriod));
        if (m_subscribeInfo->plan) {
            m_planName = m_subscribeInfo->plan->name;
            log(QStringLiteral("从订阅信息获取套餐名称: %1 (可能已下架)").arg(*m_planName));
        }
    }

    const qint64 planId = m_user->planId.value_or(0);
    if (!m_planName && planId >= 1) {
        try {
            const ApiResult<QList<Plan>> plans = co_await guard(ports().fetchPlans());
            if (stale(generation) || !m_user)
                co_return;
            if (plans.isSuccess() && plans.data()) {
                for (const Plan& plan : *plans.data()) {
                    if (plan.id == planId) {
                        m_planName = plan.name;
                        log(QStringLiteral("从商店列表获取套餐名称: ") + plan.name);
                        break;
                    }
                }
            } else {
                log(QStringLiteral("获取套餐列表失败: ") + plans.message().value_or(QString()));
            }
        } catch (const OwnerGone&) {
            throw;
        } catch (const std::exception& e) {
            log(QStringLiteral("获取套餐列表失败: ") + errorText(e));
        }
    } else if (planId == 0) {
        m_planName.reset();
    }

    syncDeviceReportUser();
    log(QStringLiteral("开始初始化 CustomerService..."));
    ports().initializeCustomerService(*m_user);
}

User UserProvider::mergeUsers(const User& info, const User& subscribeUser) {
    User merged = info;
    merged.transferEnable = subscribeUser.transferEnable;
    merged.u = subscribeUser.u;
    merged.d = subscribeUser.d;
    merged.token = subscribeUser.token;
    merged.subscribeUrl = subscribeUser.subscribeUrl;
    if (!merged.uuid)
        merged.uuid = subscribeUser.uuid;
    if (!merged.planId)
        merged.planId = subscribeUser.planId;
    if (!merged.expiredAt)
        merged.expiredAt = subscribeUser.expiredAt;
    return merged;
}

QCoro::Task<> UserProvider::refreshSspanel(quint64 generation) {
    OwnerGuard guard(this);
    log(QStringLiteral("_fetchSSPanelMetronUserInfo SSPanel 模式"));
    QString error;
    try {
        SspanelResult<SspanelUserInfo> result = co_await guard(ports().sspanelUserInfo());
        if (!result.success && result.sessionInvalid && result.softFailure) {
            const bool signedInAgain = co_await guard(silentRelogin());
            if (signedInAgain) {
                const SspanelResult<SspanelUserInfo> again = co_await guard(ports().sspanelUserInfo());
                result = again;
            }
        }
        if (stale(generation)) {
            // Signed out meanwhile: nothing of this refresh is kept.
        } else if (result.success && result.data) {
            co_await guard(applySspanelUserInfo(*result.data, generation));
        } else if (!result.sessionInvalid || result.softFailure) {
            m_errorMessage =
                result.message ? result.message : currentMessages().fetchUserInfoFailed(QString());
            m_hasNetworkError = true;
            log(QStringLiteral("SSPanel 刷新失败（软失效/网络），保留已知登录态: ") +
                m_errorMessage.value_or(QString()));
        } else {
            m_errorMessage = result.message;
            log(QStringLiteral("SSPanel 硬失效，清理本地状态并跳登录"));
            co_await guard(handleSessionLost());
        }
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception& e) {
        error = errorText(e);
    } catch (...) {
        error = QStringLiteral("unknown error");
    }
    if (!error.isEmpty()) {
        m_errorMessage = currentMessages().fetchUserInfoFailed(error);
        m_hasNetworkError = true;
        log(QStringLiteral("_fetchSSPanelMetronUserInfo error: ") + error);
    }
}

User UserProvider::userFromSspanel(const SspanelUserInfo& info) {
    User user;
    user.id = info.id;
    user.email = info.email;
    user.username = info.userName;
    user.uuid = info.uuid;
    user.transferEnable = info.transferEnable;
    user.u = info.u;
    user.d = info.d;
    user.balance = qRound64(info.money * 100);
    if (info.userClass >= 1)
        user.planId = info.userClass;
    user.expiredAt = sspanelExpiry(info.classExpire);
    return user;
}

QCoro::Task<> UserProvider::applySspanelUserInfo(SspanelUserInfo info, quint64 generation) {
    OwnerGuard guard(this);
    setUser(userFromSspanel(info));
    if (!info.isAbleToCheckin)
        m_checkin->markCheckedInToday();
    if (info.userClass < 1)
        m_planName.reset();
    else
        co_await guard(resolvePlanName(info.userClass, generation));
    // A sign-out or a lost session while the shop list was read: this user is gone.
    if (stale(generation) || !m_user)
        co_return;
    syncDeviceReportUser();
    const User user = *m_user;
    co_await guard(auth()->persistUser(user));
    if (stale(generation)) {
        // Signed out while it was written: the copy must not outlive the sign-out.
        co_await guard(auth()->clearPersistedUser());
        co_return;
    }
    log(QStringLiteral("SSPanel 用户信息获取成功: %1, 等级: %2, 套餐名: %3")
            .arg(user.email)
            .arg(info.userClass)
            .arg(m_planName.value_or(QStringLiteral("null"))));
}

QString UserProvider::stripPeriodSuffix(const QString& name) {
    static const QStringList kEndings = {
        QStringLiteral("月付"), QStringLiteral("季付"), QStringLiteral("半年"), QStringLiteral("年付"),
        QStringLiteral("月"),   QStringLiteral("季"),   QStringLiteral("年")};
    for (const QString& ending : kEndings) {
        if (name.endsWith(ending)) {
            const QString rest = name.left(name.size() - ending.size()).trimmed();
            return rest.isEmpty() ? name : rest;
        }
    }
    return name;
}

QCoro::Task<> UserProvider::resolvePlanName(qint64 level, quint64 generation) {
    OwnerGuard guard(this);
    const QString levelName = currentMessages().levelLabel(QString::number(level));
    try {
        for (const SSPanelShopPlan& plan : ports().sspanelShopPlans()) {
            if (plan.classId == level) {
                m_planName = plan.name;
                log(QStringLiteral("从 OSS 配置匹配到套餐名: %1 (id=%2)").arg(plan.name).arg(level));
                co_return;
            }
        }
        const SspanelResult<QList<SspanelShop>> shops = co_await guard(ports().sspanelShops());
        if (stale(generation))
            co_return;
        if (shops.success && shops.data) {
            for (const SspanelShop& shop : *shops.data) {
                if (shop.shopClass == level) {
                    m_planName = stripPeriodSuffix(shop.name);
                    log(QStringLiteral("从 API 匹配到套餐名: %1 (原名: %2)").arg(*m_planName, shop.name));
                    co_return;
                }
            }
        }
        m_planName = levelName;
        log(QStringLiteral("未匹配到商店套餐，使用默认名称: ") + levelName);
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception& e) {
        log(QStringLiteral("获取套餐名称失败: ") + errorText(e));
        m_planName = levelName;
    }
}

QCoro::Task<bool> UserProvider::silentRelogin() {
    if (m_reloginRunning)
        co_return false;
    m_reloginRunning = true;
    QPointer<UserProvider> self(this);
    bool ok = false;
    try {
        const std::optional<SavedCredentials> saved = co_await ports().savedCredentials();
        if (!saved) {
            log(QStringLiteral("无已保存凭据，跳过静默重登"));
        } else {
            log(QStringLiteral("🔄 会话失效，尝试静默重登..."));
            const AuthResult result = co_await auth()->login(saved->email, saved->password);
            ok = result.success;
            if (ok)
                log(QStringLiteral("✅ 静默重登成功"));
            else
                log(QStringLiteral("❌ 静默重登失败: ") + result.message.value_or(QString()));
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("静默重登异常: ") + errorText(e));
        ok = false;
    }
    if (self)
        m_reloginRunning = false;
    co_return ok;
}

// ---- device report mirror -----------------------------------------------------------------

void UserProvider::syncDeviceReportUser() {
    ++m_mirrorWanted;
    if (m_mirrorRunning)
        return; // the running loop picks the newest state up
    m_mirrorRunning = true;
    QFuture<void> run = m_mirrorRun.run([this]() -> QCoro::Task<> {
        co_await runForOwner(this, kLog + QStringLiteral("sync device report failed: "),
                             [this](OwnerGuard& guard) -> QCoro::Task<> { co_await guard(runMirror()); });
    });
    Q_UNUSED(run);
}

QCoro::Task<> UserProvider::mirrorIdle() {
    while (m_mirrorRun.isPending()) {
        QFuture<void> run = m_mirrorRun.run([]() -> QCoro::Task<> { co_return; });
        co_await run;
    }
}

QCoro::Task<> UserProvider::runMirror() {
    OwnerGuard guard(this);
    try {
        quint64 written = 0;
        while (written != m_mirrorWanted) {
            const quint64 target = m_mirrorWanted;
            const auto values = mirrorValues(m_user, m_planName);
            for (const auto& [key, value] : values) {
                if (target != m_mirrorWanted)
                    break; // stale: a later change writes its own state
                if (value)
                    co_await guard(SecureStorage::write(key, *value));
                else
                    co_await guard(SecureStorage::remove(key));
            }
            if (target != m_mirrorWanted)
                continue;
            written = target;
            if (!m_user || m_user->email.isEmpty())
                ports().stopDeviceReport();
            else if (ports().deviceReportRunning())
                ports().tickDeviceReport();
            else
                ports().startDeviceReport();
        }
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception& e) {
        log(QStringLiteral("sync device report failed: ") + errorText(e));
    }
    m_mirrorRunning = false;
}

// ---- start-up and sign-out ----------------------------------------------------------------

QCoro::Task<> UserProvider::restorePersistedUser() {
    OwnerGuard guard(this);
    co_await guard(m_checkin->loadCheckinState());
    const bool loggedIn = co_await guard(tokens()->isLoggedIn());
    if (!loggedIn)
        co_return;
    if (!m_user) {
        const quint64 generation = m_signOuts;
        const std::optional<User> persisted = co_await guard(auth()->loadPersistedUser());
        if (persisted && !m_user && !stale(generation)) {
            setUser(*persisted);
            log(QStringLiteral("🔄 已恢复持久化用户: ") + persisted->email);
            emit changed();
        }
    }
    startDetached(kLog + QStringLiteral("fetchUserInfo error: "),
                  [self = QPointer<UserProvider>(this)]() -> QCoro::Task<> {
                      if (self)
                          co_await self->fetchUserInfo();
                  });
}

void UserProvider::clearLocalUser() {
    ports().disconnectCustomerService();
    setUser(std::nullopt);
    m_checkin->reset();
}

QCoro::Task<> UserProvider::logout() {
    // Counted first: a refresh that is still running drops its user.
    ++m_signOuts;
    OwnerGuard guard(this);
    co_await guard(tokens()->clearToken());
    clearLocalUser();
    m_errorMessage.reset();
    emit changed();
}

namespace {
// Refreshes the user after a renewal or redemption, if the provider is still there.
AccountActionService::Action refreshFor(QPointer<UserProvider> self) {
    return [self]() -> QCoro::Task<> {
        if (self)
            co_await self->fetchUserInfo();
    };
}
} // namespace

AccountActionService::ErrorSetter UserProvider::errorSetterFor(QPointer<UserProvider> self) {
    return [self](QString text) {
        if (self)
            self->setErrorMessage(std::move(text));
    };
}

void UserProvider::setErrorMessage(QString text) {
    m_errorMessage = std::move(text);
    emit changed();
}

QCoro::Task<bool> UserProvider::deleteAccount() {
    // A failure shows only what this attempt reported, never an older error.
    m_errorMessage.reset();
    QPointer<UserProvider> self(this);
    AccountActionService::ErrorSetter setError = errorSetterFor(self);
    AccountActionService::Action signOut = [self]() -> QCoro::Task<> {
        if (self)
            co_await self->logout();
    };
    AccountActionService* actions = ports().accountActions();
    if (!actions)
        co_return false;
    QCoro::Task<bool> deleting = actions->deleteAccount(setError, signOut);
    const bool deleted = co_await std::move(deleting);
    co_return deleted;
}

QCoro::Task<bool> UserProvider::renewTraffic() {
    m_errorMessage.reset();
    QPointer<UserProvider> self(this);
    AccountActionService::ErrorSetter setError = errorSetterFor(self);
    AccountActionService::Action refresh = refreshFor(self);
    AccountActionService* actions = ports().accountActions();
    if (!actions)
        co_return false;
    QCoro::Task<bool> renewing = actions->renewTraffic(setError, refresh);
    const bool renewed = co_await std::move(renewing);
    co_return renewed;
}

QCoro::Task<GiftCardRedeemResult> UserProvider::redeemGiftCard(QString code) {
    QPointer<UserProvider> self(this);
    AccountActionService::Action refresh = refreshFor(self);
    AccountActionService* actions = ports().accountActions();
    if (!actions)
        co_return GiftCardRedeemResult();
    QCoro::Task<GiftCardRedeemResult> redeeming = actions->redeemGiftCard(code, refresh);
    const GiftCardRedeemResult result = co_await std::move(redeeming);
    co_return GiftCardRedeemResult(result);
}

QCoro::Task<std::optional<CheckinResult>> UserProvider::normalCheckin() {
    QPointer<UserProvider> self(this);
    QCoro::Task<std::optional<CheckinResult>> running =
        m_checkin->normalCheckin(ports().isFeatureEnabled(PanelFeature::checkin), refreshFor(self));
    const std::optional<CheckinResult> result = co_await std::move(running);
    if (self)
        emit self->changed();
    co_return std::optional<CheckinResult>(result);
}

QCoro::Task<std::optional<CheckinResult>> UserProvider::luckyCheckin(QString unit, double stake) {
    QPointer<UserProvider> self(this);
    QCoro::Task<std::optional<CheckinResult>> running = m_checkin->luckyCheckin(
        ports().isFeatureEnabled(PanelFeature::checkin), refreshFor(self), unit, stake);
    const std::optional<CheckinResult> result = co_await std::move(running);
    if (self)
        emit self->changed();
    co_return std::optional<CheckinResult>(result);
}

QCoro::Task<> UserProvider::handleSessionLost() {
    ++m_signOuts;
    OwnerGuard guard(this);
    co_await guard(tokens()->clearToken());
    co_await guard(auth()->clearPersistedUser());
    clearLocalUser();
    emit changed();
}

// ---- derived answers ----------------------------------------------------------------------

QString UserProvider::balanceText() const {
    return m_user ? m_user->balanceText() : currencySymbol() + QStringLiteral("0");
}

QString UserProvider::expiryDateText() const {
    const std::optional<QDateTime> date = m_user ? m_user->expiryDate() : std::nullopt;
    if (!date)
        return currentMessages().noExpiry();
    const AppLocale app = currentAppLocale().canonical();
    const QLocale locale(app.languageCode + QLatin1Char('_') + app.countryCode);
    return locale.toString(date->date(), mediumDatePattern(locale));
}

double UserProvider::usedRatio() const {
    return m_user ? m_user->usedRatio() : 0.0;
}

QString UserProvider::remainingTrafficText() const {
    return m_user ? formatBytes(m_user->remainingTraffic()) : QStringLiteral("0 B");
}

QString UserProvider::usedTrafficText() const {
    return m_user ? formatBytes(m_user->usedTraffic()) : QStringLiteral("0 B");
}

SubscriptionStatus UserProvider::subscriptionStatus() const {
    if (!m_user || m_user->planId.value_or(0) == 0)
        return SubscriptionStatus::none;
    if (m_user->isExpired())
        return SubscriptionStatus::expired;
    if (m_user->transferEnable < 1 || m_user->remainingTraffic() > 0)
        return SubscriptionStatus::valid;
    return SubscriptionStatus::trafficExhausted;
}

std::optional<QString> UserProvider::subscriptionStatusMessage() const {
    return m_user ? m_user->subscriptionStatusMessage() : std::nullopt;
}

bool UserProvider::isSubscriptionUsable() const {
    return m_user && m_user->canUseService();
}

bool UserProvider::isPlanExpired() const {
    return m_user && m_user->isExpired();
}

bool UserProvider::showNewPeriod() const {
    if (!ports().isFeatureEnabled(PanelFeature::newPeriod))
        return false;
    return m_subscribeInfo && m_subscribeInfo->allowNewPeriod;
}
