#pragma once

#include "net/HttpTransport.h"
#include "net/NetworkEnvironment.h"

#include <QCoroTask>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

// Watches the forced pre-proxy route after it had to go direct, and puts the proxy back once a
// probe through the pre-proxy succeeds.
class NetworkHealthManager {
public:
    using ApplyProxy = std::function<void(bool useProxy, std::optional<int> port)>;
    explicit NetworkHealthManager(ApplyProxy apply);
    ~NetworkHealthManager();

    void start();
    void stop();
    QCoro::Task<> check();
    bool degraded() const { return m_degraded; }
    bool timerActive() const { return m_timer && m_timer->isActive(); }

    int checkIntervalMs = 10000;
    int probeTimeoutMs = 5000;

private:
    void startTimer();
    ApplyProxy m_apply;
    bool m_degraded = false;
    std::unique_ptr<QTimer> m_timer;
    std::shared_ptr<HttpTransport> m_probe;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The request as it is retried on other routes.
struct RetryRequest {
    HttpHeaders headers;
    QString method = QStringLiteral("GET");
    TransportError error;
    QString url;
    bool followRedirects = true;
    QByteArray body;
    Repeatable repeatable = Repeatable::no;
};

// Sends a failed panel request again over the other routes, in a fixed order; raises
// NetworkUnavailableError when none works. A request that may already have reached the server and
// is not idempotent is never sent again.
class NetworkFallbackExecutor {
public:
    explicit NetworkFallbackExecutor(NetworkHealthManager& health) : m_health(health) {}

    bool shouldFallback(bool allowFallback, const TransportError& error) const;
    QCoro::Task<HttpResponse> execute(RetryRequest request);

    static bool isForcedPreProxy();
    static bool isConnectionError(const TransportError& error);
    static bool isEmptyGatewayResponse(const HttpResponse& response);
    static bool isProxyGatewayError(const TransportError& error);
    static std::optional<HttpResponse> usableResponse(const TransportError& error);
    static bool isCertificateError(const TransportError& error);
    static bool hasBackupApi();
    static QString describeError(const TransportError& error);
    // False when the request may already have been acted on and repeating it is not harmless.
    static bool mayResend(const QString& method, Repeatable repeatable, const TransportError& error);

    int stepTimeoutMs = 10000;   // node switch and API switch
    int directTimeoutMs = 60000; // direct and user-proxy replays

private:
    struct StepResult {
        std::optional<HttpResponse> response;
        std::optional<TransportError> error;
    };
    QCoro::Task<StepResult> replay(HttpTransport& client, const RetryRequest& request, const QString& url,
                                   bool logLine);
    QCoro::Task<std::optional<HttpResponse>> switchPreProxyNode(const RetryRequest& request);
    QCoro::Task<std::optional<HttpResponse>> switchApi(const RetryRequest& request);
    [[noreturn]] void stopResending(const TransportError& error) const;

    NetworkHealthManager& m_health;
};
