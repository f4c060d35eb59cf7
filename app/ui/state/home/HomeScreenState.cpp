/*
 * Drives the home page: it turns the state of the provider, the account and the proxy service into
 * a status, a traffic card and a node card, and turns taps into connects, reloads, page pushes or
 * tab switches. Changes of those three sources end in one `changed` signal, after which a view
 * reads the getters again. `start` must run before the provider's load failures and subscription
 * changes are handled here, and `afterFirstFrame` then refreshes the account. Ports and services
 * may be null, so they are tested before use. Coroutines hold a QPointer to the object, because it
 * may be deleted while they are suspended.
 */
#include "ui/state/home/HomeScreenState.h"
#include "ui/state/home/NodeSelectionState.h"

#include "auth/UserProvider.h"
#include "base/AppLog.h"
#include "base/Async.h"
#include "base/OwnerGuard.h"
#include "core/ProxyService.h"
#include "l10n/Localizations.h"
#include "shell/AppServices.h"
#include "ui/common/CountryFlags.h"
#include "ui/common/NodeLabels.h"

#include <QTimer>

namespace {
// A switch the configuration leaves out counts as on; only an explicit false hides the detail.
bool on(const std::optional<bool>& flag) {
    return flag.value_or(true);
}

// Merged nodes make the page usable without a usable plan, but only while the list holds at least
// one node.
bool hasMergedNodes(const std::optional<Subscription>& sub) {
    return sub && sub->mergedExtra && !sub->nodes.isEmpty();
}
} // namespace

HomeScreenState::HomeScreenState(AppServices& services, HomeScreenStatePorts ports,
                                 HomeScreenPorts* providerPorts, QObject* parent)
    : QObject(parent), m_services(services), m_ports(std::move(ports)),
      m_provider(std::make_unique<HomeScreenProvider>(services, providerPorts)), m_user(services.user) {
    connect(m_provider.get(), &HomeScreenProvider::changed, this, &HomeScreenState::changed);
    if (m_user)
        connect(m_user, &UserProvider::changed, this, &HomeScreenState::changed);
    if (services.proxy) {
        connect(services.proxy, &ProxyService::changed, this, &HomeScreenState::syncRunning);
        // A core that died under the connection is told once and shown until the next status.
        connect(services.proxy, &ProxyService::coreStopped, this, [this] {
            // Set before `changed` is emitted, so a view that reads `status` in its slot already
            // finds the stopped core.
            m_coreStopped = true;
            if (m_ports.toast)
                m_ports.toast->showToast(ToastKind::error, currentMessages().connectionEndedCoreStopped());
            emit changed();
        });
        connect(services.proxy, &ProxyService::statusChanged, this, [this](ProxyState state) {
            // An error status keeps the flag, so the stopped core stays on show; any other status
            // clears it.
            if (state != ProxyState::error)
                m_coreStopped = false;
        });
    }
}

HomeScreenState::~HomeScreenState() {
    // Runs while the members still exist; the unique_ptr deletes the provider only after this
    // body.
    m_provider->dispose();
}

void HomeScreenState::start() {
    // The page and its owner may both start it; one load per screen life.
    if (m_started)
        return;
    // Set before the load starts, so a second call finds it set even while the first load is still
    // running.
    m_started = true;
    // Both callbacks are in place before the first load below, so a failure of that load already
    // reaches `onLoadFailed`.
    m_provider->onSubscriptionChanged = [this] {
        QPointer<HomeScreenState> self(this);
        startDetached(QStringLiteral("[HomeScreen] 订阅变更处理失败: "), [self]() -> QCoro::Task<> {
            if (!self)
                co_return;
            co_await self->m_provider->loadSubscription(true);
            // The load may outlast the page, so the pointer is tested again before the account
            // refresh.
            if (self)
                co_await self->refreshUserInfo();
        });
    };
    m_provider->onLoadFailed = [this](int count) { onLoadFailed(count); };
    HomeScreenProvider* provider = m_provider.get();
    // The task needs only the provider and watches that pointer alone; if the provider is gone
    // when the task runs, nothing is loaded.
    startDetached(QStringLiteral("[HomeScreen] 加载订阅失败: "),
                  [provider = QPointer<HomeScreenProvider>(provider)]() -> QCoro::Task<> {
                      if (provider)
                          co_await provider->loadSubscription(false);
                  });
    syncRunning();
}

QCoro::Task<> HomeScreenState::afterFirstFrame() {
    if (m_firstFrameDone)
        co_return;
    // Set before the first await: a second caller returns at once rather than starting another
    // refresh.
    m_firstFrameDone = true;
    QPointer<HomeScreenState> self(this);
    co_await refreshUserInfo();
    // `refreshUserInfo` catches standard exceptions, so a failed account refresh still leads here.
    // The automatic node is asked for only when the core runs and the selection is automatic.
    if (self && running() && self->m_provider->selectedNode() == HomeScreenProvider::kAutoSelect)
        co_await self->m_provider->refreshAutoSelectedNode();
}

bool HomeScreenState::running() const {
    return m_services.proxy && m_services.proxy->isRunning();
}

// The provider follows the connection itself; the page redraws the card and the mode on every
// change of the connection.
void HomeScreenState::syncRunning() {
    emit changed();
}

// Either source is enough: an account whose plan is spent still counts as usable when merged nodes
// are present.
bool HomeScreenState::usable() const {
    return (m_user && m_user->isSubscriptionUsable()) || hasMergedNodes(m_provider->subscription());
}

HomeStatus HomeScreenState::status() const {
    // A toggle in progress is tested first, so a disconnect shows as disconnecting even while the
    // provider still reports a connection.
    if (m_provider->isToggling())
        return m_provider->isDisconnecting() ? HomeStatus::disconnecting : HomeStatus::connecting;
    if (m_provider->isConnected())
        return HomeStatus::connected;
    return m_coreStopped ? HomeStatus::coreStopped : HomeStatus::disconnected;
}

bool HomeScreenState::hasResetOffer() const {
    if (!(m_ports.shopEnabled && m_ports.shopEnabled()) || !m_user || !m_user->subscribeInfo())
        return false;
    const std::optional<Plan>& plan = m_user->subscribeInfo()->plan;
    // A missing reset price counts as 0, and neither offers a reset.
    return plan && plan->resetPrice.value_or(0) > 0;
}

TrafficCard HomeScreenState::trafficCard() const {
    // Until the account is loaded its traffic is unknown, so no card is shown.
    if (m_provider->isFirstInit() || !m_user || m_user->isLoading() || !m_user->user())
        return TrafficCard::none;
    const User& u = *m_user->user();
    // The card needs a positive allowance with less than 1 left: an allowance of 100 with 0
    // remaining shows it, with 1 remaining does not, and an allowance of 0 never does.
    if (u.transferEnable <= 0 || u.remainingTraffic() >= 1)
        return TrafficCard::none;
    // Without the shop nothing can be bought, so the card can only point to a contact.
    if (!(m_ports.shopEnabled && m_ports.shopEnabled()))
        return TrafficCard::contact;
    return hasResetOffer() ? TrafficCard::buyReset : TrafficCard::upgrade;
}

// Works in three steps: find the node behind the selection, decide whether a node can be shown,
// then fill either the node's details or a loading or warning title.
NodeCardModel HomeScreenState::nodeCard(const S& s) const {
    NodeCardModel card;
    const HomeScreenProvider& p = *m_provider;
    card.mode = m_services.proxy ? m_services.proxy->selectedMode() : QString();
    const std::optional<Subscription>& sub = p.subscription();
    const bool userLoading = m_user && m_user->isLoading();
    const bool isAuto = p.selectedNode() == HomeScreenProvider::kAutoSelect;

    // In automatic mode the name is empty until a node has been picked, and the search below is
    // then skipped.
    const QString name = isAuto ? p.autoSelectedNode().value_or(QString()) : p.selectedNode();
    const ProxyNode* node = nullptr;
    if (sub && !name.isEmpty()) {
        // An exact name wins, so two nodes that differ only in their flag are still told apart.
        for (const ProxyNode& n : sub->nodes)
            if (n.name == name) {
                node = &n;
                break;
            }
        if (!node) {
            // Falls back to names without flags, for a selection whose flag differs from the one
            // in the list. If several nodes match, the first is taken.
            const QString bare = CountryFlagResolver::stripFlag(name);
            for (const ProxyNode& n : sub->nodes)
                if (CountryFlagResolver::stripFlag(n.name) == bare) {
                    node = &n;
                    break;
                }
        }
    }

    // A node is also shown while the account is loading or the first start is unfinished, so a
    // warning does not appear before the plan is known.
    if (!sub || sub->nodes.isEmpty() || p.selectedNode().isEmpty())
        card.showNode = false;
    else
        card.showNode = usable() || userLoading || p.isFirstInit();

    if (card.showNode) {
        // The title comes from the selected name itself, so it is shown even when no node matched;
        // the badge and rate then stay empty.
        if (!isAuto) {
            card.flagText = p.selectedNode();
            card.title = CountryFlagResolver::stripFlag(card.flagText);
        } else if (p.autoSelectedNode()) {
            // The node's flag goes to the icon; the title names the node without it.
            card.flagText = *p.autoSelectedNode();
            card.title = s.autoSelectResult(CountryFlagResolver::stripFlag(card.flagText));
        } else {
            card.title = card.flagText = s.autoSelectFetching();
        }
        card.tone = TitleTone::primary;

        const FeaturesConfig features = m_ports.features ? m_ports.features() : FeaturesConfig{};
        if (node && on(features.showNodeType) && !node->type.isEmpty())
            card.badge = protocolBadge(node->type);
        if (node && on(features.showNodeRate) && node->rate)
            card.rate = node->rate;
        // Delays are looked up by the selected name first, then by the matched node's own name,
        // which differs after the flagless search. With neither, the delay stays unset.
        if (on(features.showHomeNodeDelay) && m_services.proxy) {
            const QHash<QString, int> delays = m_services.proxy->displayedDelays();
            if (delays.contains(name))
                card.delayMs = delays.value(name);
            else if (node && delays.contains(node->name))
                card.delayMs = delays.value(node->name);
        }
    } else if (p.isLoading() || userLoading || p.isFirstInit()) {
        card.title = s.loading();
        card.tone = TitleTone::loading;
    } else {
        card.tone = TitleTone::warning;
        // Nothing is loading here, so the order picks the cause: a usable account means the nodes
        // are missing, then come a network error, no plan (an unset id or 0), and last a plan
        // without traffic.
        if (usable())
            card.title = s.nodeLoadFailedTapRetry();
        else if (m_user && m_user->hasNetworkError())
            // The account did not load: what the panel would say about the plan is unknown, so
            // neither a purchase nor a traffic prompt; the cached account's plan counts above.
            card.title = s.userLoadFailedTapRetry();
        else if (!(m_user && m_user->user() && m_user->user()->planId.value_or(0) > 0))
            card.title = s.purchasePlanPlease();
        else
            card.title = s.insufficientTraffic();
    }
    return card;
}

void HomeScreenState::toastStatusMessage() {
    if (!m_ports.toast)
        return;
    const std::optional<QString> message = m_user ? m_user->subscriptionStatusMessage() : std::nullopt;
    m_ports.toast->showToast(ToastKind::plain, message.value_or(currentMessages().purchasePlanFirst()));
}

bool HomeScreenState::refusedForPlan() {
    const HomeScreenProvider& p = *m_provider;
    // The plan is judged only once the account is known. During the first start, a load or a
    // network error the tap is let through.
    const bool checkPlan =
        !p.isFirstInit() && !(m_user && (m_user->isLoading() || m_user->hasNetworkError()));
    if (!checkPlan || usable())
        return false;
    toastStatusMessage();
    const bool shop = m_ports.shopEnabled && m_ports.shopEnabled();
    // The conditional yields a temporary, which this reference keeps alive to the end of the
    // function; it is not a reference into the account.
    const std::optional<User>& u = m_user ? m_user->user() : std::nullopt;
    const bool trafficOnly = u && u->hasActivePlan() && !u->isExpired() && !u->hasTrafficLeft();
    if (m_ports.main) {
        // A plan that lacks only traffic goes to the reset purchase when one is priced. Any other
        // refusal opens tab 1 if the shop is on, and otherwise the toast is all that happens.
        if (trafficOnly && hasResetOffer())
            m_ports.main->openShopResetTraffic();
        else if (shop)
            m_ports.main->switchTab(1);
    }
    return true;
}

QCoro::Task<> HomeScreenState::onConnectPressed() {
    HomeScreenProvider& p = *m_provider;
    // A second tap during a toggle is ignored.
    if (p.isToggling())
        co_return;
    if (!p.subscription() || p.subscription()->nodes.isEmpty()) {
        // Nothing to connect with: say why rather than ignore the tap.
        if (refusedForPlan())
            co_return;
        if (!m_ports.toast)
            co_return;
        // A load already under way is only reported; a second one is not started.
        if (p.isLoading()) {
            m_ports.toast->showToast(ToastKind::plain, currentMessages().loading());
            co_return;
        }
        m_ports.toast->showToast(ToastKind::plain, currentMessages().reloadingNodes());
        HomeScreenProvider* provider = m_provider.get();
        startDetached(QStringLiteral("[HomeScreen] 加载订阅失败: "),
                      [provider = QPointer<HomeScreenProvider>(provider)]() -> QCoro::Task<> {
                          if (provider)
                              co_await provider->loadSubscription(true);
                      });
        co_return;
    }
    if (refusedForPlan())
        co_return;
    QPointer<HomeScreenState> self(this);
    // A copy, because the provider may replace its subscription while the toggle is suspended.
    const Subscription subscription = *p.subscription();
    const bool ok = co_await p.toggleConnection(subscription);
    if (ok || !self)
        co_return;
    // Asked only after a failed toggle, since asking clears the reason. The general failure toast
    // is then left out.
    if (m_ports.takeElevationFailure && m_ports.takeElevationFailure())
        co_return;
    if (m_ports.toast)
        m_ports.toast->showToast(ToastKind::plain, currentMessages().operationFailedRetry());
}

QCoro::Task<> HomeScreenState::openNodePage() {
    QPointer<HomeScreenState> self(this);
    HomeScreenProvider& p = *m_provider;
    const bool isUsable = usable();
    const std::optional<Subscription>& sub = p.subscription();
    const S& s = currentMessages();
    if (sub && !sub->nodes.isEmpty()) {
        // On this kind of panel the node page opens even without a usable plan; the argument tells
        // the page so.
        const bool v3 = m_ports.isV3board && m_ports.isV3board();
        if (isUsable || v3) {
            if (!m_ports.navigator)
                co_return;
            QVariantMap argument{{QStringLiteral("subscription"), QVariant::fromValue(*sub)},
                                 {QStringLiteral("currentNode"), p.selectedNode()},
                                 {QStringLiteral("subscriptionUsable"), isUsable}};
            const QVariant result =
                co_await m_ports.navigator->push(QString::fromLatin1(noderoutes::page), argument);
            if (!self)
                co_return;
            // A map is the page's answer and is applied to the provider. Any other result, such as
            // an empty one, makes the provider take its state from the proxy service.
            if (result.typeId() == QMetaType::QVariantMap)
                p.applyRouteArguments(result.toMap());
            else
                p.syncFromProxyService();
            co_return;
        }
        toastStatusMessage();
        if (m_ports.main)
            m_ports.main->switchTab(1);
        co_return;
    }
    // From here on there are no nodes, and the tap means a retry or, for an account that is not
    // usable, a move to tab 1.
    if (m_user && m_user->hasNetworkError()) {
        if (m_ports.toast)
            m_ports.toast->showToast(ToastKind::plain, s.networkConnectionFailed());
        // The retry loads the account again as well as the nodes.
        HomeScreenProvider* provider = m_provider.get();
        startDetached(QStringLiteral("[HomeScreen] 加载订阅失败: "),
                      [provider = QPointer<HomeScreenProvider>(provider),
                       user = QPointer<UserProvider>(m_user)]() -> QCoro::Task<> {
                          // The account is fetched before the nodes; if that fetch throws, the
                          // node load is not reached.
                          if (user)
                              co_await user->fetchUserInfo();
                          if (provider)
                              co_await provider->loadSubscription(true);
                      });
    } else if (isUsable) {
        if (m_ports.toast)
            m_ports.toast->showToast(ToastKind::plain, s.reloadingNodes());
        co_await p.loadSubscription(false);
    } else if (m_ports.main) {
        m_ports.main->switchTab(1);
    }
}

QCoro::Task<> HomeScreenState::refreshUserInfo() {
    QPointer<HomeScreenState> self(this);
    // A separate guarded pointer, so the account can be tested without touching this object.
    QPointer<UserProvider> user = m_user;
    try {
        if (user)
            co_await user->fetchUserInfo();
        if (self)
            appLog(QStringLiteral("[HomeScreen] 用户信息已刷新"));
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[HomeScreen] 刷新用户信息失败: ") + QString::fromUtf8(e.what()));
    }
    // Runs after a failure too: otherwise the page would stay in its first start, with the plan
    // check and the traffic card held back.
    if (self)
        self->m_provider->completeFirstInit();
}

void HomeScreenState::onLoadFailed(int failCount) {
    const bool viaProxy = m_ports.fetchViaProxy && m_ports.fetchViaProxy();
    // With a limit of 2, the first failure shows a toast and the second opens the offer instead.
    // When fetching through the proxy is already on, there is nothing to offer and every failure
    // shows the toast.
    if (failCount < kProxyFetchOfferAfter || viaProxy) {
        if (m_ports.toast)
            m_ports.toast->showToast(ToastKind::error, currentMessages().subscriptionLoadFailed());
        return;
    }
    QPointer<HomeScreenState> self(this);
    startDetached(QStringLiteral("[HomeScreen] 代理拉取订阅失败: "), [self]() -> QCoro::Task<> {
        if (self)
            co_await self->offerProxySubscriptionFetch();
    });
}

QCoro::Task<> HomeScreenState::offerProxySubscriptionFetch() {
    if (!m_ports.askProxyFetch)
        co_return;
    QPointer<HomeScreenState> self(this);
    const bool yes = co_await m_ports.askProxyFetch();
    if (!yes || !self)
        co_return;
    // The switch is saved before the reload below, so that load runs with the new setting.
    if (m_ports.saveProxyFetch)
        co_await m_ports.saveProxyFetch(true);
    if (!self)
        co_return;
    appLog(QStringLiteral("[HomeScreen] 用户开启了代理拉取订阅，重新加载..."));
    if (m_ports.toast)
        m_ports.toast->showToast(ToastKind::plain, currentMessages().enabledReloading());
    // Failures from before the switch no longer count towards the limit.
    m_provider->resetFailCount();
    co_await m_provider->loadSubscription(true);
}
