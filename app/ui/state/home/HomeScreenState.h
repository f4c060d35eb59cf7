#pragma once

#include "config/FeaturesConfig.h"
#include "ui/state/HomeScreenProvider.h"
#include "ui/state/Ports.h"
#include "ui/state/home/MainTabs.h"

#include <QColor>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class S;
#include "auth/UserProvider.h"

// What the home screen reaches beyond the services: the navigator (the node page), the toast, the
// main screen's tabs, the proxy-fetch dialog and switch, the configuration's answers, and the
// administrator-rights outcome of the last system-proxy attempt.
struct HomeScreenStatePorts {
    NavigatorPort* navigator = nullptr;
    ToastSink* toast = nullptr;
    MainNavigation* main = nullptr;
    std::function<QCoro::Task<bool>()> askProxyFetch;
    std::function<bool()> fetchViaProxy;
    std::function<QCoro::Task<>(bool on)> saveProxyFetch;
    std::function<bool()> shopEnabled;
    std::function<bool()> isV3board;
    std::function<FeaturesConfig()> features;
    // True when the last connect failed for want of administrator rights (the reason is then
    // cleared: the rights dialog or the user's own cancel already said so).
    std::function<bool()> takeElevationFailure;
};

// The connection status pill.
// `coreStopped`: the connection ended because the core stopped (until the next connect).
enum class HomeStatus { disconnected, connecting, disconnecting, connected, coreStopped };
// The warning card when the plan's traffic is used up.
enum class TrafficCard { none, buyReset, upgrade, contact };
enum class TitleTone { primary, loading, warning };

// The current-node card as the view draws it.
struct NodeCardModel {
    QString mode; // "全局", "直连" or anything else (smart)
    bool showNode = false;
    QString title;    // stripped of its leading flags when showNode
    QString flagText; // the text the flag icon is resolved from
    TitleTone tone = TitleTone::primary;
    // The detail line: badge, rate and delay, each when switched on and known.
    std::optional<QString> badge;
    std::optional<double> rate;
    std::optional<int> delayMs;
};

// The home screen: the subscription and node through its own HomeScreenProvider, the connect tap
// with its plan checks, the node card, and the node page. One per screen life.
class HomeScreenState : public QObject {
    Q_OBJECT
public:
    static inline const QString kGlobalMode = QStringLiteral("全局");
    static inline const QString kDirectMode = QStringLiteral("直连");
    static constexpr int kProxyFetchOfferAfter = 2;

    HomeScreenState(AppServices& services, HomeScreenStatePorts ports,
                    HomeScreenPorts* providerPorts = nullptr, QObject* parent = nullptr);
    ~HomeScreenState() override;

    HomeScreenProvider& provider() const { return *m_provider; }
    UserProvider* user() const { return m_user; }
    MainNavigation* main() const { return m_ports.main; }

    // Loads the subscription; `afterFirstFrame` runs the user refresh and the automatic node. Each
    // runs once per screen life, whoever asks first.
    void start();
    QCoro::Task<> afterFirstFrame();

    bool usable() const;
    HomeStatus status() const;
    TrafficCard trafficCard() const;
    NodeCardModel nodeCard(const S& s) const;
    bool running() const;

    QCoro::Task<> onConnectPressed();
    QCoro::Task<> openNodePage();
    QCoro::Task<> refreshUserInfo();
    QCoro::Task<> offerProxySubscriptionFetch();

signals:
    // Anything the page shows changed: the provider, the user, the connection.
    void changed();

private:
    void onLoadFailed(int failCount);
    void syncRunning();
    bool hasResetOffer() const;
    // The plan check of a tap: true when it refused (and said why).
    bool refusedForPlan();
    void toastStatusMessage();

    AppServices& m_services;
    HomeScreenStatePorts m_ports;
    std::unique_ptr<HomeScreenProvider> m_provider;
    QPointer<UserProvider> m_user;
    bool m_started = false;
    bool m_firstFrameDone = false;
    bool m_coreStopped = false;
};
