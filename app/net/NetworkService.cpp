#include "net/NetworkService.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "base/Redaction.h"
#include "net/HttpErrorTexts.h"

#include <QCoroFuture>
#include <QPromise>
#include <QUrl>

namespace {
const QString kNs = QStringLiteral("[NetworkService] ");
} // namespace

QString proxyActionTagText(ProxyActionTag tag) {
    static const char* names[] = {"direct", "mainCore", "preProxyRunning", "forcedStartCore",
                                  "startPreProxyThenSwitch"};
    return QStringLiteral("ProxyActionTag.") + QLatin1String(names[int(tag)]);
}

ProxyDecision decideRoute(const PreProxySettings& preProxy, bool coreReady, bool preProxyRunning, int p) {
    if (!preProxy.isEnabled())
        return coreReady ? ProxyDecision{true, p, ProxyActionTag::mainCore}
                         : ProxyDecision{false, std::nullopt, ProxyActionTag::direct};
    if (preProxy.forced)
        return coreReady ? ProxyDecision{false, p, ProxyActionTag::mainCore}
                         : ProxyDecision{false, std::nullopt, ProxyActionTag::forcedStartCore};
    if (coreReady)
        return {true, p, ProxyActionTag::mainCore};
    if (preProxyRunning)
        return {true, p + 1, ProxyActionTag::preProxyRunning};
    return {true, std::nullopt, ProxyActionTag::startPreProxyThenSwitch};
}

TransportException::TransportException(TransportError e)
    : NetworkError(transportErrorText(e), e.requestSent), error(std::move(e)) {}

QString encodeFormField(const QString& key, const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(key)) + '=' +
           QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QByteArray encodeForm(const Json& fields) {
    if (!fields.is_object())
        return {};
    QStringList pairs;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        pairs.append(encodeFormField(QString::fromStdString(it.key()), logText(it.value())));
    return pairs.join('&').toUtf8();
}

NetworkService::NetworkService() = default;

NetworkService::~NetworkService() {
    *m_alive = false;
}

NetworkHealthManager& NetworkService::healthManager() {
    if (!m_health)
        m_health = std::make_unique<NetworkHealthManager>(
            [this](bool useProxy, std::optional<int> port) { applyProxy(useProxy, port); });
    return *m_health;
}

NetworkFallbackExecutor& NetworkService::fallbackExecutor() {
    if (!m_fallback)
        m_fallback = std::make_unique<NetworkFallbackExecutor>(healthManager());
    return *m_fallback;
}

void NetworkService::init() {
    healthManager().stop();
    applyProxy(false, std::nullopt);
    startProxySetup();
}

void NetworkService::updateProxyConfig() {
    appLog(kNs + QStringLiteral("🔄 更新代理配置..."));
    healthManager().stop();
    startProxySetup();
}

void NetworkService::startProxySetup() {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    m_proxySetup = promise->future();
    startDetached(kNs, [this, promise, alive = m_alive]() -> QCoro::Task<> {
        if (*alive)
            co_await configureProxy();
        promise->finish();
    });
}

void NetworkService::forceProxy() {
    const int port = CoreRouteState::instance()->mixedPort() + 1;
    appLog(kNs + QStringLiteral("🔒 强制启用代理: 127.0.0.1:%1").arg(port));
    healthManager().stop();
    applyProxy(true, port);
    appLog(kNs + QStringLiteral("✅ 代理已强制启用"));
}

void NetworkService::applyProxy(bool useProxy, std::optional<int> port) {
    HttpTransport::Options options;
    options.connectTimeoutMs = connectTimeoutMs;
    options.receiveTimeoutMs = receiveTimeoutMs;
    options.totalTimeoutMs = totalTimeoutMs;
    options.maxBodyBytes = maxReplyBytes;
    if (useProxy && port) {
        options.proxyPort = port;
        appLog(kNs + QStringLiteral("🔗 HTTP 客户端使用代理: 127.0.0.1:%1").arg(*port));
    } else {
        appLog(kNs + QStringLiteral("📡 HTTP 客户端直连（无代理）"));
    }
    // Requests under way keep the previous pool until they finish; new ones take this one.
    m_client = std::make_shared<HttpTransport>(options);
    m_routePort = options.proxyPort;
}

QCoro::Task<> NetworkService::configureProxy() {
    CoreRouteState* core = CoreRouteState::instance();
    NetworkConfig* config = NetworkConfig::instance();
    if (!config->isInitialized()) {
        appLog(kNs + QStringLiteral("⏳ 配置尚未加载"));
        m_allowFallback = false;
        applyProxy(false, std::nullopt);
        co_return;
    }
    auto alive = m_alive;
    try {
        const PreProxySettings pre = config->preProxy();
        appLog(kNs + QStringLiteral("🔍 配置代理:"));
        appLog(kNs + QStringLiteral("  - 前置代理启用: ") + (pre.isEnabled() ? "true" : "false"));
        appLog(kNs + QStringLiteral("  - 强制模式: ") + (pre.forced ? "true" : "false"));
        const ProxyDecision d =
            decideRoute(pre, core->isCoreReady(), core->isPreProxyRunning(), core->mixedPort());
        m_allowFallback = d.allowFallback;
        switch (d.tag) {
        case ProxyActionTag::direct:
            appLog(kNs + QStringLiteral("📡 前置代理未启用且主核心未就绪，使用直连"));
            applyProxy(false, std::nullopt);
            break;
        case ProxyActionTag::mainCore:
            appLog(
                kNs +
                (pre.isEnabled()
                     ? QStringLiteral("✅ 主核心已就绪，使用主核心端口处理 App 请求")
                     : QStringLiteral(
                           "⚠️ PreProxy 未启用但主核心已就绪，使用主核心端口兜底")));
            applyProxy(true, d.port);
            break;
        case ProxyActionTag::preProxyRunning:
            appLog(kNs + QStringLiteral("✅ 前置代理已在运行，使用代理"));
            applyProxy(true, d.port);
            break;
        case ProxyActionTag::forcedStartCore: {
            appLog(kNs + QStringLiteral("🔒 强制模式，启动前置代理..."));
            const bool started = co_await core->ensurePreProxyStarted();
            if (!*alive)
                co_return;
            if (started) {
                const int port = core->mixedPort() + 1;
                appLog(kNs + QStringLiteral("✅ 前置代理已启动，使用端口: %1").arg(port));
                applyProxy(true, port);
            } else {
                appLog(kNs + QStringLiteral("❌ 前置代理启动失败，降级为直连"));
                m_allowFallback = true;
                healthManager().stop();
                applyProxy(false, std::nullopt);
            }
            break;
        }
        case ProxyActionTag::startPreProxyThenSwitch:
            appLog(kNs + QStringLiteral("📡 先用直连，后台启动前置代理..."));
            applyProxy(false, std::nullopt);
            startDetached(kNs, [this, core, alive]() -> QCoro::Task<> {
                const bool started = co_await core->ensurePreProxyStarted();
                if (!*alive)
                    co_return;
                if (started) {
                    appLog(kNs + QStringLiteral("✅ 前置代理已启动，切换到代理模式"));
                    applyProxy(true, core->mixedPort() + 1);
                } else {
                    appLog(kNs + QStringLiteral("⚠️ 前置代理启动失败，保持直连"));
                    m_allowFallback = false;
                }
            });
            break;
        }
    } catch (const std::exception& e) {
        appLog(kNs + QStringLiteral("⚠️ 配置代理失败: ") + errorText(e));
        m_allowFallback = false;
        applyProxy(false, std::nullopt);
    }
}

QCoro::Task<> NetworkService::awaitProxySetup() {
    if (m_proxySetup.isValid() && !m_proxySetup.isFinished()) {
        const std::shared_ptr<bool> alive = m_alive;
        QFuture<void> pending = m_proxySetup;
        co_await pending;
        // A service torn down meanwhile ends the request here, before anything reads it.
        if (!*alive)
            throw NetworkError(networkErrorText());
    }
}

bool NetworkService::isSignInOrGuestUrl(const QString& url) {
    const QString lower = url.toLower();
    static const QStringList paths{QStringLiteral("passport/"), QStringLiteral("/auth/"),
                                   QStringLiteral("/guest/"), QStringLiteral("/common/")};
    for (const auto& p : paths) {
        if (lower.contains(p))
            return true;
    }
    return false;
}

bool NetworkService::endsSessionOn401(const HttpResponse& response) const {
    const QString url = response.url.toString();
    if (isSignInOrGuestUrl(url))
        return false;
    for (const QString& path : m_sessionlessPaths) {
        if (url.contains(path))
            return false;
    }
    return true;
}

void NetworkService::reportUnauthorized(HttpResponse& response) {
    if (response.unauthorizedReported)
        return;
    response.unauthorizedReported = true;
    if (!endsSessionOn401(response)) {
        appLog(kNs + QStringLiteral("401 on auth path, skipping logout"));
        return;
    }
    SessionHooks* session = SessionHooks::instance();
    if (m_handlingUnauthorized || !session->hasSession())
        return; // one sign-out per burst; nothing to end without a session
    appLog(kNs + QStringLiteral("401 Unauthorized - 正在退出登录..."));
    m_handlingUnauthorized = true;
    startDetached(kNs, [this, session, alive = m_alive]() -> QCoro::Task<> {
        try {
            co_await session->signOutExpired(sessionExpiredText());
            appLog(kNs + QStringLiteral("已退出登录"));
        } catch (const std::exception& e) {
            appLog(kNs + QStringLiteral("处理 401 错误时发生异常: ") + errorText(e));
        }
        if (*alive)
            m_handlingUnauthorized = false;
    });
}

QCoro::Task<HttpTransport::Outcome> NetworkService::sendShared(HttpTransport::Request request) {
    if (!m_client)
        throw NetworkError(networkErrorText());
    std::shared_ptr<HttpTransport> client = m_client;
    if (!request.headers.contains(QStringLiteral("Content-Type")) &&
        !request.headers.contains(QStringLiteral("content-type")))
        request.headers.set(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    const QString shownUrl = redactUrlSecrets(request.url);
    appLog(QStringLiteral("REQUEST[%1] => PATH: %2").arg(request.method, shownUrl));
    appLog(QStringLiteral("REQUEST HEADERS: ") + redactHeaders(request.headers));
    const std::shared_ptr<bool> alive = m_alive;
    HttpTransport::Outcome raw = co_await client->send(request);
    if (!*alive)
        throw NetworkError(networkErrorText());
    // A large reply is parsed here, once, off the UI thread: the log, the status checks and the
    // converters all read that document.
    auto parsing = withLargeReplyParsed(applyStatusRule(std::move(raw), request.followRedirects));
    HttpTransport::Outcome outcome = co_await std::move(parsing);
    if (!*alive)
        throw NetworkError(networkErrorText());
    if (outcome.response) {
        appLog(QStringLiteral("RESPONSE[%1] => PATH: %2").arg(outcome.response->statusCode).arg(shownUrl));
    } else if (outcome.error) {
        auto& e = *outcome.error;
        appLog(QStringLiteral("ERROR[%1] => PATH: %2")
                   .arg(e.response ? QString::number(e.response->statusCode) : QStringLiteral("null"),
                        shownUrl));
        if (e.response) {
            appLog(kNs + QStringLiteral("Error Response Body: ") + redactedReplyBody(*e.response));
            if (e.response->statusCode == 401)
                reportUnauthorized(*e.response);
        }
    }
    co_return outcome;
}

QCoro::Task<HttpResponse> NetworkService::finish(HttpTransport::Outcome outcome,
                                                 HttpTransport::Request request, bool gatewayCheck) {
    RetryRequest retry{request.headers, request.method,    {}, request.url, request.followRedirects,
                       request.body,    request.repeatable};
    if (outcome.response) {
        // With redirects off every status is a reply; an empty gateway answer is a failed route.
        if (gatewayCheck && NetworkFallbackExecutor::isEmptyGatewayResponse(*outcome.response)) {
            const TransportError e = badResponseError(*outcome.response);
            if (fallbackExecutor().shouldFallback(m_allowFallback, e) &&
                NetworkFallbackExecutor::mayResend(request.method, request.repeatable, e)) {
                retry.error = e;
                HttpResponse replayed = co_await fallbackExecutor().execute(retry);
                co_return replayed;
            }
        }
        co_return *outcome.response;
    }
    const TransportError& e = *outcome.error;
    if (fallbackExecutor().shouldFallback(m_allowFallback, e) &&
        NetworkFallbackExecutor::mayResend(request.method, request.repeatable, e)) {
        retry.error = e;
        HttpResponse replayed = co_await fallbackExecutor().execute(retry);
        co_return replayed;
    }
    if (e.response)
        co_return *e.response;
    throwTransportError(e);
}

QCoro::Task<HttpResponse> NetworkService::get(QString url, HttpHeaders headers, bool followRedirects) {
    co_await awaitProxySetup();
    HttpTransport::Request req{QStringLiteral("GET"), url, headers, {}, followRedirects};
    HttpTransport::Outcome outcome = co_await sendShared(req);
    HttpResponse response = co_await finish(std::move(outcome), req, !followRedirects);
    co_return response;
}

QCoro::Task<HttpResponse> NetworkService::post(QString url, Json body, HttpHeaders headers,
                                               Repeatable repeatable) {
    co_await awaitProxySetup();
    HttpTransport::Request req{QStringLiteral("POST"),    url,  headers,
                               json::dump(body).toUtf8(), true, repeatable};
    HttpTransport::Outcome outcome = co_await sendShared(req);
    HttpResponse response = co_await finish(std::move(outcome), req, false);
    co_return response;
}

QCoro::Task<HttpResponse> NetworkService::put(QString url, Json body, HttpHeaders headers,
                                              bool followRedirects) {
    HttpResponse response = co_await putText(url, json::dump(body), headers, followRedirects);
    co_return response;
}

QCoro::Task<HttpResponse> NetworkService::putText(QString url, QString body, HttpHeaders headers,
                                                  bool followRedirects) {
    // Waits for a pending route decision like every other request, so a forced pre-proxy route is
    // never bypassed.
    co_await awaitProxySetup();
    HttpTransport::Request req{QStringLiteral("PUT"), url, headers, body.toUtf8(), followRedirects};
    HttpTransport::Outcome outcome = co_await sendShared(req);
    HttpResponse response = co_await finish(std::move(outcome), req, false);
    co_return response;
}

QCoro::Task<HttpResponse> NetworkService::postFormData(QString url, Json fields, HttpHeaders headers) {
    const QString tag = QStringLiteral("[postFormData] ");
    try {
        co_await awaitProxySetup();
        appLog(tag + QStringLiteral("===== REQUEST START ====="));
        appLog(tag + QStringLiteral("URL: ") + redactUrlSecrets(url));
        appLog(tag + QStringLiteral("Data: ") + redactFormFields(fields));
        HttpHeaders all{{QStringLiteral("Content-Type"), QStringLiteral("application/x-www-form-urlencoded")},
                        {QStringLiteral("Accept"), QStringLiteral("application/json")}};
        all.merge(headers);
        HttpTransport::Request req{QStringLiteral("POST"), url, all, encodeForm(fields), false};
        HttpTransport::Outcome outcome = co_await sendShared(req);
        const HttpResponse response = co_await finish(std::move(outcome), req, true);
        appLog(tag + QStringLiteral("===== RESPONSE ====="));
        appLog(tag + QStringLiteral("Status: %1").arg(response.statusCode));
        co_return response;
    } catch (const std::exception& e) {
        appLog(tag + QStringLiteral("===== REQUEST FAILED ====="));
        appLog(tag + QStringLiteral("Error: ") + redactUrlSecrets(errorText(e)));
        throw;
    }
}
