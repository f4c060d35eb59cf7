#include "net/NetworkFallbackExecutor.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "base/Redaction.h"
#include "l10n/Localizations.h"
#include "net/HttpErrorTexts.h"
#include "net/NetworkService.h"

namespace {
const QString kFx = QStringLiteral("[NetworkFallbackExecutor] ");
const QString kHm = QStringLiteral("[NetworkHealthManager] ");

void fx(const QString& line) {
    appLog(kFx + line);
}

HttpTransport::Request asRequest(const RetryRequest& r, const QString& url) {
    HttpTransport::Request req;
    req.method = r.method.toUpper();
    // Unknown methods are replayed as GET; DELETE carries no body.
    static const QStringList known{QStringLiteral("GET"), QStringLiteral("POST"), QStringLiteral("PUT"),
                                   QStringLiteral("DELETE")};
    if (!known.contains(req.method))
        req.method = QStringLiteral("GET");
    req.url = url;
    req.headers = r.headers;
    if (req.method == QLatin1String("POST") || req.method == QLatin1String("PUT"))
        req.body = r.body;
    req.followRedirects = r.followRedirects;
    return req;
}

QString withoutTrailingSlash(QString base) {
    if (base.endsWith('/'))
        base.chop(1);
    return base;
}

// The client of one fallback step or health probe: its own pool, the application's agent.
std::shared_ptr<HttpTransport> stepClient(std::optional<int> port, int timeoutMs) {
    HttpTransport::Options options;
    options.proxyPort = port;
    options.connectTimeoutMs = timeoutMs;
    options.receiveTimeoutMs = timeoutMs;
    options.defaultHeaders.set(QStringLiteral("User-Agent"), SessionHooks::instance()->userAgent());
    return std::make_shared<HttpTransport>(options);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Health manager

NetworkHealthManager::NetworkHealthManager(ApplyProxy apply) : m_apply(std::move(apply)) {}

NetworkHealthManager::~NetworkHealthManager() {
    *m_alive = false;
}

void NetworkHealthManager::start() {
    if (m_degraded)
        return;
    m_degraded = true;
    appLog(kHm + QStringLiteral("⚠️ 前置代理已降级为直连，启动健康检查..."));
    m_apply(false, std::nullopt);
    startTimer();
}

void NetworkHealthManager::startTimer() {
    m_timer = std::make_unique<QTimer>();
    QObject::connect(m_timer.get(), &QTimer::timeout, [this, alive = m_alive]() {
        if (*alive)
            startDetached(kHm, [this]() { return check(); });
    });
    m_timer->start(checkIntervalMs);
}

void NetworkHealthManager::stop() {
    m_degraded = false;
    m_timer.reset();
    m_probe.reset();
}

QCoro::Task<> NetworkHealthManager::check() {
    auto alive = m_alive;
    CoreRouteState* core = CoreRouteState::instance();
    if (!core->isPreProxyRunning()) {
        appLog(kHm + QStringLiteral("🔍 健康检查: 前置代理内核未运行"));
        co_return;
    }
    // A fresh connection layer through the pre-proxy for every probe.
    m_probe = stepClient(core->mixedPort() + 1, probeTimeoutMs);
    std::shared_ptr<HttpTransport> probe = m_probe;
    HttpTransport::Request req;
    req.url = NetworkConfig::instance()->probeUrl();
    const HttpTransport::Outcome outcome = co_await probe->send(req);
    // Stopped while the probe ran (a newer route decision, or a check that already recovered): the
    // answer no longer decides the route.
    if (!*alive || !m_degraded)
        co_return;
    if (outcome.response && outcome.response->isSuccess()) {
        m_degraded = false;
        m_timer.reset();
        m_probe.reset();
        int port = 0;
        if (core->isCoreReady()) {
            port = core->mixedPort();
            appLog(kHm + QStringLiteral("✅ 前置代理已恢复，使用用户代理端口: %1").arg(port));
        } else {
            port = core->mixedPort() + 1;
            appLog(kHm + QStringLiteral("✅ 前置代理已恢复，使用前置代理端口: %1").arg(port));
        }
        m_apply(true, port);
        co_return;
    }
    appLog(kHm + QStringLiteral("🔍 健康检查: 前置代理仍不可用"));
}

// ---------------------------------------------------------------------------------------------
// Predicates

bool NetworkFallbackExecutor::isForcedPreProxy() {
    return NetworkConfig::instance()->preProxy().isForced();
}

bool NetworkFallbackExecutor::isConnectionError(const TransportError& e) {
    switch (e.kind) {
    case TransportErrorKind::connectionTimeout:
    case TransportErrorKind::sendTimeout:
    case TransportErrorKind::receiveTimeout:
    case TransportErrorKind::connectionError:
    case TransportErrorKind::unknown:
        return true;
    default:
        return false;
    }
}

bool NetworkFallbackExecutor::isEmptyGatewayResponse(const HttpResponse& r) {
    if (r.statusCode != 502 && r.statusCode != 504)
        return false;
    const QString body = r.text().trimmed();
    return body.isEmpty() || body == QLatin1String("[]") || body == QLatin1String("{}");
}

bool NetworkFallbackExecutor::isProxyGatewayError(const TransportError& e) {
    return e.kind == TransportErrorKind::badResponse && e.response && isEmptyGatewayResponse(*e.response);
}

std::optional<HttpResponse> NetworkFallbackExecutor::usableResponse(const TransportError& e) {
    if (e.response && !isProxyGatewayError(e))
        return e.response;
    return std::nullopt;
}

bool NetworkFallbackExecutor::isCertificateError(const TransportError& e) {
    return e.kind == TransportErrorKind::badCertificate ||
           e.cause.contains(QLatin1String("CERTIFICATE_VERIFY_FAILED")) ||
           e.message.contains(QLatin1String("CERTIFICATE_VERIFY_FAILED"));
}

bool NetworkFallbackExecutor::hasBackupApi() {
    return NetworkConfig::instance()->apiUrls().size() > 1;
}

QString NetworkFallbackExecutor::describeError(const TransportError& e) {
    QStringList parts{transportErrorKindName(e.kind)};
    if (!e.message.isEmpty())
        parts.append(redactUrlSecrets(e.message));
    if (!e.cause.isEmpty())
        parts.append(redactUrlSecrets(e.cause));
    return parts.join(QStringLiteral(" | "));
}

bool NetworkFallbackExecutor::mayResend(const QString& method, Repeatable repeatable,
                                        const TransportError& e) {
    return maySendAgain(method, repeatable) || !e.requestSent;
}

bool NetworkFallbackExecutor::shouldFallback(bool allowFallback, const TransportError& error) const {
    if (!allowFallback && (!isForcedPreProxy() || m_health.degraded()))
        return false;
    return isConnectionError(error) || isProxyGatewayError(error);
}

// ---------------------------------------------------------------------------------------------
// Chain

void NetworkFallbackExecutor::stopResending(const TransportError& e) const {
    fx(QStringLiteral("⚠️ 请求可能已送达服务器，不再重发: ") + describeError(e));
    throw NetworkError(transportErrorText(e), true);
}

QCoro::Task<NetworkFallbackExecutor::StepResult> NetworkFallbackExecutor::replay(HttpTransport& client,
                                                                                 const RetryRequest& request,
                                                                                 const QString& url,
                                                                                 bool logLine) {
    if (logLine) {
        HttpHeaders shown = client.options().defaultHeaders;
        shown.merge(request.headers);
        fx(QStringLiteral("%1 %2 Headers: %3")
               .arg(request.method, redactUrlSecrets(url), redactHeaders(shown)));
    }
    HttpTransport::Outcome raw = co_await client.send(asRequest(request, url));
    auto parsing = withLargeReplyParsed(applyStatusRule(std::move(raw), request.followRedirects));
    const HttpTransport::Outcome outcome = co_await std::move(parsing);
    co_return StepResult{outcome.response, outcome.error};
}

QCoro::Task<std::optional<HttpResponse>>
NetworkFallbackExecutor::switchPreProxyNode(const RetryRequest& request) {
    CoreRouteState* core = CoreRouteState::instance();
    for (int j = 1; j <= 5; ++j) {
        fx(QStringLiteral("🔀 切换前置代理节点 (#%1/5)...").arg(j));
        const bool switched = co_await core->switchPreProxyNow();
        if (!switched) {
            fx(QStringLiteral("❌ 所有前置代理节点不可达，准备降级"));
            co_return std::nullopt;
        }
        auto client = stepClient(core->mixedPort() + 1, stepTimeoutMs);
        const StepResult r = co_await replay(*client, request, request.url, true);
        if (r.response) {
            fx(QStringLiteral("✅ 切换节点后请求成功 (attempt #%1)").arg(j));
            co_return r.response;
        }
        const TransportError& e = *r.error;
        if (e.response) {
            fx(QStringLiteral("⚠️ 新节点有响应但状态码非成功: %1")
                   .arg(e.response->statusCode));
            co_return e.response;
        }
        if (!isConnectionError(e)) {
            fx(QStringLiteral("⚠️ 非连接错误，停止切换: ") + transportErrorKindName(e.kind));
            throw TransportException(e);
        }
        if (!mayResend(request.method, request.repeatable, e))
            stopResending(e);
        fx(QStringLiteral("⚠️ 新节点也失败 (%1)，继续切换")
               .arg(transportErrorKindName(e.kind)));
    }
    fx(QStringLiteral("❌ 达到最大切换次数 (5)，停止"));
    co_return std::nullopt;
}

QCoro::Task<std::optional<HttpResponse>> NetworkFallbackExecutor::switchApi(const RetryRequest& request) {
    NetworkConfig* config = NetworkConfig::instance();
    if (!hasBackupApi()) {
        fx(QStringLiteral("ℹ️ 无备用 API 地址，跳过切换"));
        co_return std::nullopt;
    }
    const QString startBase = config->apiBaseUrl();
    const int tries = qBound(0, int(config->apiUrls().size()) - 1, 3);
    CoreRouteState* core = CoreRouteState::instance();
    auto client = stepClient(
        core->isPreProxyRunning() ? std::optional<int>(core->mixedPort() + 1) : std::nullopt, stepTimeoutMs);
    int made = 0;
    while (made < tries) {
        const std::optional<QString> next = config->switchToNextApiEndpoint();
        if (!next || *next == startBase)
            break;
        // Request URLs are built from the base without its trailing "/", and configured bases may
        // or may not have one: compare and replace without it.
        const QString from = withoutTrailingSlash(startBase);
        QString retryUrl = request.url;
        const qsizetype at = from.isEmpty() ? -1 : retryUrl.indexOf(from);
        if (at >= 0)
            retryUrl.replace(at, from.size(), withoutTrailingSlash(*next));
        ++made;
        fx(QStringLiteral("🔄 切换API重试 (#%1): %2").arg(made).arg(redactUrlSecrets(retryUrl)));
        const StepResult r = co_await replay(*client, request, retryUrl, false);
        if (r.response) {
            fx(QStringLiteral("✅ 切换API成功: ") + *next);
            co_return r.response;
        }
        const TransportError& e = *r.error;
        if (isProxyGatewayError(e)) {
            if (!mayResend(request.method, request.repeatable, e))
                stopResending(e);
            fx(QStringLiteral("⚠️ 切换API命中代理网关错误 (%1)，继续切").arg(*next));
            continue;
        }
        if (e.response) {
            fx(QStringLiteral("⚠️ 切换API有响应但非成功 (%1): %2")
                   .arg(*next)
                   .arg(e.response->statusCode));
            co_return e.response;
        }
        if (!mayResend(request.method, request.repeatable, e))
            stopResending(e);
        fx(QStringLiteral("⚠️ 切换API也失败 (%1): %2").arg(*next, redactUrlSecrets(e.message)));
    }
    fx(QStringLiteral("❌ 所有备用 API 均不可达，恢复原始地址: ") + startBase);
    if (config->apiBaseUrl() != startBase)
        config->resetApiEndpoint(startBase);
    co_return std::nullopt;
}

QCoro::Task<HttpResponse> NetworkFallbackExecutor::execute(RetryRequest request) {
    CoreRouteState* core = CoreRouteState::instance();
    bool directCertificateFailure = false;
    auto directStep = [&]() -> QCoro::Task<std::optional<HttpResponse>> {
        fx(QStringLiteral("🔗 降级直连（无代理）"));
        auto client = stepClient(std::nullopt, directTimeoutMs);
        const StepResult r = co_await replay(*client, request, request.url, true);
        if (r.response) {
            fx(QStringLiteral("✅ 直连成功"));
            co_return r.response;
        }
        const TransportError& e = *r.error;
        directCertificateFailure = isCertificateError(e);
        if (const auto usable = usableResponse(e)) {
            fx(QStringLiteral("⚠️ 直连有响应但非成功 (%1)，交上层解析")
                   .arg(usable->statusCode));
            co_return usable;
        }
        fx(QStringLiteral("⚠️ 直连也失败: ") + describeError(e));
        if (!mayResend(request.method, request.repeatable, e))
            stopResending(e);
        co_return std::nullopt;
    };

    // The request failed once already; one that may have been acted on goes nowhere else.
    if (!mayResend(request.method, request.repeatable, request.error))
        stopResending(request.error);

    if (isForcedPreProxy()) {
        fx(QStringLiteral("⚠️ 前置代理请求失败: ") + describeError(request.error));
        if (auto r = co_await switchPreProxyNode(request)) {
            fx(QStringLiteral("✅ 切换前置代理节点后请求成功"));
            co_return *r;
        }
        fx(QStringLiteral("🔄 尝试切换其他可用 API..."));
        if (auto r = co_await switchApi(request)) {
            fx(QStringLiteral("✅ 切换API后代理请求成功"));
            co_return *r;
        }
        fx(QStringLiteral("🔄 降级: 所有API均不可达，尝试直连..."));
        if (auto r = co_await directStep()) {
            m_health.start();
            co_return *r;
        }
    } else {
        fx(QStringLiteral("⚠️ 代理请求失败: ") + describeError(request.error));
        fx(QStringLiteral("🔄 回退直连..."));
        if (auto r = co_await directStep())
            co_return *r;
    }

    if (core->isCoreRunning()) {
        fx(QStringLiteral("🔄 尝试用户代理..."));
        fx(QStringLiteral("🔄 通过用户代理重试..."));
        const int port = core->mixedPort();
        fx(QStringLiteral("🔗 用户代理: 127.0.0.1:%1").arg(port));
        auto client = stepClient(port, directTimeoutMs);
        const StepResult r = co_await replay(*client, request, request.url, true);
        if (r.response) {
            fx(QStringLiteral("✅ 用户代理成功"));
            co_return *r.response;
        }
        if (const auto usable = usableResponse(*r.error)) {
            fx(QStringLiteral("⚠️ 用户代理有响应但非成功 (%1)，交上层解析")
                   .arg(usable->statusCode));
            co_return *usable;
        }
        fx(QStringLiteral("❌ 用户代理也失败: ") + describeError(*r.error));
    } else {
        fx(QStringLiteral("⚠️ 用户代理未运行，跳过"));
    }

    fx(QStringLiteral("❌ 所有网络方式都失败"));
    if (directCertificateFailure)
        throw NetworkUnavailableError(certificateTitle(), certificateMessage(), true);
    throw NetworkUnavailableError(currentMessages().networkConnectionFailedTitle(),
                                  currentMessages().cannotReachServerTryUpdate(), false);
}
