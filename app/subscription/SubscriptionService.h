#pragma once

#include <functional>

#include "base/AppWide.h"

#include <QByteArray>
#include <QObject>

#include "base/Json.h"
#include "config/GeneralSections.h"
#include "models/AccountRecords.h"
#include "models/SubscribeInfo.h"
#include "models/Subscription.h"
#include "net/ApiResult.h"
#include "net/HttpTypes.h"
#include "panel/ServerApi.h"
#include "subscription/ExtraSubsMerger.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

class AppConfigService;
class AuthService;
class NetworkService;
class PpanelSiteConfig;
class SSPanelMetronSubscriptionService;
class TokenService;

// What the subscription service reads of the panel, the session and the settings, one call per
// member. The service reads them at each use, so each has a harmless default (no panel reply, no
// user, signed out, direct fetch); the application's are `app()`, which start-up builds the app's
// service with. Tests fill the members their case reaches.
struct SubscriptionPorts {
    std::function<QCoro::Task<ApiResult<SubscribeInfo>>()> getSubscribe =
        []() -> QCoro::Task<ApiResult<SubscribeInfo>> {
        co_return ApiResult<SubscribeInfo>::failure(QString());
    };
    std::function<QCoro::Task<std::optional<QString>>()> sspanelSubscriptionUrl =
        []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    // Fills the PPanel subscription state from the panel.
    std::function<QCoro::Task<>()> loadPpanelSubscriptions = []() -> QCoro::Task<> { co_return; };
    std::function<QCoro::Task<std::optional<QString>>(QString token)> ppanelSubscribeUrl =
        [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    std::function<QCoro::Task<ServerRateList>(std::optional<QString> tag)> fetchServers =
        [](std::optional<QString>) -> QCoro::Task<ServerRateList> { co_return ServerRateList(); };
    // The stored switch "proxy_update_subscription".
    std::function<QCoro::Task<bool>()> fetchThroughUserCore = []() -> QCoro::Task<bool> { co_return false; };
    std::function<QCoro::Task<>()> refreshRemoteConfig = []() -> QCoro::Task<> { co_return; };
    std::function<std::optional<User>()> cachedUser = [] { return std::optional<User>(); };
    std::function<QCoro::Task<bool>()> isLoggedIn = []() -> QCoro::Task<bool> { co_return false; };
    std::function<QCoro::Task<>()> fetchCurrentUser = []() -> QCoro::Task<> { co_return; };

    // The application's: over the network, token and sign-in services, the configuration, the PPanel
    // site settings and the SSPanel-Metron address finder start-up hands (all outlive the ports).
    static SubscriptionPorts app(NetworkService& network, TokenService& tokens, AppConfigService& config,
                                 AuthService& auth, PpanelSiteConfig& site,
                                 SSPanelMetronSubscriptionService& sspanel);
    // The stored switch lives with the proxy settings above this layer; start-up installs its reader.
    static inline std::function<QCoro::Task<bool>()> readFetchThroughUserCore;
};

// The subscription service: obtains the user's subscription from the panel of the configured
// dialect over the subscription routes, decodes the reply, keeps the last good text and its stored
// copy, and chooses the core configuration's build path.
class SubscriptionService : public QObject, public AppWide<SubscriptionService> {
    Q_OBJECT
public:
    // The panel's side and the extra sources' side. Start-up builds and installs the app's one over
    // the app's sides; reaching instance() before that stops the run.
    SubscriptionService(SubscriptionPorts ports, ExtraSubsPorts extras)
        : m_ports(std::move(ports)), m_extras(std::move(extras)) {}
    // The extra sources' side built over this service, so they fetch over its own routes.
    using ExtrasOver = std::function<ExtraSubsPorts(SubscriptionService& fetcher)>;
    SubscriptionService(SubscriptionPorts ports, const ExtrasOver& extras)
        : m_ports(std::move(ports)), m_extras(extras(*this)) {}
    static constexpr const char* kInstalledByStartup = "SubscriptionService";

    // ---- obtaining the subscription ----
    // A fresh record, the stored copy or the empty record; never fails.
    QCoro::Task<Subscription> getSubscription();
    QCoro::Task<Subscription> fetchMainSubscription();
    QCoro::Task<std::optional<Subscription>> fetchPpanelSubscription();
    QCoro::Task<Subscription> mergeExtraSubscriptions(Subscription main);
    QCoro::Task<QList<ProxyNode>> applyServerRates(QList<ProxyNode> nodes);
    QCoro::Task<> ensureCachedUser();
    QCoro::Task<> cacheSubscription(QString text, QString fetchUrl, QMap<QString, QString> headers);
    QCoro::Task<std::optional<Subscription>> loadCachedSubscription();
    static Subscription emptySubscription();

    std::optional<QString> lastGoodSubscriptionAddress() const { return m_lastGoodAddress; }
    const QMap<QString, double>& serverRates() const { return m_serverRates; }

    // ---- transport ----
    // The decoded text of a subscription address over the custom subscription hosts, the API hosts
    // and the address itself; the last one's failure goes to the caller.
    QCoro::Task<QString> fetchSubscriptionText(QString address, QMap<QString, QString> headers,
                                               bool skipCustom, bool viaUserCore);
    static QString withOrigin(const QString& address, const QString& customAddress);
    static bool hasUsableNodes(const QString& text);
    static QCoro::Task<bool> hasUsableNodesOnWorker(QString text);
    // (IV, address to request): the path hidden behind the middleware when the host is an API host.
    static std::pair<std::optional<QString>, QString> encryptMiddlewarePath(const QString& address);
    static QMap<QString, QString> middlewareHeaders(const std::optional<QString>& iv);
    static QMap<QString, QString> withMiddlewareIvHeader(QMap<QString, QString> headers);
    QCoro::Task<QString> fetchByRoute(QString address, QMap<QString, QString> headers, bool viaUserCore);
    QCoro::Task<QString> fetchDirect(QString address, QMap<QString, QString> headers);
    QCoro::Task<QString> fetchViaUserProxy(QString address, QMap<QString, QString> headers);
    QCoro::Task<QString> fetchViaPreProxy(QString address, QMap<QString, QString> headers);
    static QCoro::Task<QString> subscriptionUserAgent();

    // Time limits of the routes; tests shorten them.
    int directTimeoutMs = 60000;
    int userProxyConnectMs = 5000;
    int userProxyReplyMs = 10000;
    int preProxyConnectMs = 10000;
    int preProxyReplyMs = 30000;

    // The last raw subscription text (as fetched or restored), or none.
    std::optional<QString> cachedConfig() const { return m_cachedConfig; }
    void setCachedConfig(std::optional<QString> text) {
        m_cachedConfig = std::move(text);
        emit subscriptionChanged();
    }
    // Forgets the cached subscription and starts, without waiting, the deletion of its stored copy
    // (text, fetch URL, headers).
    void clearCache();

    // The core configuration text for a subscription: the subscription's own YAML patched, its
    // proxies in the rule template, a proxy provider, or generated from the nodes. Builder errors
    // go to the caller. The text comes as UTF-8 bytes, as the patches and the hand-off take it.
    QCoro::Task<QByteArray> generateClashConfig(Subscription subscription);

    // ---- reply decoding ----
    // Plain replies are returned as they are; encrypted ones are decrypted by trial over the
    // candidate keys and IVs; anything else comes back unchanged. Never fails.
    static QString decodeReply(const QString& body, bool encrypted,
                               const std::optional<QString>& expectedDigest,
                               const std::optional<QString>& iv);
    static QString decodeReply(const QString& body, bool encrypted,
                               const std::optional<QString>& expectedDigest, const std::optional<QString>& iv,
                               const ApiSettings& settings);
    // The same on a worker, with the key settings taken now: a large encrypted reply takes longer
    // to decrypt and check than a frame lasts.
    static QCoro::Task<QString> decodeReplyOnWorker(QString body, bool encrypted,
                                                    std::optional<QString> expectedDigest,
                                                    std::optional<QString> iv);
    // `ProtocolParser::parse` on a worker: the nodes of a decoded subscription text.
    static QCoro::Task<QList<ProxyNode>> parseOnWorker(QString text);
    static QStringList candidateKeys(const ApiSettings& settings);
    static QStringList candidateIvs(const std::optional<QString>& sentIv);
    static bool looksLikePlainSubscription(const QString& text);
    static bool looksLikeSubscriptionText(const QString& text);
    static bool commentLooksReadable(const QString& line);
    static QString decodeBase64IfNeeded(const QString& text);

    // ---- Clash YAML texts ----
    static bool isClashYaml(const std::optional<QString>& text);
    // The entries of the top-level "proxies" list as maps; empty on any problem.
    static QList<Json> extractRawProxies(const QString& yaml);
    static QCoro::Task<QList<Json>> extractRawProxiesOnWorker(QString yaml);

signals:
    // The cached subscription was replaced or forgotten.
    void subscriptionChanged();

private:
    const SubscriptionPorts& ports() const { return m_ports; }
    // Fetches through a local proxy port (user core or pre-proxy) and decodes the reply.
    QCoro::Task<QString> fetchThroughLocalPort(QString address, QMap<QString, QString> headers, int port,
                                               int connectMs, int replyMs, bool loopbackCertificates,
                                               QString headerLogLine);
    QCoro::Task<QString> tryHost(QString address, QMap<QString, QString> headers, bool viaUserCore);
    Subscription realSubscription(const QString& address, const QString& fetchUrl, QList<ProxyNode> nodes,
                                  QMap<QString, QString> headers) const;

    SubscriptionPorts m_ports;
    ExtraSubsPorts m_extras;
    std::optional<QString> m_cachedConfig;
    std::optional<QString> m_lastGoodAddress;
    QMap<QString, double> m_serverRates;
    std::optional<QString> m_serverListTag;
};

// First 16 lower-case hex digits of the SHA-256 of the text's UTF-8 bytes.
QString contentDigest(const QString& text);
// What a text looks like ("links", "json", "html", "base64", "binary" or "text"), for the log: a
// reply's own text may hold a credential and is never logged.
QString contentKind(const QString& text);
// The value of the first "X-IV" header (any case), or none.
std::optional<QString> readIvHeader(const QMap<QString, QString>& headers);
// A proxy map as YAML for embedding after a list dash: continuation lines indented four blanks.
QString proxyMapToYaml(const Json& map);
