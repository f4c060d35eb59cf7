/*
 * Sends GET requests to the panel and picks the route for each: through the pre-proxy, through the
 * running core, or directly. get reads the settings and the core's state, and send performs one
 * attempt over the chosen port. A reply with any status ends the search for a route; only an
 * attempt without a response leads to a further route or to a NetworkUnavailableError. URLs and
 * transport error texts pass through redactUrlSecrets before they are logged.
 */
#include "net/AppHttpClient.h"

#include "base/AppLog.h"
#include "base/Redaction.h"
#include "l10n/Localizations.h"
#include "net/NetworkEnvironment.h"

#include <QCoroTimer>
#include <QTimer>

namespace {
const QString kAh = QStringLiteral("[AppHttpClient] ");
void ah(const QString& line) {
    appLog(kAh + line);
}
QString yesNo(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}
QString runState(bool b) {
    return b ? QStringLiteral("运行中") : QStringLiteral("未运行");
}
QString errorText(const TransportError& e) {
    return redactUrlSecrets(e.message);
}

// It throws and is marked noreturn, so the branches of get that end with it need no co_return.
[[noreturn]] void unavailable(const QString& message) {
    throw NetworkUnavailableError(currentMessages().networkConnectionFailedTitle(), message, false);
}
} // namespace

// Works on its own copy of the response. "text/html" becomes "text/html; charset=utf-8", and a
// type that already names a charset is left alone.
HttpResponse completeCharset(HttpResponse r) {
    const QString type = r.header(QStringLiteral("content-type"));
    if (type.isEmpty())
        r.headers[QStringLiteral("content-type")] = QStringLiteral("text/plain; charset=utf-8");
    else if (!type.contains(QLatin1String("charset")))
        r.headers[QStringLiteral("content-type")] = type + QStringLiteral("; charset=utf-8");
    return r;
}

void AppHttpClient::logRouteState() const {
    const PreProxySettings pre = NetworkConfig::instance()->preProxy();
    CoreRouteState* core = CoreRouteState::instance();
    ah(QStringLiteral("前置代理配置:"));
    ah(QStringLiteral("  - enabled: ") + yesNo(pre.enabled));
    ah(QStringLiteral("  - forced: ") + yesNo(pre.forced));
    ah(QStringLiteral("用户代理: ") + runState(core->isCoreRunning()));
    ah(QStringLiteral("前置代理: ") + runState(core->isPreProxyRunning()));
}

QCoro::Task<> AppHttpClient::ensurePreProxy() {
    CoreRouteState* core = CoreRouteState::instance();
    // A ready core makes waiting for the pre-proxy needless, since get then uses the core's own
    // port.
    if (core->isCoreReady() || core->isPreProxyRunning())
        co_return;
    ah(QStringLiteral("⏳ 桌面平台：启动前置代理..."));
    co_await core->ensurePreProxyStarted();
    // The state is checked after each pause, up to ten times, so the wait lasts at most about ten
    // times preProxyPollMs beyond the start call. Awaiting the timer suspends the coroutine
    // without blocking the event loop.
    for (int i = 0; i < 10; ++i) {
        QTimer pause;
        pause.setSingleShot(true);
        pause.start(preProxyPollMs);
        co_await pause;
        if (core->isPreProxyRunning()) {
            ah(QStringLiteral("✅ 桌面前置代理已就绪"));
            co_return;
        }
    }
    // A timeout is only logged, not raised or returned, so the caller has to look at
    // isPreProxyRunning itself.
    ah(QStringLiteral("⚠️ 桌面前置代理启动超时"));
}

// The reference parameters are not copied into the coroutine, so the caller must await the task
// while its arguments are still alive, as get does.
QCoro::Task<HttpTransport::Outcome> AppHttpClient::send(const QString& url, std::optional<int> port,
                                                        const QString& statusLabel,
                                                        const HttpGetOptions& extra) {
    HttpTransport::Options options;
    options.proxyPort = port;
    options.connectTimeoutMs = connectTimeoutMs;
    options.receiveTimeoutMs = extra.receiveTimeoutMs;
    // The port and the timeouts belong to the transport, so each attempt builds its own. It has to
    // stay alive until the await below has finished.
    HttpTransport pool(options);
    const QString agent = SessionHooks::instance()->userAgent();
    ah(QStringLiteral("GET %1 Headers: User-Agent=%2").arg(redactUrlSecrets(url), agent));
    HttpTransport::Request req;
    req.url = url;
    req.headers.set(QStringLiteral("User-Agent"), agent);
    // Only the values of a repeated header are joined, by a bare ","; one value stays as sent.
    req.repeatedHeaderJoin = QStringLiteral(",");
    HttpTransport::Outcome outcome = co_await pool.send(req, extra.onProgress);
    if (outcome.response) {
        // Done here so that replies from each route carry a charset; a failed attempt passes
        // through with its error.
        outcome.response = completeCharset(*outcome.response);
        ah(statusLabel + QString::number(outcome.response->statusCode));
    }
    co_return outcome;
}

// The URL and options are taken by value because the coroutine may outlive the caller's
// expression.
QCoro::Task<HttpResponse> AppHttpClient::get(QString url, HttpGetOptions extra) {
    appLog(QString(54, QChar(0x2550)));
    ah(QStringLiteral("📤 GET 请求: ") + redactUrlSecrets(url));
    logRouteState();
    CoreRouteState* core = CoreRouteState::instance();
    const PreProxySettings pre = NetworkConfig::instance()->preProxy();

    // Awaits send inside its own body, which keeps the temporary label alive for the whole
    // request. It captures by reference, so it is valid only within this call.
    auto direct = [&]() -> QCoro::Task<HttpTransport::Outcome> {
        HttpTransport::Outcome o = co_await send(url, std::nullopt, QStringLiteral("直连响应: "), extra);
        co_return o;
    };

    if (pre.isForced()) {
        ah(QStringLiteral("🔒 强制模式：所有请求必须走前置代理"));
        co_await ensurePreProxy();
        // Asked again because the state may have changed while the coroutine was suspended, and
        // because ensurePreProxy does not report its outcome.
        if (core->isPreProxyRunning()) {
            ah(QStringLiteral("✅ 桌面前置代理已就绪，通过代理端口发送"));
            // A ready core serves the request on its mixed port, otherwise the pre-proxy listens
            // one above it: with a mixed port of 7890 the request goes to 7891.
            const int port = core->isCoreReady() ? core->mixedPort() : core->mixedPort() + 1;
            ah(QStringLiteral("🔗 桌面平台使用代理端口: %1").arg(port));
            HttpTransport::Outcome o = co_await send(url, port, QStringLiteral("前置代理响应: "), extra);
            if (o.response)
                co_return *o.response;
            // No response is taken to mean that `error` is set. A failure through the proxy ends
            // the request here, without a direct attempt.
            ah(QStringLiteral("❌ 前置代理请求失败: ") + errorText(*o.error));
            unavailable(currentMessages().frontProxyConnectFailed());
        }
        // The direct route is tried in forced mode only when the pre-proxy did not come up.
        ah(QStringLiteral("⚠️ 强制模式但前置代理未就绪，尝试直连..."));
        HttpTransport::Outcome o = co_await direct();
        if (o.response)
            co_return *o.response;
        ah(QStringLiteral("❌ 直连失败: ") + errorText(*o.error));
        unavailable(currentMessages().frontProxyNotReadyDirectFailed());
    }

    if (core->isCoreRunning()) {
        ah(QStringLiteral("✅ 用户代理运行中，通过代理发送"));
        const int port = core->mixedPort();
        ah(QStringLiteral("🔗 使用代理: 127.0.0.1:%1").arg(port));
        HttpTransport::Outcome o = co_await send(url, port, QStringLiteral("代理响应: "), extra);
        if (o.response)
            co_return *o.response;
        ah(QStringLiteral("⚠️ 代理请求失败: %1，尝试直连...").arg(errorText(*o.error)));
        // Second attempt with the same URL and options, so a progress callback may see the
        // transfer start again from the beginning.
        HttpTransport::Outcome d = co_await direct();
        if (d.response)
            co_return *d.response;
        ah(QStringLiteral("❌ 直连也失败: ") + errorText(*d.error));
        unavailable(currentMessages().cannotReachServerCheckNetwork());
    }

    ah(QStringLiteral("📡 尝试直连..."));
    HttpTransport::Outcome o = co_await direct();
    if (o.response) {
        const int s = o.response->statusCode;
        // The status only picks the mark in the log: 404 is logged with the warning sign and still
        // returned to the caller as a response.
        ah(QStringLiteral("%1 直连完成: %2")
               .arg(s >= 200 && s < 400 ? QStringLiteral("✅") : QStringLiteral("⚠️"))
               .arg(s));
        co_return *o.response;
    }
    ah(QStringLiteral("❌ 直连失败: ") + errorText(*o.error));
    unavailable(currentMessages().cannotReachServerCheckNetwork());
}
