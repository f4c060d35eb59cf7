/*
 * Handles expired sessions and the start-up checks through the callbacks in m_ports, many of which
 * may be unset and are tested before use. An expired session runs the user logout, then the auth
 * logout, then swaps the routes for the sign-in one, with a flag that drops events arriving
 * meanwhile. The start gate pairs the signed-in check with a minimum wait, and the update check
 * keeps its begin and complete marks balanced. Exceptions from the awaited port calls are caught
 * and logged, so a failing service does not stop the flow.
 */
#include "ui/state/root/RootState.h"

#include "base/AppLog.h"
#include "base/Clock.h"
#include "base/PendingEvent.h"
#include "l10n/Localizations.h"
#include "ui/state/desktop/UpdateDialogState.h"

#include <QPointer>

#include <memory>

RootState::RootState(RootPorts ports, QObject* parent) : QObject(parent), m_ports(std::move(ports)) {}

QCoro::Task<> RootState::handleTokenExpired(std::optional<QString> message) {
    if (m_tokenExpiredHandling) {
        appLog(QStringLiteral("[Main] tokenExpired 处理中，忽略重复事件"));
        co_return;
    }
    // Asked before the flag is set: on the sign-in route there is nothing to leave, and a null
    // navigator still goes on to the auth logout.
    NavigatorPort* navigator = m_ports.navigator ? m_ports.navigator() : nullptr;
    if (navigator && navigator->currentRoute() == kLoginRoute) {
        appLog(QStringLiteral("[Main] 已在登录页，跳过 tokenExpired 处理"));
        co_return;
    }
    m_tokenExpiredHandling = true;
    appLog(QStringLiteral("[Main] ⚠️ 收到 tokenExpired，开始登出并跳转登录页"));
    // The root may go while the sign-out runs (the window closes): the sign-out still ends, but
    // nothing of the root is touched afterwards.
    QPointer<RootState> self(this);
    // Resets the flag on each way out of the coroutine, early returns included; without it one
    // failed run would block later events. The QPointer makes it a no-op once the root is gone.
    struct ClearFlag {
        QPointer<RootState> self;
        ~ClearFlag() {
            if (self)
                self->m_tokenExpiredHandling = false;
        }
    } clear{self};

    // A copy in the coroutine's own frame, so authLogout can still be called if the root is
    // destroyed during userLogout.
    const RootPorts ports = m_ports;
    if (navigator && ports.userLogout) {
        try {
            QCoro::Task<> out = ports.userLogout();
            co_await std::move(out);
        } catch (const std::exception& e) {
            appLog(QStringLiteral("[Main] tokenExpired UserProvider.logout 异常: ") + errorText(e));
        }
    }
    // Has its own try, so it runs even when the user logout threw.
    if (ports.authLogout) {
        try {
            QCoro::Task<> out = ports.authLogout();
            co_await std::move(out);
        } catch (const std::exception& e) {
            appLog(QStringLiteral("[Main] tokenExpired AuthService.logout 异常: ") + errorText(e));
        }
    }
    if (!self)
        co_return;
    // The navigator may have gone while the sign-out ran.
    navigator = m_ports.navigator ? m_ports.navigator() : nullptr;
    if (!navigator) {
        appLog(QStringLiteral("[Main] navigatorKey.currentState 为 null，无法跳转"));
        co_return;
    }
    navigator->replaceAll(kLoginRoute);
    if (m_ports.toast)
        m_ports.toast(message && !message->isEmpty() ? *message : currentMessages().sessionExpired());
}

QCoro::Task<> RootState::waitMinimum() {
    if (!m_ports.clock)
        co_return;
    // A child of the state: the wait ends with the state even when the timer never falls due.
    QPointer<PendingEvent> passed = new PendingEvent(this);
    // The callback holds a QPointer because the event can be deleted with the state before the
    // timer fires.
    const auto timer = m_ports.clock->startTimer(kMinimumGateMs, [passed] {
        if (passed)
            passed->fire();
    });
    co_await passed->wait();
    delete passed.data();
}

QCoro::Task<bool> RootState::checkAuth() {
    appLog(QStringLiteral("[AuthChecker] 开始检查认证状态..."));
    // Both run at once; the gate shows for at least the minimum.
    QCoro::Task<> minimum = waitMinimum();
    bool loggedIn = false;
    try {
        if (m_ports.isLoggedIn)
            loggedIn = co_await m_ports.isLoggedIn();
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[AuthChecker] 认证检查失败: ") + errorText(e));
    }
    // An answer after 50 ms still waits out the rest of the 300 ms; one after 800 ms goes straight
    // on. A check that threw arrives here with loggedIn false, so it counts as signed out.
    co_await std::move(minimum);
    appLog(QStringLiteral("[AuthChecker] 认证状态: isLoggedIn=%1").arg(loggedIn ? u"true" : u"false"));
    co_return loggedIn;
}

QCoro::Task<> RootState::checkForUpdateAtStart(std::function<bool(const AvailableUpdate&)> queueDialog) {
    VersionService::beginUpdateCheck();
    bool queued = false;
    try {
        if (m_ports.checkForUpdate) {
            const std::optional<AvailableUpdate> update = co_await m_ports.checkForUpdate();
            if (update && queueDialog)
                queued = queueDialog(*update);
        }
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[AuthChecker] 版本检查异常: ") + errorText(e));
    }
    // Also reached after an exception, so a failed check still gets its completion mark.
    if (!queued)
        VersionService::completeUpdateCheck();
}

QStringList RootState::incompatibleConfigFields() const {
    const QStringList failed = m_ports.failedConfigFields ? m_ports.failedConfigFields() : QStringList();
    // A few failed sections are tolerated; more suggest the configuration is newer than this version.
    if (!ConfigIncompatibilityState::shouldShow(int(failed.size())))
        return {};
    appLog(QStringLiteral("[Main] ⚠️ 检测到配置不兼容，失败字段数: %1").arg(failed.size()));
    appLog(QStringLiteral("[Main] 失败字段: [%1]").arg(failed.join(QStringLiteral(", "))));
    return failed;
}
