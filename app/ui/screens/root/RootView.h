#pragma once

#include "ui/nav/Navigator.h"
#include "ui/state/root/RootState.h"

#include "core/CoreInstaller.h"
#include "session/SubscriptionEventBus.h"

#include <QPointer>
#include <QWidget>

#include <memory>

struct CoreWarning;

// The root of the window: the root navigator with the route table, its first page the start gate,
// the sign-out on an expired session and the core's warning dialogs.
class RootView : public QWidget {
    Q_OBJECT
public:
    static inline const QString kGateRoute = QStringLiteral("/");

    // `ports` left empty are filled from `services`.
    RootView(AppServices& services, RootPorts ports = {}, QWidget* parent = nullptr);
    ~RootView() override;

    // The root view of the run, or none.
    static RootView* current();
    // Replaces every route by the start gate; false when there is no root view.
    static bool resetToStart();

    Navigator& navigator() const { return *m_navigator; }
    AppServices& services() const { return m_services; }
    RootState& state() const { return *m_state; }
    // A route's page, made the same way the navigator makes it; none for an unknown route.
    QWidget* makePage(const QString& route, QWidget* parent) const;
    // Registers a route; a later call for the same route replaces its page.
    void setRoute(const QString& route, Navigator::Factory factory);

    // The notice that the configuration is newer than this version, when enough sections failed.
    QCoro::Task<> showConfigIncompatibility();

    // Shows the warning's dialog and completes when it closes; dropped while one is open.
    QCoro::Task<> showCoreWarningDialog(CoreWarning warning);
    bool coreWarningShowing() const { return m_coreWarningShowing; }

    // The two actions of the warning dialogs; the app's own unless a test replaces them.
    std::function<QCoro::Task<>()> openSystemSettings;
    std::function<QCoro::Task<CoreInstallResult>()> installTunCore;
    // Installs the privileged core again and reports the outcome as a toast.
    QCoro::Task<> reauthorizeTunCore();

private:
    AppServices& m_services;
    Navigator* m_navigator;
    std::unique_ptr<RootState> m_state;
    SubscriptionEventBus::Subscription m_events;
    bool m_coreWarningShowing = false;
    bool m_ownsClockWarning = false;
};

struct DeviceBlockPorts;
// The customer-service screen, opened by the block page's Contact button.
inline const QString kCustomerServiceRoute = QStringLiteral("/customer-service");
// What the device block page reaches, over the services.
DeviceBlockPorts deviceBlockPorts(AppServices& services, QPointer<Navigator> navigator);

// A page for a route whose screen is not built yet: the route's name.
QWidget* makePlaceholderPage(const QString& route, QWidget* parent);
