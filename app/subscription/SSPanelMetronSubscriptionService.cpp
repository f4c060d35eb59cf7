#include "subscription/SSPanelMetronSubscriptionService.h"

#include "base/AppLog.h"
#include "base/Redaction.h"
#include "config/AppConfigService.h"
#include "net/HttpTransport.h"
#include "net/NetworkEnvironment.h"
#include "net/NetworkService.h"
#include "panel/sspanel/SSPanelMetronUserApi.h"
#include "session/TokenService.h"

#include <QRandomGenerator>

namespace {

void log(const QString& line) {
    appLog(QStringLiteral("[SSPanelMetronSubscriptionService] ") + line);
}

QCoro::Task<std::optional<SspanelSubscriptionUser>> userInfoOver(NetworkService* network,
                                                                 TokenService* tokens) {
    SSPanelMetronUserApi api(network, tokens);
    const SspanelResult<SspanelUserInfo> result = co_await api.getUserInfo();
    if (!result.success || !result.data)
        co_return std::nullopt;
    SspanelSubscriptionUser user;
    user.ssrSubToken = result.data->ssrSubToken.value_or(QString());
    if (result.data->links) {
        user.universalLink = result.data->links->link;
        user.clashLink = result.data->links->clashLink.value_or(QString());
    }
    co_return user;
}

QString trimmed(QString text, const QString& chars, bool leading, bool trailing) {
    while (leading && !text.isEmpty() && chars.contains(text.front()))
        text.remove(0, 1);
    while (trailing && !text.isEmpty() && chars.contains(text.back()))
        text.chop(1);
    return text;
}

} // namespace

SSPanelMetronSubscriptionService::SSPanelMetronSubscriptionService(UserInfoSource userInfo,
                                                                   ProbeFunction probe)
    : m_userInfo(std::move(userInfo)), m_probe(std::move(probe)) {}

SSPanelMetronSubscriptionService::UserInfoSource
SSPanelMetronSubscriptionService::panelUserInfo(NetworkService* network, TokenService* tokens) {
    return [network, tokens] { return userInfoOver(network, tokens); };
}

std::optional<QString> SSPanelMetronSubscriptionService::buildUrl(const SSPanelSubscriptionSource& source,
                                                                  const QString& token) {
    if (source.domain.isEmpty() || token.isEmpty())
        return std::nullopt;
    QString url = source.domain;
    if (url.endsWith(u'/'))
        url.chop(1);
    const QString path = trimmed(source.path.value_or(QString()), QStringLiteral("/"), true, true);
    if (!path.isEmpty())
        url += u'/' + path;
    url += u'/' + token;
    const QString params = trimmed(source.params.value_or(QString()), QStringLiteral("?&"), true, false);
    if (!params.isEmpty())
        url += u'?' + params;
    return url;
}

QList<SSPanelSubscriptionSource>
SSPanelMetronSubscriptionService::usableSources(const SSPanelSubscriptionConfig& block) {
    QList<SSPanelSubscriptionSource> out;
    for (const SSPanelSubscriptionSource& s : block.sources)
        if (!s.domain.isEmpty())
            out.append(s);
    return out;
}

QCoro::Task<bool> SSPanelMetronSubscriptionService::probeSource(QString domain) {
    if (m_probe) {
        const bool reachable = co_await m_probe(domain);
        co_return reachable;
    }
    HttpTransport::Options options;
    options.connectTimeoutMs = probeTimeoutMs;
    options.receiveTimeoutMs = probeTimeoutMs;
    HttpTransport transport(options);
    HttpTransport::Request request;
    request.method = QStringLiteral("HEAD");
    request.url = domain;
    // Redirects are an answer: the probe only asks whether the host serves at all.
    request.followRedirects = false;
    request.headers.set(QStringLiteral("User-Agent"), SessionHooks::instance()->userAgent());
    const QMap<QString, QString> extra = AppConfigService::instance()->customHeadersForAll();
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
        request.headers.removeIgnoringCase(it.key());
        request.headers.set(it.key(), it.value());
    }
    const HttpTransport::Outcome outcome = co_await transport.send(request);
    if (outcome.response)
        co_return outcome.response->statusCode < 500;
    log(QStringLiteral("HEAD 测试失败 %1: %2").arg(domain, redactUrlSecrets(outcome.error->message)));
    co_return false;
}

QCoro::Task<std::optional<QString>>
SSPanelMetronSubscriptionService::resolveFromSources(SSPanelSubscriptionConfig block, QString token) {
    if (token.isEmpty()) {
        log(QStringLiteral("token 为空，无法构建订阅 URL"));
        co_return std::nullopt;
    }
    QList<SSPanelSubscriptionSource> sources = usableSources(block);
    if (sources.isEmpty())
        co_return std::nullopt;
    if (sources.size() == 1) {
        const std::optional<QString> url = buildUrl(sources.front(), token);
        if (url)
            log(QStringLiteral("单源模式: ") + redactUrlSecrets(*url));
        co_return url;
    }
    for (qsizetype i = sources.size() - 1; i > 0; --i)
        sources.swapItemsAt(i, qsizetype(QRandomGenerator::global()->bounded(quint32(i + 1))));
    if (m_lastGoodSource) {
        for (qsizetype i = 0; i < sources.size(); ++i) {
            if (sources[i].domain == *m_lastGoodSource) {
                log(QStringLiteral("⭐ 优先使用上次成功源: ") + *m_lastGoodSource);
                sources.move(i, 0);
                break;
            }
        }
    }
    for (const SSPanelSubscriptionSource& source : sources) {
        const std::optional<QString> url = buildUrl(source, token);
        if (!url)
            continue;
        log(QStringLiteral("🔄 测试订阅源: ") + source.domain);
        if (co_await probeSource(source.domain)) {
            m_lastGoodSource = source.domain;
            log(QStringLiteral("✅ 订阅源可用: ") + source.domain);
            co_return url;
        }
        log(QStringLiteral("❌ 订阅源不可达: ") + source.domain);
        if (m_lastGoodSource == source.domain)
            m_lastGoodSource.reset();
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> SSPanelMetronSubscriptionService::getSubscriptionUrl() {
    std::optional<QString> result;
    try {
        std::optional<SspanelSubscriptionUser> user;
        if (m_userInfo)
            user = co_await m_userInfo();
        if (!user) {
            log(QStringLiteral("获取用户信息失败"));
            co_return std::nullopt;
        }
        const SSPanelSubscriptionConfig block = AppConfigService::instance()->sspanelSubscriptionConfig();
        if (block.hasUsableSource()) {
            result = co_await resolveFromSources(block, user->ssrSubToken);
            if (result)
                co_return result;
            log(QStringLiteral("自定义订阅源全部不可用，回退到默认逻辑"));
        }
        if (!user->universalLink.isEmpty()) {
            result = user->clashLink.isEmpty() ? user->universalLink : user->clashLink;
            log(QStringLiteral("获取到订阅链接: ") + redactUrlSecrets(*result));
            co_return result;
        }
        log(QStringLiteral("用户信息中无订阅链接"));
    } catch (const std::exception& e) {
        log(QStringLiteral("Get subscribe url error: ") + errorText(e));
    }
    co_return std::nullopt;
}
