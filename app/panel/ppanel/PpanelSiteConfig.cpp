#include "panel/ppanel/PpanelSiteConfig.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "base/JsonRead.h"
#include "net/NetworkEnvironment.h"
#include "net/NetworkService.h"
#include "panel/ppanel/PpanelUserApi.h"
#include "session/TokenService.h"

#include <QPromise>
#include <QUrl>

namespace {

const QString kLog = QStringLiteral("[PpanelSiteConfig] ");

QString trimmedText(const Json& section, const char* key) {
    return jsonread::optText(section, key).value_or(QString()).trimmed();
}

bool isTrue(const Json& section, const char* key) {
    const auto it = section.find(key);
    return it != section.end() && it->is_boolean() && it->get<bool>();
}

const Json* section(const Json& data, const char* key) {
    const auto it = data.find(key);
    return it != data.end() && it->is_object() ? &*it : nullptr;
}

QString withScheme(QString url) {
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://")))
        url.prepend(QStringLiteral("https://"));
    return url;
}

QString withoutTrailingSlashes(QString text) {
    while (text.endsWith('/'))
        text.chop(1);
    return text;
}

// A host label may hold only these; anything else could move the link to another host
// ("/", "@", "?", "#", ":", "\") or make a name no resolver accepts.
bool fitsHostLabel(const QString& token) {
    for (const QChar c : token) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

QString queryToken(const QString& token) {
    return QString::fromLatin1(QUrl::toPercentEncoding(token));
}

} // namespace

PpanelSiteConfig::PpanelSiteConfig(NetworkService* network, TokenService* tokens)
    : m_network(network), m_tokens(tokens) {}

PpanelSiteConfig::~PpanelSiteConfig() {
    *m_alive = false;
}

QFuture<void> PpanelSiteConfig::ensureLoaded() {
    if (m_loaded)
        return QtFuture::makeReadyFuture();
    if (m_pending)
        return *m_pending;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const QFuture<void> future = promise->future();
    m_pending = future;
    const quint64 serial = ++m_pendingSerial;
    std::shared_ptr<bool> alive = m_alive;
    startDetached(kLog + QStringLiteral("加载异常: "), [this, promise, serial, alive]() -> QCoro::Task<> {
        try {
            co_await load();
        } catch (...) {
            // load() logs its own errors; the waiters are released below whatever happened.
        }
        // Only the load that is still the shared one hands the slot back: a dropped older load
        // must not un-share the one that a clear started after it.
        if (*alive && m_pendingSerial == serial)
            m_pending.reset();
        promise->finish();
    });
    return future;
}

QCoro::Task<> PpanelSiteConfig::load() {
    const quint64 start = m_generation;
    std::shared_ptr<bool> alive = m_alive;
    try {
        PpanelUserApi api(m_network, m_tokens, *this);
        const ApiResult<Json> result = co_await api.getSiteConfig();
        if (!*alive)
            co_return;
        if (m_generation != start) {
            appLog(kLog + QStringLiteral("代次失配，丢弃响应（gen %1 → %2）").arg(start).arg(m_generation));
            co_return;
        }
        if (!result.isSuccess() || !result.data()) {
            appLog(kLog + QStringLiteral("加载失败: ") + result.message().value_or(QString()));
            co_return;
        }
        apply(*result.data());
        m_loaded = true;
        appLog(kLog + QStringLiteral("✅ subscribeDomain=%1 subscribePath=%2 siteHost=%3 singleModel=%4 "
                                     "panDomain=%5")
                          .arg(subscribeDomain, subscribePath, siteHost,
                               singleModel ? QStringLiteral("true") : QStringLiteral("false"),
                               panDomain ? QStringLiteral("true") : QStringLiteral("false")));
    } catch (const std::exception& e) {
        if (*alive)
            appLog(kLog + QStringLiteral("加载异常: ") + errorText(e));
    }
}

void PpanelSiteConfig::apply(const Json& data) {
    if (!data.is_object())
        return;
    if (const Json* s = section(data, "subscribe")) {
        subscribeDomain = trimmedText(*s, "subscribe_domain");
        subscribePath = trimmedText(*s, "subscribe_path");
        singleModel = isTrue(*s, "single_model");
        panDomain = isTrue(*s, "pan_domain");
    }
    if (const Json* s = section(data, "site"))
        siteHost = trimmedText(*s, "host");
    if (const Json* s = section(data, "invite")) {
        const Json* v = jsonread::member(*s, "referral_percentage");
        if (v && !v->is_number())
            throw JsonFormatError("\"referral_percentage\" is not a number");
        referralPercentage = v ? jsonread::wholePart(v->get<double>()) : 0;
    }
    if (const Json* s = section(data, "currency")) {
        const QString symbol = trimmedText(*s, "currency_symbol");
        if (!symbol.isEmpty())
            currencySymbol = symbol;
    }
}

void PpanelSiteConfig::resetFields() {
    subscribeDomain.clear();
    subscribePath.clear();
    siteHost.clear();
    singleModel = false;
    panDomain = false;
    referralPercentage = 0;
    currencySymbol = QStringLiteral("¥");
}

void PpanelSiteConfig::clear() {
    ++m_generation;
    m_pending.reset();
    ++m_pendingSerial; // a load still running no longer owns the slot
    resetFields();
    m_loaded = false;
}

std::optional<QString> PpanelSiteConfig::subscribeUrl(const QString& token) const {
    if (token.isEmpty())
        return std::nullopt;
    if (!subscribeDomain.isEmpty() && panDomain) {
        QString host = subscribeDomain;
        if (host.startsWith(QLatin1String("https://")))
            host = host.mid(8);
        else if (host.startsWith(QLatin1String("http://")))
            host = host.mid(7);
        host = withoutTrailingSlashes(host);
        if (!host.isEmpty()) {
            if (!fitsHostLabel(token)) {
                appLog(kLog + QStringLiteral("⚠️ 订阅 token "
                                             "含有不能用于主机名的字符，拒绝生成订阅地址"));
                return std::nullopt;
            }
            return QStringLiteral("https://") + token + '.' + host + '/';
        }
    }
    NetworkConfig* config = NetworkConfig::instance();
    const QString base = withoutTrailingSlashes(config->apiBaseUrl());
    // The panel serves its subscribe path on the subscription domain, and without one on the API
    // host itself.
    if (!subscribePath.isEmpty()) {
        const QString host =
            subscribeDomain.isEmpty() ? base : withoutTrailingSlashes(withScheme(subscribeDomain));
        const QString path = subscribePath.startsWith('/') ? subscribePath : '/' + subscribePath;
        return host + path + QStringLiteral("?token=") + queryToken(token);
    }
    QString prefix = config->apiPathPrefix();
    if (prefix.isEmpty())
        prefix = QStringLiteral("/v1");
    return base + prefix + QStringLiteral("/subscribe/config?token=") + queryToken(token);
}
