// The transport half of the subscription service: which host to ask, the middleware path, the
// route (user core, pre-proxy or main core, direct) and the decoding of the reply.
#include "subscription/SubscriptionService.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "base/Redaction.h"
#include "config/AppConfigService.h"
#include "net/HttpTransport.h"
#include "net/Middleware.h"
#include "net/NetworkEnvironment.h"
#include "net/RegionDetector.h"
#include "subscription/ProtocolParser.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <stdexcept>

namespace {

void log(const QString& line) {
    appLog(QStringLiteral("[SubscriptionService] ") + line);
}

QString withoutTrailingSlash(QString url) {
    while (url.endsWith(u'/'))
        url.chop(1);
    return url;
}

// The apiSettings URLs flagged as subscription addresses, then subscriptionUrls; each once.
QStringList customAddresses(const ApiSettings& api) {
    QStringList out;
    for (const QString& url : api.distinctSubscriptionUrls()) {
        const QString clean = withoutTrailingSlash(url);
        if (!clean.isEmpty() && !out.contains(clean))
            out.append(clean);
    }
    return out;
}

QStringList apiHosts(const ApiSettings& api) {
    QStringList hosts;
    for (const QString& url : api.urls)
        hosts.append(QUrl(url).host());
    return hosts;
}

bool middlewareOn(const ApiSettings& api) {
    return api.key.size() == 16;
}

// Later headers replace earlier ones of the same name, whatever its case.
void overlay(HttpHeaders& headers, const QString& name, const QString& value) {
    headers.removeIgnoringCase(name);
    headers.set(name, value);
}

QMap<QString, QString> over(QMap<QString, QString> base, const QMap<QString, QString>& top) {
    for (auto it = top.cbegin(); it != top.cend(); ++it) {
        for (const QString& key : base.keys())
            if (key.compare(it.key(), Qt::CaseInsensitive) == 0)
                base.remove(key);
        base.insert(it.key(), it.value());
    }
    return base;
}

QString strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    if (decoder.hasError())
        throw std::runtime_error("reply is not valid UTF-8");
    return text;
}

std::optional<QString> headerValue(const HttpResponse& r, const char* name) {
    if (!r.hasHeader(QLatin1String(name)))
        return std::nullopt;
    return r.header(QLatin1String(name));
}

QString decodeResponse(const HttpResponse& r, const QString& body, const QMap<QString, QString>& sent,
                       const ApiSettings& settings) {
    return SubscriptionService::decodeReply(body,
                                            r.header(QStringLiteral("x-encrypted")) == QLatin1String("1"),
                                            headerValue(r, "x-content-sha"), readIvHeader(sent), settings);
}

// The library's error texts repeat the address; they reach the log and the caller redacted.
[[noreturn]] void failTransport(const TransportError& e) {
    throw std::runtime_error(redactUrlSecrets(e.message).toStdString());
}

QCoro::Task<HttpResponse> sendGet(HttpTransport::Options options, QString address, HttpHeaders headers) {
    HttpTransport transport(std::move(options));
    HttpTransport::Request request;
    request.url = std::move(address);
    request.headers = std::move(headers);
    const HttpTransport::Outcome outcome = co_await transport.send(std::move(request));
    if (!outcome.response)
        failTransport(*outcome.error);
    if (outcome.response->statusCode != 200)
        throw std::runtime_error("HTTP " + std::to_string(outcome.response->statusCode));
    co_return *outcome.response;
}

template <typename T> void shuffle(QList<T>& list) {
    for (qsizetype i = list.size() - 1; i > 0; --i)
        list.swapItemsAt(i, qsizetype(QRandomGenerator::global()->bounded(quint32(i + 1))));
}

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

QCoro::Task<QString> SubscriptionService::subscriptionUserAgent() {
    const QString agent = co_await SessionHooks::instance()->getUserAgent();
    if (AppConfigService::instance()->isPpanel())
        co_return QStringLiteral("clash.meta/1.0 ") + agent;
    co_return agent;
}

QString SubscriptionService::withOrigin(const QString& address, const QString& customAddress) {
    const QUrl url(address, QUrl::StrictMode);
    const QUrl custom(customAddress, QUrl::StrictMode);
    if (!url.isValid() || !custom.isValid() || custom.host().isEmpty())
        return address;
    QUrl out = url;
    out.setScheme(custom.scheme());
    out.setHost(custom.host());
    out.setPort(custom.port());
    return out.toString(QUrl::FullyEncoded);
}

QCoro::Task<bool> SubscriptionService::hasUsableNodesOnWorker(QString text) {
    auto judging = runOnWorker([text = std::move(text)] { return hasUsableNodes(text); });
    co_return co_await std::move(judging);
}

bool SubscriptionService::hasUsableNodes(const QString& text) {
    try {
        const QList<ProxyNode> nodes = ProtocolParser::parse(text);
        return std::any_of(nodes.begin(), nodes.end(),
                           [](const ProxyNode& n) { return !isPlaceholderNode(n); });
    } catch (const std::exception&) {
        return false;
    }
}

std::pair<std::optional<QString>, QString>
SubscriptionService::encryptMiddlewarePath(const QString& address) {
    const ApiSettings api = AppConfigService::instance()->apiSettings();
    if (!middlewareOn(api)) {
        log(QStringLiteral("🔓 中间件未启用 (key长度=%1)，跳过加密").arg(api.key.size()));
        return {std::nullopt, address};
    }
    log(QStringLiteral("🔑 中间件已启用 (key长度=%1, path=%2)").arg(api.key.size()).arg(api.path));
    try {
        QUrl url(address);
        const QStringList hosts = apiHosts(api);
        if (!hosts.contains(url.host())) {
            log(QStringLiteral("ℹ️ 订阅地址 %1 非中间件域名，跳过加密").arg(url.host()));
            log(QStringLiteral("   配置的 API 域名: ") + hosts.join(QStringLiteral(", ")));
            return {std::nullopt, address};
        }
        log(QStringLiteral("✅ 域名 %1 匹配中间件，开始加密...").arg(url.host()));
        QString prefix = api.subscriptionPrefix.isEmpty() ? QStringLiteral("/sub") : api.subscriptionPrefix;
        if (prefix.endsWith(u'/'))
            prefix.chop(1);
        QString plain = prefix + url.path(QUrl::FullyEncoded);
        const QString query = url.query(QUrl::FullyEncoded);
        if (!query.isEmpty())
            plain += u'?' + query;
        const auto [iv, encrypted] = Middleware::encryptPath(
            plain, api.key, api.path.isEmpty() ? Middleware::kDefaultPrefix : api.path);
        url.setPath(encrypted, QUrl::TolerantMode);
        url.setQuery(QString());
        QString target = url.toString(QUrl::FullyEncoded);
        if (target.endsWith(u'?'))
            target.chop(1);
        log(QStringLiteral("🔐 中间件加密:"));
        log(QStringLiteral("   原路径: ") + redactUrlSecrets(plain));
        log(QStringLiteral("   加密后: ") + encrypted);
        log(QStringLiteral("   完整 URL: ") + redactUrlSecrets(target));
        return {iv, target};
    } catch (const std::exception& e) {
        log(QStringLiteral("⚠️ 中间件加密失败，使用原始 URL: ") + errorText(e));
        return {std::nullopt, address};
    }
}

QMap<QString, QString> SubscriptionService::middlewareHeaders(const std::optional<QString>& iv) {
    const ApiSettings api = AppConfigService::instance()->apiSettings();
    if (middlewareOn(api) && iv) {
        log(QStringLiteral("📤 添加中间件请求头 X-IV: ") + *iv);
        return {{QStringLiteral("X-IV"), *iv}};
    }
    if (!api.subscriptionKey.trimmed().isEmpty() || middlewareOn(api)) {
        const QString fresh = Middleware::randomIv();
        log(QStringLiteral("📤 添加订阅加密请求头 X-IV: ") + fresh);
        return {{QStringLiteral("X-IV"), fresh}};
    }
    return {};
}

QMap<QString, QString> SubscriptionService::withMiddlewareIvHeader(QMap<QString, QString> headers) {
    const ApiSettings api = AppConfigService::instance()->apiSettings();
    if (readIvHeader(headers) || (api.subscriptionKey.trimmed().isEmpty() && !middlewareOn(api)))
        return headers;
    headers.insert(QStringLiteral("X-IV"), Middleware::randomIv());
    return headers;
}

QCoro::Task<QString> SubscriptionService::tryHost(QString address, QMap<QString, QString> headers,
                                                  bool viaUserCore) {
    const auto [iv, target] = encryptMiddlewarePath(address);
    QString text = co_await fetchByRoute(target, over(middlewareHeaders(iv), headers), viaUserCore);
    co_return text;
}

QCoro::Task<QString> SubscriptionService::fetchSubscriptionText(QString address,
                                                                QMap<QString, QString> headers,
                                                                bool skipCustom, bool viaUserCore) {
    const ApiSettings api = AppConfigService::instance()->apiSettings();
    const QStringList customs = customAddresses(api);
    log(QStringLiteral("📋 中间件状态: ") +
        (middlewareOn(api) ? QStringLiteral("已启用") : QStringLiteral("未启用")));
    log(QStringLiteral("📋 API 域名: ") + api.urls.join(QStringLiteral(", ")));
    log(QStringLiteral("📋 自定义订阅地址: ") + customs.join(QStringLiteral(", ")));
    log(QStringLiteral("📋 原始订阅 URL: ") + redactUrlSecrets(address));
    if (skipCustom)
        log(QStringLiteral("📋 SSPanel 自定义订阅源模式，跳过 subscriptionUrls 域名替换"));
    if (skipCustom || customs.isEmpty()) {
        log(QStringLiteral("➡️ 无自定义订阅地址，使用原始 URL"));
        QString text = co_await tryHost(address, headers, viaUserCore);
        co_return text;
    }

    log(QStringLiteral("📋 发现 %1 个自定义订阅地址").arg(customs.size()));
    QStringList order = customs;
    if (m_lastGoodAddress && order.contains(*m_lastGoodAddress)) {
        log(QStringLiteral("⭐ 优先使用上次成功地址: ") + *m_lastGoodAddress);
        order.removeAll(*m_lastGoodAddress);
        shuffle(order);
        order.prepend(*m_lastGoodAddress);
    } else {
        shuffle(order);
    }

    // Errors are taken out of the handler: a coroutine must not suspend inside a catch block.
    for (const QString& custom : order) {
        const QString replaced = withOrigin(address, custom);
        log(QStringLiteral("🔄 尝试自定义订阅地址: ") + custom);
        log(QStringLiteral("🔗 替换后 URL: ") + redactUrlSecrets(replaced));
        std::exception_ptr failure;
        QString text;
        try {
            text = co_await tryHost(replaced, headers, viaUserCore);
        } catch (...) {
            failure = std::current_exception();
        }
        // Parsed on a worker; the result goes into a local before the condition.
        bool usable = false;
        if (!failure && !text.isEmpty())
            usable = co_await hasUsableNodesOnWorker(text);
        if (usable) {
            m_lastGoodAddress = custom;
            log(QStringLiteral("✅ 自定义订阅地址成功: ") + custom);
            co_return text;
        }
        if (m_lastGoodAddress == custom)
            m_lastGoodAddress.reset();
        if (failure)
            log(QStringLiteral("❌ 自定义订阅地址失败: %1, 错误: %2").arg(custom, errorOf(failure)));
        else if (text.isEmpty())
            log(QStringLiteral("⚠️ 自定义订阅地址返回空内容: ") + custom);
        else
            log(QStringLiteral("⚠️ "
                               "自定义订阅地址解析后无可用节点（占位/过期），尝试下一条: ") +
                custom);
    }

    QStringList seen{QUrl(address).host()};
    for (const QString& custom : customs)
        seen.append(QUrl(custom).host());
    for (const QString& apiUrl : api.urls) {
        const QString host = QUrl(apiUrl).host();
        if (host.isEmpty() || seen.contains(host))
            continue;
        seen.append(host);
        const QString replaced = withOrigin(address, apiUrl);
        log(QStringLiteral("🔄 尝试 API 端点作为订阅地址: ") + apiUrl);
        log(QStringLiteral("🔗 替换后 URL: ") + redactUrlSecrets(replaced));
        std::exception_ptr failure;
        QString text;
        try {
            text = co_await tryHost(replaced, headers, viaUserCore);
        } catch (...) {
            failure = std::current_exception();
        }
        // Parsed on a worker; the result goes into a local before the condition.
        bool usable = false;
        if (!failure && !text.isEmpty())
            usable = co_await hasUsableNodesOnWorker(text);
        if (usable) {
            log(QStringLiteral("✅ API 端点订阅成功: ") + apiUrl);
            co_return text;
        }
        if (failure)
            log(QStringLiteral("❌ API 端点订阅失败: %1, 错误: %2").arg(apiUrl, errorOf(failure)));
        else if (text.isEmpty())
            log(QStringLiteral("⚠️ API 端点订阅返回空内容: ") + apiUrl);
        else
            log(QStringLiteral("⚠️ API 端点订阅解析后无可用节点，尝试下一条: ") +
                apiUrl);
    }

    log(QStringLiteral("⚠️ 所有地址都失败，最终回退到原始 URL"));
    log(QStringLiteral("🔙 原始 URL: ") + redactUrlSecrets(address));
    // The last resort is the same request as the others, the caller's headers included.
    QString text = co_await tryHost(address, headers, viaUserCore);
    co_return text;
}

QCoro::Task<QString> SubscriptionService::fetchByRoute(QString address, QMap<QString, QString> headers,
                                                       bool viaUserCore) {
    if (viaUserCore) {
        log(QStringLiteral("➡️ 尝试通过用户代理拉取订阅..."));
        QString text = co_await fetchViaUserProxy(address, headers);
        co_return text;
    }
    const PreProxyConfig pre = AppConfigService::instance()->preProxyConfig();
    if (CoreRouteState::instance()->isPreProxyRunning() || (pre.enabled && !pre.nodes.isEmpty())) {
        log(QStringLiteral("➡️ 优先通过前置代理拉取订阅..."));
        std::exception_ptr failure;
        QString text;
        try {
            text = co_await fetchViaPreProxy(address, headers);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure && !text.isEmpty())
            co_return text;
        if (failure)
            log(QStringLiteral("⚠️ 前置代理拉取失败: %1，回退直连...")
                    .arg(errorOf(failure)));
    }
    log(QStringLiteral("➡️ 直连拉取订阅..."));
    QString text = co_await fetchDirect(address, headers);
    co_return text;
}

QCoro::Task<QString> SubscriptionService::fetchDirect(QString address, QMap<QString, QString> headers) {
    QElapsedTimer clock;
    clock.start();
    static const char* const kRegionNames[] = {"china", "overseas", "unknown"};
    const UserRegion region = RegionDetector::instance()->region();
    log(QStringLiteral("获取订阅: %1, region=%2")
            .arg(redactUrlSecrets(address), QLatin1String(kRegionNames[int(region)])));
    std::exception_ptr failure;
    QString text;
    try {
        HttpHeaders sent;
        sent.set(QStringLiteral("User-Agent"), co_await subscriptionUserAgent());
        for (auto it = headers.cbegin(); it != headers.cend(); ++it)
            overlay(sent, it.key(), it.value());
        log(QStringLiteral("直连请求头 keys: ") + sent.names().join(QStringLiteral(", ")));
        HttpTransport::Options options;
        options.connectTimeoutMs = directTimeoutMs;
        options.receiveTimeoutMs = directTimeoutMs;
        const HttpResponse reply = co_await sendGet(options, address, sent);
        log(QStringLiteral("HTTP %1, %2B, %3ms")
                .arg(reply.statusCode)
                .arg(reply.body.size())
                .arg(clock.elapsed()));
        // Decoding a reply of megabytes takes longer than a frame lasts.
        auto decoding = runOnWorker([reply, headers, settings = AppConfigService::instance()->apiSettings()] {
            QString decoded = decodeResponse(reply, QString::fromUtf8(reply.body), headers, settings);
            if (reply.header(QStringLiteral("content-type")).contains(QLatin1String("text/html")) &&
                decoded.size() < 1024) {
                const QString lower = decoded.toLower();
                for (const char* mark :
                     {"<title>403", "<title>404", "<title>405", "<title>502", "<title>503", "nginx</center>"})
                    if (lower.contains(QLatin1String(mark)))
                        throw std::runtime_error(
                            QStringLiteral("CDN error page (HTTP 200 but HTML error: %1 bytes)")
                                .arg(decoded.size())
                                .toStdString());
            }
            if (!decoded.contains(QLatin1String(": ")) && !decoded.startsWith(QLatin1String("proxies:"))) {
                try {
                    decoded = ProtocolParser::decodeBase64Text(decoded.trimmed());
                } catch (const std::exception&) {
                }
            }
            return decoded;
        });
        text = co_await std::move(decoding);
        log(QStringLiteral("OK, %1B, %2ms").arg(text.size()).arg(clock.elapsed()));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log(QStringLiteral("FAIL: %1 (%2ms)").arg(errorOf(failure)).arg(clock.elapsed()));
        std::rethrow_exception(failure);
    }
    co_return text;
}

QCoro::Task<QString> SubscriptionService::fetchThroughLocalPort(QString address,
                                                                QMap<QString, QString> headers, int port,
                                                                int connectMs, int replyMs,
                                                                bool loopbackCertificates,
                                                                QString headerLogLine) {
    HttpHeaders sent;
    const QString agent = co_await subscriptionUserAgent();
    sent.set(QStringLiteral("User-Agent"), agent);
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        overlay(sent, it.key(), it.value());
    log(headerLogLine.arg(agent));
    HttpTransport::Options options;
    options.proxyPort = port;
    options.connectTimeoutMs = connectMs;
    options.receiveTimeoutMs = replyMs;
    options.acceptLoopbackCertificates = loopbackCertificates;
    const HttpResponse reply = co_await sendGet(options, address, sent);
    auto decoding = runOnWorker([reply, headers, settings = AppConfigService::instance()->apiSettings()] {
        return decodeBase64IfNeeded(decodeResponse(reply, strictUtf8(reply.body), headers, settings));
    });
    co_return co_await std::move(decoding);
}

QCoro::Task<QString> SubscriptionService::fetchViaUserProxy(QString address, QMap<QString, QString> headers) {
    appLog(QString(59, QChar(0x2550)));
    log(QStringLiteral("通过代理拉取订阅"));
    log(QStringLiteral("URL: ") + redactUrlSecrets(address));
    CoreRouteState* core = CoreRouteState::instance();
    std::exception_ptr failure;
    QString text;
    bool started = false;
    try {
        started = co_await core->startCoreSilently();
        if (started) {
            // The core keeps the port it started with until it restarts.
            const int port = core->coreListenPort();
            log(QStringLiteral("代理: 127.0.0.1:%1").arg(port));
            text =
                co_await fetchThroughLocalPort(address, headers, port, userProxyConnectMs, userProxyReplyMs,
                                               false, QStringLiteral("代理请求头 User-Agent: %1"));
            log(QStringLiteral("✅ 代理拉取成功，长度: %1").arg(text.size()));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure && started)
        co_return text;
    if (failure) {
        log(QStringLiteral("⚠️ 代理拉取失败: ") + errorOf(failure));
        log(QStringLiteral("➡️ 回退直连..."));
    } else {
        log(QStringLiteral("⚠️ 内核启动失败，回退直连"));
    }
    QString direct = co_await fetchDirect(address, headers);
    co_return direct;
}

QCoro::Task<QString> SubscriptionService::fetchViaPreProxy(QString address, QMap<QString, QString> headers) {
    CoreRouteState* core = CoreRouteState::instance();
    std::exception_ptr failure;
    QString text;
    try {
        int port = 0;
        if (core->isCoreReady()) {
            port = core->coreListenPort();
            log(QStringLiteral("📡 主核心已就绪，通过主核心拉取: 127.0.0.1:%1").arg(port));
        } else {
            if (!core->isPreProxyRunning()) {
                log(QStringLiteral("⏳ 前置代理内核未就绪，尝试启动..."));
                const bool started = co_await core->ensurePreProxyStarted();
                if (!started)
                    throw std::runtime_error("前置代理内核启动失败");
            }
            port = core->mixedPort() + 1;
            log(QStringLiteral("📡 通过前置代理拉取: 127.0.0.1:%1").arg(port));
        }
        const QString names = over({}, headers).keys().join(QStringLiteral(", "));
        text =
            co_await fetchThroughLocalPort(address, headers, port, preProxyConnectMs, preProxyReplyMs, true,
                                           QStringLiteral("前置代理请求头: User-Agent=%1, extras=") + names);
        log(QStringLiteral("✅ 前置代理拉取成功，长度: %1").arg(text.size()));
        core->resetPreProxyFailureCount();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        core->recordPreProxyFailure();
        std::rethrow_exception(failure);
    }
    co_return text;
}
