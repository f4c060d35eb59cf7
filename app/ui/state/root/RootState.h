#pragma once

#include "ui/state/Ports.h"

#include "config/VersionService.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class Clock;

inline const QString kLoginRoute = QStringLiteral("/login");
inline const QString kMainRoute = QStringLiteral("/main");

// What the root reaches for a sign-out and the start gate; the app fills in its services, tests fakes.
struct RootPorts {
    std::function<NavigatorPort*()> navigator; // none while the root navigator is not built
    std::function<QCoro::Task<>()> userLogout;
    std::function<QCoro::Task<>()> authLogout;
    std::function<void(const QString&)> toast;
    std::function<QCoro::Task<bool>()> isLoggedIn;
    Clock* clock = nullptr; // the gate's minimum wait; none: the gate opens with the answer
    // The start-up update check; none skips it (the check's completion mark is still set).
    std::function<QCoro::Task<std::optional<AvailableUpdate>>()> checkForUpdate;
    // The number and names of the configuration's sections that failed to parse.
    std::function<QStringList()> failedConfigFields;
    // True when no configuration could be loaded at all and the built-in one is in force.
    std::function<bool()> configUnavailable;
};

// The root's behaviour without its views: the one sign-out per burst of expired sessions and the
// start gate's signed-in check.
class RootState : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinimumGateMs = 300;

    explicit RootState(RootPorts ports, QObject* parent = nullptr);

    // Signs out and leaves only the sign-in route; events that arrive meanwhile are dropped.
    QCoro::Task<> handleTokenExpired(std::optional<QString> message);
    // The signed-in state, never before the gate's minimum wait has passed.
    QCoro::Task<bool> checkAuth();
    // The start-up update check beside the gate. `queueDialog` is offered a found update and
    // returns true when it has queued the dialog; the dialog then completes the check's mark
    // when it closes. Otherwise the mark completes here. Never fails.
    QCoro::Task<> checkForUpdateAtStart(std::function<bool(const AvailableUpdate&)> queueDialog);
    // The failed sections when there are enough to suspect this version is too old; logged
    // once per call, empty otherwise.
    QStringList incompatibleConfigFields() const;
    bool configUnavailable() const { return m_ports.configUnavailable && m_ports.configUnavailable(); }

    // The root's toast, for code without a screen of its own.
    void toast(const QString& text) const {
        if (m_ports.toast && !text.isEmpty())
            m_ports.toast(text);
    }

    bool tokenExpiredHandling() const { return m_tokenExpiredHandling; }

private:
    QCoro::Task<> waitMinimum();

    RootPorts m_ports;
    bool m_tokenExpiredHandling = false;
};
