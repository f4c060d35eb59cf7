#pragma once

#include "base/AppWide.h"

#include "base/Json.h"
#include "net/HttpErrorTexts.h"
#include "net/HttpTransport.h"
#include "net/NetworkFallbackExecutor.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>

#include <memory>
#include <optional>

enum class ProxyActionTag { direct, mainCore, preProxyRunning, forcedStartCore, startPreProxyThenSwitch };
QString proxyActionTagText(ProxyActionTag tag);

struct ProxyDecision {
    bool allowFallback = false;
    std::optional<int> port;
    ProxyActionTag tag = ProxyActionTag::direct;
    bool operator==(const ProxyDecision&) const = default;
};

// The route table: which local port (if any) the panel requests use.
ProxyDecision decideRoute(const PreProxySettings& preProxy, bool coreReady, bool preProxyRunning,
                          int mixedPort);

// Raised when a failed exchange passes out of the network layer with its error unchanged.
class TransportException : public NetworkError {
public:
    explicit TransportException(TransportError e);
    TransportError error;
};

// The one shared HTTP client of the panel requests: route choice (direct, main core at
// 127.0.0.1:P, pre-proxy at P + 1), request logging, the 401 gate, and the fallback chain.
class NetworkService : public QObject, public AppWide<NetworkService> {
    Q_OBJECT
public:
    NetworkService();
    ~NetworkService() override;
    // Start-up installs the app's client before any request.
    static constexpr const char* kInstalledByStartup = "NetworkService";

    void init();
    void updateProxyConfig();
    void forceProxy();
    QCoro::Task<> configureProxy();
    void applyProxy(bool useProxy, std::optional<int> port);

    QCoro::Task<HttpResponse> get(QString url, HttpHeaders headers, bool followRedirects = true);
    QCoro::Task<HttpResponse> post(QString url, Json body, HttpHeaders headers,
                                   Repeatable repeatable = Repeatable::no);
    // Form fields as a JSON object (values written as text); null for none.
    QCoro::Task<HttpResponse> postFormData(QString url, Json fields, HttpHeaders headers);
    QCoro::Task<HttpResponse> put(QString url, Json body, HttpHeaders headers, bool followRedirects = true);
    QCoro::Task<HttpResponse> putText(QString url, QString body, HttpHeaders headers,
                                      bool followRedirects = true);

    // The single place a 401 ends a session: sign-in, registration and guest paths never do, and
    // a burst of 401s signs out once.
    void reportUnauthorized(HttpResponse& response);
    static bool isSignInOrGuestUrl(const QString& url);
    // False for a reply to a sign-in, registration or guest call, also when the middleware has
    // encrypted its path out of recognition (the caller registers such paths while they run).
    bool endsSessionOn401(const HttpResponse& response) const;
    void addSessionlessPath(const QString& path) { m_sessionlessPaths.append(path); }
    void removeSessionlessPath(const QString& path) { m_sessionlessPaths.removeOne(path); }

    bool allowFallback() const { return m_allowFallback; }
    std::optional<int> routePort() const { return m_routePort; }
    // Every request waits here for the latest route decision.
    QCoro::Task<> awaitProxySetup();
    bool hasPendingProxySetup() const { return m_proxySetup.isValid() && !m_proxySetup.isFinished(); }
    NetworkHealthManager& healthManager();
    NetworkFallbackExecutor& fallbackExecutor();

    // Time-outs of the shared client; tests shorten them.
    int connectTimeoutMs = 60000;
    int receiveTimeoutMs = 60000;
    // The whole call, however the reply trickles in; a panel call past it ends as a time-out.
    int totalTimeoutMs = 120000;
    // A reply past this size is refused unread.
    qint64 maxReplyBytes = kMaxPanelReplyBytes;

private:
    QCoro::Task<HttpTransport::Outcome> sendShared(HttpTransport::Request request);
    QCoro::Task<HttpResponse> finish(HttpTransport::Outcome outcome, HttpTransport::Request request,
                                     bool gatewayCheck);
    void startProxySetup();

    std::shared_ptr<HttpTransport> m_client;
    std::optional<int> m_routePort;
    bool m_allowFallback = false;
    QFuture<void> m_proxySetup;
    std::unique_ptr<NetworkHealthManager> m_health;
    std::unique_ptr<NetworkFallbackExecutor> m_fallback;
    bool m_handlingUnauthorized = false;
    QStringList m_sessionlessPaths;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// key=value with both sides percent-encoded as URI components (spaces as %20).
QString encodeFormField(const QString& key, const QString& value);
QByteArray encodeForm(const Json& fields);
