#include "config/RemoteConfigLoader.h"
#include "base/Async.h"

#include "base/AppIdentity.h"
#include "base/AppLog.h"
#include "base/Clock.h"
#include "base/Redaction.h"
#include "config/ProtectedContent.h"
#include "storage/SecureStorage.h"

#include <BuildSettings.h>

#include <QCoroFuture>
#include <QCoroTimer>
#include <QCryptographicHash>
#include <QPromise>
#include <QTimer>
#include <QUrlQuery>

namespace {

template <typename T> using Race = std::shared_ptr<QPromise<std::optional<T>>>;

// Settles `race` with `value` unless the other side already did.
template <typename T>
void settle(const Race<T>& race, const std::shared_ptr<bool>& decided, std::optional<T> value) {
    if (*decided)
        return;
    *decided = true;
    race->addResult(std::move(value));
    race->finish();
}

template <typename T>
QFuture<std::optional<T>> startRace(QCoro::Task<T> work, Race<T> race, std::shared_ptr<bool> decided) {
    race->start();
    [](QCoro::Task<T> w, Race<T> p, std::shared_ptr<bool> d) -> QCoro::Task<> {
        try {
            T value = co_await std::move(w);
            settle(p, d, std::optional<T>(std::move(value)));
        } catch (...) {
            if (!*d) {
                *d = true;
                p->setException(std::current_exception());
                p->finish();
            }
        }
    }(std::move(work), race, decided);
    return race->future();
}

// Runs `work` against `deadline`: the result of whichever ends first; none when the deadline wins.
// The loser is not stopped; its result is dropped.
template <typename T> QCoro::Task<std::optional<T>> firstOf(QCoro::Task<T> work, QCoro::Task<> deadline) {
    auto race = std::make_shared<QPromise<std::optional<T>>>();
    auto decided = std::make_shared<bool>(false);
    QFuture<std::optional<T>> future = startRace(std::move(work), race, decided);
    [](QCoro::Task<> t, Race<T> p, std::shared_ptr<bool> d) -> QCoro::Task<> {
        co_await std::move(t);
        settle(p, d, std::optional<T>());
    }(std::move(deadline), race, decided);
    co_return co_await future;
}

// The same against a timer of `deadlineMs`, which ends with the race: a won request leaves no
// waiting timer behind.
template <typename T> QCoro::Task<std::optional<T>> firstOf(QCoro::Task<T> work, int deadlineMs) {
    auto race = std::make_shared<QPromise<std::optional<T>>>();
    auto decided = std::make_shared<bool>(false);
    QFuture<std::optional<T>> future = startRace(std::move(work), race, decided);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout,
                     [race, decided] { settle(race, decided, std::optional<T>()); });
    deadline.start(std::max(0, deadlineMs));
    const std::optional<T> result = co_await future;
    co_return std::optional<T>(result);
}

bool isHttpLocation(const QString& location) {
    return location.startsWith(QLatin1String("http://")) || location.startsWith(QLatin1String("https://"));
}

// Locations may carry credentials in their query; the log shows them redacted.
QString shown(const QString& location) {
    return redactUrlSecrets(location);
}

void ensureAlive(const std::shared_ptr<bool>& alive) {
    if (!*alive)
        throw RemoteFetchError("the configuration loader is gone");
}

QString bodyText(const HttpResponse& r) {
    return r.text();
}

Json parseObject(const QString& text) {
    Json j = json::parseOrThrow(text);
    if (!j.is_object())
        throw std::runtime_error("config is " + cfg::typeName(j).toStdString() + ", expected Map");
    return j;
}

QStringList keysOf(const Json& obj) {
    QStringList keys;
    for (auto it = obj.begin(); it != obj.end(); ++it)
        keys << QString::fromStdString(it.key());
    return keys;
}

void logPresence(const Json& obj) {
    const bool campus = obj.contains("campusNetwork");
    appLog(QStringLiteral("[Config] campusNetwork 存在: ") +
           (campus ? QStringLiteral("true") : QStringLiteral("false")));
    if (campus)
        appLog(QStringLiteral("[Config] campusNetwork 值: ") +
               redactUrlSecrets(json::dump(obj["campusNetwork"])));
    appLog(QStringLiteral("[Config] preProxy 存在: ") +
           (obj.contains("preProxy") ? QStringLiteral("true") : QStringLiteral("false")));
}
} // namespace

RemoteConfigLoader::RemoteConfigLoader(const Clock& clock, Settings settings)
    : m_clock(clock), m_settings(std::move(settings)), m_pause(delayMs) {}

QStringList RemoteConfigLoaderSettings::builtinObjectStorageUrls() {
    QStringList out;
    for (const QString& u : QString::fromUtf8(BuildSettings::configUrls).split(QLatin1Char(',')))
        if (!u.trimmed().isEmpty())
            out << u.trimmed();
    return out;
}

QStringList RemoteConfigLoaderSettings::builtinResolvers() {
    return QString::fromUtf8(BuildSettings::dohHosts).split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

QString RemoteConfigLoader::userAgent() const {
    return m_userAgent ? m_userAgent() : fallbackUserAgent();
}

std::unique_ptr<HttpTransport> RemoteConfigLoader::transport(int timeoutMs) const {
    HttpTransport::Options o;
    o.connectTimeoutMs = timeoutMs;
    o.receiveTimeoutMs = timeoutMs;
    return std::make_unique<HttpTransport>(o);
}

// ---- failure cache ----

bool RemoteConfigLoader::isKnownFailed(const QString& location) const {
    const auto it = m_failedUrls.constFind(location);
    if (it == m_failedUrls.constEnd())
        return false;
    if (it->permanent)
        return true;
    return m_clock.nowMs() - it->timeMs < m_settings.temporaryFailureMs;
}

void RemoteConfigLoader::markFailed(const QString& location, const QString& reason, bool permanent) {
    m_failedUrls.insert(location, UrlFailureRecord{m_clock.nowMs(), reason, permanent});
}

void RemoteConfigLoader::clearTemporaryFailures() {
    m_failedUrls.removeIf([](const auto& it) { return !it.value().permanent; });
}

void RemoteConfigLoader::clearFailureCache() {
    if (m_failedUrls.isEmpty())
        return;
    appLog(QStringLiteral("[Config] 🗑️ 清除 URL 失败缓存 (%1 个 URL)").arg(m_failedUrls.size()));
    m_failedUrls.clear();
}

// ---- fetch ----

QCoro::Task<HttpTransport::Outcome> RemoteConfigLoader::httpGetText(QString url, int timeoutMs) {
    auto t = transport(timeoutMs);
    HttpTransport::Request req;
    req.url = url;
    req.headers.set(QStringLiteral("User-Agent"), userAgent());
    // The whole exchange is bounded, not only each silence.
    auto outcome = co_await firstOf(t->send(req), timeoutMs);
    if (!outcome) {
        HttpTransport::Outcome timedOut;
        timedOut.error = TransportError{
            TransportErrorKind::receiveTimeout, QStringLiteral("Request timed out"), {}, {}, true};
        co_return timedOut;
    }
    co_return std::move(*outcome);
}

QCoro::Task<QString> RemoteConfigLoader::fetchText(QString location, std::optional<int> timeoutMs) {
    if (isKnownFailed(location)) {
        const UrlFailureRecord& r = m_failedUrls[location];
        appLog(QStringLiteral("[Config] ⏭️ 跳过已知失败的 URL: %1 (%2)")
                   .arg(shown(location), r.permanent ? QStringLiteral("永久") : QStringLiteral("暂时")));
        throw RemoteFetchError(("URL 失败缓存命中: " + r.reason).toStdString());
    }
    const int timeout = timeoutMs.value_or(m_settings.defaultFetchTimeoutMs);
    if (!isHttpLocation(location)) {
        appLog(QStringLiteral("[Config] 🔍 检测到 DNS TXT 记录格式: ") + shown(location));
        co_return co_await queryDnsTxt(location);
    }
    const auto alive = m_alive;
    const HttpTransport::Outcome outcome = co_await httpGetText(location, timeout);
    ensureAlive(alive);
    if (!outcome.response) {
        const TransportError e = outcome.error.value_or(TransportError{});
        QString reason = e.message;
        if (!e.cause.isEmpty())
            reason += QStringLiteral(" (") + e.cause + QLatin1Char(')');
        markFailed(location, reason, false);
        throw RemoteFetchError(reason.toStdString());
    }
    const HttpResponse& r = *outcome.response;
    if (r.statusCode == 200)
        co_return bodyText(r);
    const int s = r.statusCode;
    const QString reason = QStringLiteral("Exception: HTTP %1").arg(s);
    const bool permanent = s >= 400 && s <= 499 && s != 408 && s != 429;
    markFailed(location, reason, permanent);
    throw RemoteFetchError(reason.toStdString());
}

QCoro::Task<QString> RemoteConfigLoader::queryDnsTxt(QString name) {
    const DnsConfig dns = m_dnsConfig ? m_dnsConfig() : DnsConfig();
    QStringList resolvers = dns.enabled ? dns.dohServers() : QStringList();
    const bool custom = !resolvers.isEmpty();
    if (!custom)
        resolvers = m_settings.builtinDohResolvers;
    appLog(QStringLiteral("[Config] 🔎 DoH 查询 TXT(%1): %2%3")
               .arg(name,
                    custom ? QStringLiteral("custom(%1)").arg(resolvers.size())
                           : QStringLiteral("hardcoded(%1)").arg(resolvers.size()),
                    dns.enabled ? QString() : QStringLiteral(" [DnsConfig.enabled=false]")));
    const auto alive = m_alive;
    for (const QString& resolver : resolvers) {
        ensureAlive(alive);
        appLog(QStringLiteral("[Config] 🌐 尝试 DoH 服务: ") + resolver);
        try {
            QUrl url(resolver);
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("name"), name);
            query.addQueryItem(QStringLiteral("type"), QStringLiteral("TXT"));
            url.setQuery(query);
            auto t = transport(m_settings.dohTimeoutMs);
            HttpTransport::Request req;
            req.url = url.toString(QUrl::FullyEncoded);
            req.headers.set(QStringLiteral("Accept"), QStringLiteral("application/dns-json"));
            req.headers.set(QStringLiteral("User-Agent"), userAgent());
            auto outcome = co_await firstOf(t->send(req), m_settings.dohTimeoutMs);
            ensureAlive(alive);
            if (!outcome)
                throw std::runtime_error("DoH request timed out");
            if (!outcome->response)
                throw std::runtime_error(outcome->error.value_or(TransportError{}).message.toStdString());
            // A resolver that does not speak the JSON form answers 400 or 415 here.
            if (outcome->response->statusCode != 200)
                throw std::runtime_error(
                    QStringLiteral("HTTP %1").arg(outcome->response->statusCode).toStdString());
            const Json body = json::parseOrThrow(bodyText(*outcome->response));
            if (!body.is_object())
                throw std::runtime_error("DoH answer is not an object");
            const Json* answer = cfg::member(body, "Answer");
            if (!answer || (answer->is_array() && answer->empty())) {
                appLog(QStringLiteral("[Config] ⚠️ DNS TXT 记录为空"));
                continue;
            }
            if (!answer->is_array())
                throw std::runtime_error("Answer is not a list");
            QStringList texts;
            for (const auto& entry : *answer) {
                if (!entry.is_object())
                    throw std::runtime_error("Answer entry is not an object");
                const auto type = entry.find("type");
                if (type == entry.end() || !type->is_number() || type->get<double>() != 16)
                    continue;
                const Json* data = cfg::member(entry, "data");
                if (!data)
                    continue;
                if (!data->is_string())
                    throw std::runtime_error("TXT data is not a text");
                QString t = cfg::fromJson(*data);
                if (t.size() >= 2 && t.startsWith(QLatin1Char('"')) && t.endsWith(QLatin1Char('"')))
                    t = t.mid(1, t.size() - 2);
                t.remove(QStringLiteral("\" \""));
                texts << t;
            }
            if (texts.isEmpty()) {
                appLog(QStringLiteral("[Config] ⚠️ 未找到 TXT 类型记录"));
                continue;
            }
            const QString joined = texts.join(QString());
            appLog(QStringLiteral("[Config] ✅ DNS TXT 记录获取成功，长度: %1").arg(joined.size()));
            co_return joined;
        } catch (const std::exception& e) {
            appLog(QStringLiteral("[Config] ❌ DoH 查询失败 (%1): %2").arg(resolver, errorText(e)));
        }
    }
    throw RemoteFetchError(("所有 DoH 服务均失败，无法获取 DNS TXT 记录: " + name).toStdString());
}

QCoro::Task<std::optional<QString>> RemoteConfigLoader::fetchSectionText(QString url) {
    const HttpTransport::Outcome outcome = co_await httpGetText(url, m_settings.sectionTimeoutMs);
    if (!outcome.response) {
        appLog(QStringLiteral("[RemoteConfigLoader] ✗ URL 请求异常: ") +
               outcome.error.value_or(TransportError{}).message);
        co_return std::nullopt;
    }
    if (outcome.response->statusCode != 200) {
        appLog(
            QStringLiteral("[RemoteConfigLoader] ✗ URL 请求失败: HTTP %1").arg(outcome.response->statusCode));
        co_return std::nullopt;
    }
    const QString text = bodyText(*outcome.response);
    appLog(QStringLiteral("[RemoteConfigLoader] ✓ URL 请求成功，长度: %1").arg(text.size()));
    co_return text;
}

// ---- parse ----

AppConfig RemoteConfigLoader::adoptJson(const Json& obj, bool logHeaders) {
    appLog(QStringLiteral("[Config] JSON keys: ") + cfg::listNotation(keysOf(obj)));
    logPresence(obj);
    ConfigParseResult result = AppConfig::fromJson(obj);
    m_lastRaw = obj;
    if (logHeaders && !result.config.customHeaders.isEmpty()) {
        appLog(QStringLiteral("[Config] 📋 自定义请求头: %1 个").arg(result.config.customHeaders.size()));
        for (const auto& h : result.config.customHeaders)
            appLog(QStringLiteral("[Config]   - %1 (scope: %2)")
                       .arg(h.key, h.scope == CustomHeaderScope::subscription ? QStringLiteral("subscription")
                                                                              : QStringLiteral("all")));
    }
    m_lastFailedFields = result.failedFields;
    if (result.failedCount > 0) {
        appLog(QStringLiteral("[Config] ⚠️ 解析失败字段数: %1").arg(result.failedCount));
        appLog(QStringLiteral("[Config] ⚠️ 失败字段: ") + cfg::listNotation(result.failedFields));
    }
    return std::move(result.config);
}

AppConfig RemoteConfigLoader::parseConfigText(const QString& text) {
    const QString trimmed = text.trimmed();
    appLog(QStringLiteral("[Config] 开始解析配置，内容长度: %1").arg(trimmed.size()));
    appLog(QStringLiteral("[Config] 内容前20字符: %1...").arg(trimmed.left(20)));
    if (trimmed.startsWith(QLatin1Char('{'))) {
        try {
            const Json obj = parseObject(trimmed);
            appLog(QStringLiteral("[Config] ✓ 解析为明文 JSON 成功"));
            return adoptJson(obj, true);
        } catch (const std::exception& e) {
            appLog(QStringLiteral("[Config] JSON 解析失败: %1，尝试处理...").arg(errorText(e)));
        }
    }
    appLog(QStringLiteral("[Config] 检测为处理后的格式，开始还原..."));
    const auto plain = decodeProtectedConfig(trimmed);
    if (plain && !plain->isEmpty()) {
        appLog(QStringLiteral("[Config] ✓ 还原成功，长度: %1").arg(plain->size()));
        const Json obj = parseObject(plain->trimmed());
        appLog(QStringLiteral("[Config] ✓ JSON 解析成功"));
        return adoptJson(obj, false);
    }
    appLog(QStringLiteral("[Config] ✗ 配置解析失败"));
    throw std::runtime_error("Failed to parse config content");
}

// ---- load ----

QCoro::Task<std::optional<AppConfig>> RemoteConfigLoader::loadFromObjectStorage() {
    const QStringList urls = m_settings.objectStorageUrls;
    if (urls.isEmpty()) {
        appLog(QStringLiteral("[Config] 未配置 OSS URL"));
        co_return std::nullopt;
    }
    const auto alive = m_alive;
    for (int i = 0; i < urls.size(); ++i) {
        ensureAlive(alive);
        const QString& url = urls[i];
        const int timeout = i == 0 ? m_settings.firstUrlTimeoutMs : m_settings.laterUrlTimeoutMs;
        appLog(
            QStringLiteral("[Config] 尝试从 OSS 加载: %1 (超时: %2s)").arg(shown(url)).arg(timeout / 1000.0));
        QString text;
        try {
            text = co_await fetchText(url, timeout);
        } catch (const std::exception& e) {
            appLog(QStringLiteral("[Config] ❌ OSS 加载失败 (%1): %2").arg(shown(url), errorText(e)));
            continue;
        }
        try {
            ensureAlive(alive);
            AppConfig config = parseConfigText(text);
            appLog(QStringLiteral("[Config] ✅ OSS 加载成功: ") + shown(url));
            co_await saveLastGood(text);
            co_return config;
        } catch (const std::exception& e) {
            markFailed(url, errorText(e), true);
            appLog(QStringLiteral("[Config] ❌ OSS 加载失败 (%1): %2").arg(shown(url), errorText(e)));
        }
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<AppConfig>> RemoteConfigLoader::loadWithRetries() {
    const auto alive = m_alive;
    for (int pass = 1; pass <= m_settings.passes; ++pass) {
        if (auto config = co_await loadFromObjectStorage())
            co_return config;
        ensureAlive(alive);
        if (pass < m_settings.passes) {
            clearTemporaryFailures();
            co_await m_pause(m_settings.passPauseMs);
            ensureAlive(alive);
        }
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<AppConfig>> RemoteConfigLoader::loadWithBudget() {
    if (m_settings.objectStorageUrls.isEmpty())
        co_return std::nullopt;
    // Without a driven wait the budget is a timer that ends with the load.
    std::optional<std::optional<AppConfig>> result;
    if (m_budget)
        result = co_await firstOf(loadWithRetries(), m_budget(m_settings.budgetMs));
    else
        result = co_await firstOf(loadWithRetries(), m_settings.budgetMs);
    if (!result) {
        appLog(QStringLiteral("[Config] init OSS 总预算 %1s 到，转兜底").arg(m_settings.budgetMs / 1000));
        co_return std::nullopt;
    }
    co_return std::move(*result);
}

QCoro::Task<std::optional<AppConfig>> RemoteConfigLoader::loadLastGood() {
    try {
        const auto text = co_await SecureStorage::read(QString::fromLatin1(lastGoodKey));
        if (!text || text->isEmpty())
            co_return std::nullopt;
        co_return parseConfigText(*text);
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[Config] 读取 OSS 缓存失败: ") + errorText(e));
        co_return std::nullopt;
    }
}

AppConfig RemoteConfigLoader::loadPackaged() {
    try {
        appLog(QStringLiteral("[Config] 从本地文件加载: ") + QString::fromLatin1(packagedAsset));
        const QString text = AssetDecoder::readAssetText(QString::fromLatin1(packagedAsset));
        appLog(QStringLiteral("[Config] 本地文件读取成功，长度: %1").arg(text.size()));
        AppConfig config = parseConfigText(text);
        m_lastOrigin = Origin::packaged;
        return config;
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[AppConfigService] Local config also failed: ") + errorText(e));
        appLog(QStringLiteral("[AppConfigService] Using default config as final fallback"));
        m_lastOrigin = Origin::defaults;
        return AppConfig::defaults();
    }
}

QCoro::Task<AppConfig> RemoteConfigLoader::load() {
    if (auto config = co_await loadWithBudget()) {
        m_lastOrigin = Origin::objectStorage;
        co_return std::move(*config);
    }
    clearTemporaryFailures();
    if (auto config = co_await loadLastGood()) {
        appLog(QStringLiteral("[Config] OSS 不可达，使用上次成功的 OSS 配置兜底"));
        m_lastOrigin = Origin::lastGood;
        co_return std::move(*config);
    }
    appLog(QStringLiteral("[Config] 无 OSS 缓存，降级到打包本地配置"));
    co_return loadPackaged();
}

QCoro::Task<> RemoteConfigLoader::saveLastGood(QString text) {
    if (m_lastGoodText && *m_lastGoodText == text)
        co_return;
    try {
        const bool stored = co_await SecureStorage::write(QString::fromLatin1(lastGoodKey), text);
        if (stored)
            m_lastGoodText = text;
    } catch (const std::exception&) {
    }
}

QCoro::Task<bool> RemoteConfigLoader::clearLastGood() {
    m_lastGoodText.reset();
    try {
        const bool removed = co_await SecureStorage::remove(QString::fromLatin1(lastGoodKey));
        co_return removed;
    } catch (const std::exception&) {
        co_return false;
    }
}

QString configHash(const QString& jsonText) {
    if (jsonText.isEmpty())
        return QString();
    return QString::fromLatin1(
        QCryptographicHash::hash(jsonText.toUtf8(), QCryptographicHash::Sha256).toHex());
}
