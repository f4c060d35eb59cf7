// Obtaining the subscription: the address of the configured dialect, the stored copy, the server
// rates and the extra-subscription merge.
#include "subscription/SubscriptionService.h"

#include "auth/AuthService.h"
#include "base/AppLog.h"
#include "base/Async.h"
#include "base/Clock.h"
#include "base/JsonRead.h"
#include "base/Redaction.h"
#include "config/AppConfigService.h"
#include "config/PanelType.h"
#include "net/NetworkService.h"
#include "panel/ServerApi.h"
#include "panel/UserApi.h"
#include "panel/ppanel/PpanelSiteConfig.h"
#include "panel/ppanel/PpanelSubscriptionState.h"
#include "panel/ppanel/PpanelUserApi.h"
#include "session/TokenService.h"
#include "storage/SecureStorage.h"
#include "subscription/ExtraSubsMerger.h"
#include "subscription/ProtocolParser.h"
#include "subscription/SSPanelMetronSubscriptionService.h"

#include <QCoroFuture>

namespace {

// Adds nothing but the prefix and masks nothing itself, so a line that holds an address has to
// pass through redactUrlSecrets before it comes here.
void log(const QString& line) {
    appLog(QStringLiteral("[SubscriptionService] ") + line);
}

// These three keys make up one stored copy: cacheSubscription writes them and
// loadCachedSubscription reads them back. Changing a key's text leaves copies already saved on a
// device unreadable.
const QString kConfigKey = QStringLiteral("subscription_cached_config");
const QString kFetchUrlKey = QStringLiteral("subscription_cached_fetch_url");
const QString kHeadersKey = QStringLiteral("subscription_cached_headers");

// A missing key and a value that is not a JSON number both give 0, so "traffic": "100" (a string)
// counts as 0. Integers are read directly, and only fractional numbers go through the double
// conversion.
qint64 whole(const Json& map, const char* key) {
    const auto it = map.find(key);
    if (it == map.end() || !it->is_number())
        return 0;
    return it->is_number_integer() ? it->get<qint64>() : jsonread::wholePart(it->get<double>());
}

// Rethrows the stored exception to learn its type. The pointer must not be null, so callers test
// it first. The text is masked because a network error can quote the address it failed on.
QString errorOf(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return redactUrlSecrets(errorText(e));
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

// ---- default ports ----

SubscriptionPorts SubscriptionPorts::app(NetworkService& network, TokenService& tokens,
                                         AppConfigService& config, AuthService& auth, PpanelSiteConfig& site,
                                         SSPanelMetronSubscriptionService& sspanel) {
    SubscriptionPorts p;
    // The closures hold plain pointers to the services, so these must outlive the returned ports.
    // The ports must in turn outlive each running task: a coroutine lambda reads its captures from
    // the closure object, even after it has been suspended.
    NetworkService* net = &network;
    TokenService* session = &tokens;
    p.getSubscribe = [net, session, app = &config,
                      settings = &site]() -> QCoro::Task<ApiResult<SubscribeInfo>> {
        // The API object lives in the coroutine's own frame, so it stays valid until the awaited
        // request has ended.
        UserApi api(net, session, *app, settings);
        co_return co_await api.getSubscribe();
    };
    p.sspanelSubscriptionUrl = [finder = &sspanel]() -> QCoro::Task<std::optional<QString>> {
        co_return co_await finder->getSubscriptionUrl();
    };
    p.loadPpanelSubscriptions = [net, session, settings = &site]() -> QCoro::Task<> {
        PpanelUserApi api(net, session, *settings);
        co_await api.getSubscribeWithUser();
    };
    p.ppanelSubscribeUrl = [settings = &site](QString token) -> QCoro::Task<std::optional<QString>> {
        // The address is built from the site settings, so the wait for them has to come before
        // subscribeUrl().
        co_await settings->ensureLoaded();
        co_return settings->subscribeUrl(token);
    };
    p.fetchServers = [net, session](std::optional<QString> tag) -> QCoro::Task<ServerRateList> {
        ServerApi api(net, session);
        const ApiResult<ServerFetchResult> fetched = co_await api.fetchServers(std::move(tag));
        co_return ServerApi::rateListOf(fetched);
    };
    p.fetchThroughUserCore = []() -> QCoro::Task<bool> {
        // With no reader installed the answer is false; calling an empty function object would
        // throw.
        if (!readFetchThroughUserCore)
            co_return false;
        co_return co_await readFetchThroughUserCore();
    };
    p.refreshRemoteConfig = []() -> QCoro::Task<> {
        co_await AppConfigService::instance()->refreshExtraSubscriptions();
    };
    AuthService* signIn = &auth;
    p.cachedUser = [signIn] { return signIn->cachedUser(); };
    p.isLoggedIn = [session]() -> QCoro::Task<bool> { co_return co_await session->isLoggedIn(); };
    p.fetchCurrentUser = [signIn]() -> QCoro::Task<> { co_await signIn->getCurrentUser(); };
    return p;
}

// ---- records ----

Subscription SubscriptionService::emptySubscription() {
    // Inactive and without nodes. mergeExtraSubscriptions looks at isActive to decide whether the
    // name given here is kept.
    Subscription s;
    s.id = QStringLiteral("sub_empty");
    s.name = QStringLiteral("暂无订阅");
    s.expireDate = Clock::instance()->now();
    s.trafficUsed = 0;
    s.trafficLimit = 0;
    s.isActive = false;
    return s;
}

// address is the link as the panel gave it, and fetchUrl is the one really requested, with the
// configured parameters appended. They are equal when no parameters are set.
Subscription SubscriptionService::realSubscription(const QString& address, const QString& fetchUrl,
                                                   QList<ProxyNode> nodes,
                                                   QMap<QString, QString> headers) const {
    // A subscription link says nothing of expiry or traffic: those stay unknown here and come
    // from the panel's user record.
    Subscription s;
    s.id = QStringLiteral("sub_real");
    s.name = QStringLiteral("我的订阅");
    s.nodes = std::move(nodes);
    s.isActive = true;
    s.subscribeUrl = address;
    s.fetchUrl = fetchUrl;
    s.headers = std::move(headers);
    return s;
}

// ---- the flow ----

QCoro::Task<Subscription> SubscriptionService::getSubscription() {
    const SubscriptionPorts& p = ports();
    // The lambda needs a name and must stay in scope until its task has been awaited: the task
    // reads p through the closure, and a temporary closure would be gone after the first
    // suspension.
    auto refresh = [&p]() -> QCoro::Task<> {
        try {
            co_await p.refreshRemoteConfig();
        } catch (const std::exception& e) {
            log(QStringLiteral("刷新 OSS 配置失败（忽略）: ") + errorText(e));
        }
    };
    // A QCoro task starts running when it is called, so the refresh proceeds while the main
    // subscription is fetched. Its standard exceptions are caught inside, so a failed refresh does
    // not cost the user the main nodes.
    QCoro::Task<> refreshing = refresh();
    Subscription main = co_await fetchMainSubscription();
    // The refresh must be finished before the merge, which reads the extra-subscription
    // configuration that it updates.
    co_await std::move(refreshing);
    Subscription merged = co_await mergeExtraSubscriptions(std::move(main));
    co_return merged;
}

// Tries the panel first, then the stored copy, then the empty record. The PPanel branch ends in
// the empty record even after an error, whereas the other branch rethrows its error when there is
// no stored copy to fall back on.
QCoro::Task<Subscription> SubscriptionService::fetchMainSubscription() {
    AppConfigService* config = AppConfigService::instance();
    if (config->isPpanel()) {
        std::optional<Subscription> fetched;
        try {
            fetched = co_await fetchPpanelSubscription();
        } catch (const std::exception& e) {
            log(QStringLiteral("PPanel 合并订阅失败: ") + errorText(e));
        }
        if (fetched)
            co_return *fetched;
        std::optional<Subscription> stored = co_await loadCachedSubscription();
        if (stored)
            co_return *stored;
        co_return emptySubscription();
    }

    // Holds the error until after the try block, because co_await is not allowed inside a catch
    // handler and the stored copy has to be awaited.
    std::exception_ptr failure;
    try {
        log(QStringLiteral("从 API 获取订阅 URL..."));
        std::optional<QString> address;
        bool skipCustom = false;
        if (config->isSspanelMetron()) {
            const std::optional<QString> found = co_await ports().sspanelSubscriptionUrl();
            if (found && !found->isEmpty()) {
                log(QStringLiteral("SSPanel 订阅 URL: ") + redactUrlSecrets(*found));
                address = found;
                skipCustom = config->sspanelSubscriptionConfig().hasUsableSource();
            } else {
                // No failure is recorded here, so without a stored copy this path ends in the
                // empty subscription and not in an exception.
                log(QStringLiteral("SSPanel 获取订阅 URL 失败"));
            }
        } else {
            const ApiResult<SubscribeInfo> info = co_await ports().getSubscribe();
            if (!info.isSuccess() || !info.data()) {
                log(QStringLiteral("获取订阅 URL 失败: ") + info.message().value_or(QString()));
                // Only a failed reply counts as an error. A successful reply without data means
                // there is nothing to fetch, and it can end in the empty subscription.
                if (!info.isSuccess())
                    failure = std::make_exception_ptr(std::runtime_error(
                        info.message().value_or(QStringLiteral("获取订阅 URL 失败")).toStdString()));
            } else {
                address = info.data()->subscribeUrl;
                if (address)
                    log(QStringLiteral("获取到订阅 URL: ") + redactUrlSecrets(*address));
            }
        }
        if (address && !address->isEmpty()) {
            const QStringList params = config->subscriptionParams();
            QString fetchUrl = *address;
            if (!params.isEmpty()) {
                // Continues an existing query or starts one. With parameters a=1 and b=2,
                // "path?t=x" becomes "path?t=x&a=1&b=2", and "path" becomes "path?a=1&b=2". The
                // parameters are joined as configured, with no encoding at this point.
                fetchUrl += (address->contains(u'?') ? u'&' : u'?') + params.join(u'&');
                log(QStringLiteral("🔗 拼接自定义参数: ") + redactUrlSecrets(fetchUrl));
            } else {
                log(QStringLiteral("请求订阅配置（原始格式）: ") + redactUrlSecrets(*address));
            }
            const bool viaCore = co_await ports().fetchThroughUserCore();
            log(QStringLiteral("🔧 代理更新订阅开关: ") +
                (viaCore ? QStringLiteral("true") : QStringLiteral("false")));
            const QMap<QString, QString> headers = config->subscriptionCustomHeaders();
            // Only the header names are logged, since the values may hold credentials.
            if (!headers.isEmpty())
                log(QStringLiteral("📋 自定义请求头: ") + headers.keys().join(QStringLiteral(", ")));
            const QString text = co_await fetchSubscriptionText(fetchUrl, headers, skipCustom, viaCore);
            if (!text.isEmpty()) {
                // Judged and parsed on a worker: a subscription of megabytes takes longer than a frame.
                auto parsing = runOnWorker([text] {
                    // The lambda captures the text by value, so the worker has its own handle on
                    // the string and does not depend on this coroutine's frame.
                    log(isClashYaml(text)
                            ? QStringLiteral("✅ 收到 Clash YAML 格式")
                            : QStringLiteral(
                                  "ℹ️ 收到 Base64/URI 格式，将使用客户端配置生成完整 "
                                  "Clash 配置"));
                    return ProtocolParser::parse(text);
                });
                QList<ProxyNode> nodes = co_await std::move(parsing);
                if (!nodes.isEmpty()) {
                    // Only a text that gave nodes replaces the one the running configuration uses.
                    m_cachedConfig = text;
                    // The raw text is stored, not the rated nodes, so a copy loaded later comes
                    // without server rates. A failed write is logged inside and does not stop the
                    // fresh nodes from being returned.
                    co_await cacheSubscription(text, fetchUrl, headers);
                    QList<ProxyNode> rated = co_await applyServerRates(std::move(nodes));
                    co_return realSubscription(*address, fetchUrl, std::move(rated), headers);
                }
            }
        }
    } catch (...) {
        // Whatever was thrown replaces an earlier failure and is dealt with below. An empty text
        // or one without nodes reaches the same place with no failure set.
        failure = std::current_exception();
    }
    if (failure)
        log(QStringLiteral("获取订阅失败: ") + errorOf(failure));
    std::optional<Subscription> stored = co_await loadCachedSubscription();
    if (stored) {
        log(QStringLiteral("📦 API 不可用，使用本地缓存（%1 个节点）").arg(stored->nodes.size()));
        co_return *stored;
    }
    // A failure is not an empty subscription: the caller counts it and may offer another route.
    if (failure)
        std::rethrow_exception(failure);
    co_return emptySubscription();
}

// Gives nothing when there is no selected entry, token, address or node. Errors from loading the
// state or building the address pass to fetchMainSubscription, while errors from the download
// onwards are logged here and also end as nothing.
QCoro::Task<std::optional<Subscription>> SubscriptionService::fetchPpanelSubscription() {
    PpanelSubscriptionState* state = PpanelSubscriptionState::instance();
    if (state->entries().isEmpty()) {
        log(QStringLiteral("PPanel state 为空，主动拉一次 getSubscribeWithUser"));
        // The selected entry is read from the shared state, not from this call's result, so the
        // load must be complete before selected() is asked.
        co_await ports().loadPpanelSubscriptions();
    }
    const std::optional<Json> selected = state->selected();
    if (!selected) {
        log(QStringLiteral("PPanel 无可用订阅"));
        co_return std::nullopt;
    }
    const auto tokenIt = selected->find("token");
    // A token of another JSON type is treated as missing, because get<std::string>() would throw
    // on it.
    const QString token = tokenIt != selected->end() && tokenIt->is_string()
                              ? QString::fromStdString(tokenIt->get<std::string>())
                              : QString();
    if (token.isEmpty()) {
        log(QStringLiteral("PPanel 选中订阅 token 为空"));
        co_return std::nullopt;
    }
    const std::optional<QString> address = co_await ports().ppanelSubscribeUrl(token);
    if (!address || address->isEmpty()) {
        log(QStringLiteral("PPanel 订阅 URL 拼接失败"));
        co_return std::nullopt;
    }
    const QMap<QString, QString> headers = AppConfigService::instance()->subscriptionCustomHeaders();
    QString name = QStringLiteral("我的订阅");
    const auto sub = selected->find("subscribe");
    if (sub != selected->end() && sub->is_object()) {
        const auto n = sub->find("name");
        if (n != sub->end() && n->is_string() && !n->get<std::string>().empty())
            name = QString::fromStdString(n->get<std::string>());
    }

    std::exception_ptr failure;
    std::optional<Subscription> result;
    try {
        const bool viaCore = co_await ports().fetchThroughUserCore();
        // The skip flag is fixed at true on this path, whereas the general path sets it only for
        // SSPanel with a usable source.
        const QString text = co_await fetchSubscriptionText(*address, headers, true, viaCore);
        if (text.isEmpty()) {
            log(QStringLiteral("PPanel 订阅返回空"));
        } else {
            QList<ProxyNode> nodes = co_await parseOnWorker(text);
            if (nodes.isEmpty()) {
                log(QStringLiteral("PPanel 订阅未解析出节点"));
            } else {
                // Reached only with at least one node, so a blank or unreadable reply leaves the
                // earlier configuration text in place.
                m_cachedConfig = text;
                QList<ProxyNode> rated = co_await applyServerRates(std::move(nodes));
                co_await cacheSubscription(text, *address, headers);
                Subscription s;
                // An entry with id 7 becomes "sub_ppanel_7"; one without a numeric id becomes
                // "sub_ppanel_0".
                s.id = QStringLiteral("sub_ppanel_%1").arg(whole(*selected, "id"));
                s.name = name;
                s.nodes = std::move(rated);
                // Seconds since the epoch: 1700000000 is 14 November 2023. Zero, a negative value
                // or a missing field is taken as no expiry and becomes now plus 36500 days, close
                // to a hundred years.
                const qint64 expire = whole(*selected, "expire_time");
                s.expireDate = expire >= 1 ? QDateTime::fromSecsSinceEpoch(expire)
                                           : Clock::instance()->now().addDays(36500);
                // Both directions count as use: upload 300 and download 700 give 1000. A missing
                // field adds 0.
                s.trafficUsed =
                    jsonread::clampedSum(whole(*selected, "upload"), whole(*selected, "download"));
                s.trafficLimit = whole(*selected, "traffic");
                s.isActive = true;
                // Both addresses are the same because no configured parameters are appended on
                // this path.
                s.subscribeUrl = *address;
                s.fetchUrl = *address;
                s.headers = headers;
                result = std::move(s);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        log(QStringLiteral("PPanel 拉取订阅失败: %1 -> %2")
                .arg(redactUrlSecrets(*address), errorOf(failure)));
    co_return result;
}

// Fills the cached user only when there is none and the session is signed in. Errors are
// swallowed; the user then stays unknown, and mergeExtraSubscriptions treats an unknown user as
// not entitled.
QCoro::Task<> SubscriptionService::ensureCachedUser() {
    try {
        bool missing = !ports().cachedUser();
        if (missing) {
            const bool signedIn = co_await ports().isLoggedIn();
            // Signed out means there is no user to fetch, so the flag drops to false and no
            // request is made.
            missing = signedIn;
        }
        if (missing) {
            log(QStringLiteral("cachedUser 为空，补拉用户信息用于额外订阅过滤"));
            co_await ports().fetchCurrentUser();
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("补拉用户信息失败（忽略）: ") + errorText(e));
    }
}

QCoro::Task<Subscription> SubscriptionService::mergeExtraSubscriptions(Subscription main) {
    if (!AppConfigService::instance()->extraSubscriptionsConfig().hasEnabledSource())
        co_return main;
    // Has to come before cachedUser() is read, or an entitled user whose record is not loaded yet
    // would be merged as one without rights.
    co_await ensureCachedUser();
    const std::optional<User> user = ports().cachedUser();
    const bool entitled = user && user->canUseService();
    // For a user without rights the merge starts from an empty list, so the main nodes do not
    // enter the merged result. Copying the list shares its data, which the pointer comparison
    // after the merge relies on.
    const QList<ProxyNode> base = entitled ? main.nodes : QList<ProxyNode>();
    ExtraSubsMerger merger(m_extras);
    const QList<ProxyNode> merged = co_await merger.fetchAndMerge(base);
    // The merger hands back the base list itself (shared data) when it merged nothing.
    if (merged.constData() == base.constData() && merged.size() == base.size())
        co_return main;
    // The normal case: the main record keeps its name and other details, and only its node list is
    // replaced.
    if (entitled && !main.nodes.isEmpty())
        co_return main.copyWith(merged);
    log(QStringLiteral("🆕 %1，仅用额外订阅节点生成配置（%2 个）")
            .arg(entitled ? QStringLiteral("无主订阅") : QStringLiteral("无权益用户"))
            .arg(merged.size()));
    // The name of an active main subscription is kept. An inactive one, such as the record from
    // emptySubscription(), takes the neutral name so that its "no subscription" label is not shown
    // above usable nodes.
    co_return main.copyWith(merged, main.isActive ? main.name : QStringLiteral("订阅节点"), true, true);
}

// Sets each node's rate from the panel's server list, keeping order and count. A failed or
// unchanged reply is no obstacle: the rates of the last good list are applied again.
QCoro::Task<QList<ProxyNode>> SubscriptionService::applyServerRates(QList<ProxyNode> nodes) {
    const PanelType type = AppConfigService::instance()->panelType();
    if (!panelSupportsFeature(type, PanelFeature::serverFetch))
        co_return nodes;
    try {
        // The tag of the list already held goes along, so the panel can answer "not modified"
        // instead of sending the list again.
        const ServerRateList reply = co_await ports().fetchServers(m_serverListTag);
        switch (reply.kind) {
        case ServerRateList::Kind::failed:
            log(QStringLiteral("/server/fetch 失败，rate 保持上次缓存"));
            break;
        case ServerRateList::Kind::notModified:
            log(QStringLiteral("/server/fetch 304"));
            break;
        case ServerRateList::Kind::list:
            // Rates and tag change together. A new tag kept with old rates would make later "not
            // modified" replies confirm the wrong list.
            m_serverRates = reply.rates;
            m_serverListTag = reply.tag;
            log(QStringLiteral("/server/fetch 更新：%1 个倍率").arg(m_serverRates.size()));
            break;
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("/server/fetch 异常: ") + errorText(e));
    }
    if (m_serverRates.isEmpty())
        co_return nodes;
    QList<ProxyNode> out;
    out.reserve(nodes.size());
    for (const ProxyNode& n : nodes) {
        // The node's name is the key, so a rate is found only when the panel and the subscription
        // spell it exactly alike. A node without a match is passed on unchanged.
        const auto it = m_serverRates.constFind(n.name);
        out.append(it == m_serverRates.cend() ? n : n.copyWith(std::nullopt, *it));
    }
    co_return out;
}

// The arguments are taken by value so that the coroutine owns them across its suspensions.
// Standard exceptions are logged and not passed on, because losing the stored copy must not fail a
// fetch that succeeded.
QCoro::Task<> SubscriptionService::cacheSubscription(QString text, QString fetchUrl,
                                                     QMap<QString, QString> headers) {
    try {
        bool ok = co_await SecureStorage::write(kConfigKey, text);
        // The write stands before "&& ok" so that it runs even when the previous one failed. In
        // the reverse order a false ok would skip it.
        ok = co_await SecureStorage::write(kFetchUrlKey, fetchUrl) && ok;
        if (!headers.isEmpty()) {
            Json map = Json::object();
            for (auto it = headers.cbegin(); it != headers.cend(); ++it)
                map[it.key().toStdString()] = it.value().toStdString();
            ok = co_await SecureStorage::write(kHeadersKey, QString::fromStdString(map.dump())) && ok;
        }
        // Joins the two kinds of failure: a false result from a write is logged by the same
        // handler as an exception.
        if (!ok)
            throw std::runtime_error("secure storage write failed");
        log(QStringLiteral("💾 订阅已缓存到本地"));
    } catch (const std::exception& e) {
        log(QStringLiteral("⚠️ 订阅缓存失败: ") + errorText(e));
    }
}

// Gives nothing when no text is stored, when it yields no nodes, or when a standard exception
// occurs. Callers therefore need no handling of their own for an unreadable store.
QCoro::Task<std::optional<Subscription>> SubscriptionService::loadCachedSubscription() {
    try {
        const std::optional<QString> text = co_await SecureStorage::read(kConfigKey);
        if (!text || text->isEmpty())
            co_return std::nullopt;
        QList<ProxyNode> nodes = co_await parseOnWorker(*text);
        if (nodes.isEmpty())
            co_return std::nullopt;
        // Set only once the text has given nodes, so the configuration text and the nodes returned
        // come from the same source.
        m_cachedConfig = *text;
        const QString url = (co_await SecureStorage::read(kFetchUrlKey)).value_or(QString());
        const std::optional<QString> storedHeaders = co_await SecureStorage::read(kHeadersKey);
        QMap<QString, QString> headers;
        if (storedHeaders && !storedHeaders->isEmpty()) {
            const Json map = Json::parse(storedHeaders->toStdString());
            // Header values must be strings, so another JSON type is kept as its JSON text: the
            // number 5 becomes "5". Stored JSON that is not an object adds no headers.
            if (map.is_object())
                for (auto it = map.begin(); it != map.end(); ++it)
                    headers.insert(QString::fromStdString(it.key()),
                                   it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                   : QString::fromStdString(it->dump()));
        }
        Subscription s;
        s.id = QStringLiteral("sub_cached");
        s.name = QStringLiteral("我的订阅（缓存）");
        s.nodes = std::move(nodes);
        s.isActive = true;
        // The address stays unset when none was stored, so it can be told apart from a known one.
        // Expiry and traffic are not part of the stored copy and are not filled in here either.
        if (!url.isEmpty())
            s.fetchUrl = url;
        s.headers = headers;
        co_return s;
    } catch (const std::exception& e) {
        log(QStringLiteral("⚠️ 读取订阅缓存失败: ") + errorText(e));
    }
    co_return std::nullopt;
}
