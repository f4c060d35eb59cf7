#include "panel/device/DeviceReport.h"

#include "BuildSettings.h"
#include "base/AesUtil.h"
#include "base/AppIdentity.h"
#include "base/AppLog.h"
#include "base/Clock.h"
#include "config/AppConfigService.h"
#include "l10n/Localizations.h"
#include "net/HttpTransport.h"
#include "net/Middleware.h"
#include "net/UserAgentService.h"
#include "platform/MachineInfo.h"
#include "session/TokenService.h"
#include "storage/SecureStorage.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

namespace {
void log(const QString& line) {
    appLog(QStringLiteral("[DeviceReport] ") + line);
}

bool isActive(const DeviceLimitConfig& c) {
    return c.enabled && !c.reportUrl.isEmpty();
}

QStringList defaultPublicIpUrls() {
    QStringList urls;
    for (const QString& u : QString::fromUtf8(BuildSettings::publicIpUrls).split(';'))
        if (!u.trimmed().isEmpty())
            urls.append(u.trimmed());
    return urls;
}

std::optional<long long> parseWhole(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    bool ok = false;
    const long long v = text->trimmed().toLongLong(&ok);
    return ok ? std::optional<long long>(v) : std::nullopt;
}

// Something an old round found out after stop(): it must change nothing.
struct RoundDropped : std::exception {
    const char* what() const noexcept override { return "round dropped"; }
};
} // namespace

QString deviceReportLocaleTag() {
    const AppLocale locale = currentAppLocale().canonical();
    return locale.countryCode.isEmpty() ? locale.languageCode
                                        : locale.languageCode + QLatin1Char('-') + locale.countryCode;
}

QString decodeDeviceReply(const QString& reply, bool pathEncrypted, const QString& iv, const QString& key) {
    if (!pathEncrypted || iv.isEmpty() || key.isEmpty())
        return reply;
    try {
        const std::optional<Json> doc = json::parse(reply);
        if (!doc || !doc->is_object())
            return reply;
        const auto it = doc->find("data");
        if (it == doc->end() || !it->is_string())
            return reply;
        return AesUtil::decrypt(json::toQString(it->get<std::string>()), key, iv);
    } catch (const std::exception& e) {
        log(QStringLiteral("decode response failed: ") + errorText(e));
        return reply;
    }
}

std::optional<DeviceReportState> parseDeviceReportReply(const QString& replyText) {
    Json doc;
    try {
        doc = json::parseOrThrow(replyText);
    } catch (const std::exception& e) {
        log(QStringLiteral("parse block state failed: ") + errorText(e));
        return std::nullopt;
    }
    if (!doc.is_object())
        return std::nullopt;
    const auto code = doc.find("code");
    if (code == doc.end() || !code->is_number() || code->get<double>() != 0)
        return std::nullopt;
    const auto dataIt = doc.find("data");
    if (dataIt == doc.end() || !dataIt->is_object())
        return std::nullopt;
    const Json& data = *dataIt;
    auto isTrue = [&](const char* k) {
        const auto it = data.find(k);
        return it != data.end() && it->is_boolean() && it->get<bool>();
    };
    auto whole = [&](const char* k) -> long long {
        const auto it = data.find(k);
        return it != data.end() && it->is_number_integer() ? it->get<long long>() : 0;
    };
    DeviceReportState s;
    s.kind = isTrue("blocked")  ? DeviceRestrictionKind::adminBlocked
             : isTrue("kicked") ? DeviceRestrictionKind::limitExceeded
                                : DeviceRestrictionKind::none;
    const auto msg = data.find("blockMessage");
    if (msg != data.end() && msg->is_string())
        s.message = json::toQString(msg->get<std::string>());
    s.currentCount = whole("currentCount");
    s.limit = whole("limit");
    return s;
}

DeviceReport::DeviceReport(DeviceReportPorts ports, QObject* parent)
    : QObject(parent), publicIpUrls(defaultPublicIpUrls()) {
    setPorts(std::move(ports));
}

DeviceReport::~DeviceReport() = default;

void DeviceReport::setPorts(DeviceReportPorts ports) {
    m_ports = std::move(ports);
    if (!m_ports.currentNode)
        m_ports.currentNode = [] { return QString(); };
    if (!m_ports.nodeDelay)
        m_ports.nodeDelay = [](const QString&) { return 0; };
    if (!m_ports.deviceModel)
        m_ports.deviceModel = []() -> QCoro::Task<QString> { co_return QString(); };
}

void DeviceReport::setState(const DeviceReportState& state) {
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(m_state);
}

void DeviceReport::start() {
    if (m_started)
        return;
    const DeviceLimitConfig config = AppConfigService::instance()->deviceLimit();
    if (!isActive(config)) {
        log(QStringLiteral("config disabled or empty, skip"));
        return;
    }
    m_started = true;
    const long long seconds = config.intervalSeconds > 4 ? config.intervalSeconds : 60;
    m_intervalMs = seconds * 1000;
    log(QStringLiteral("start, interval=%1s, urls=%2").arg(seconds).arg(config.reportUrl.size()));
    scheduleNext();
    QPointer<DeviceReport> self(this);
    startDetached(QStringLiteral("[DeviceReport] tick error: "), [self]() -> QCoro::Task<> {
        if (self)
            co_await self->tick();
    });
}

void DeviceReport::scheduleNext() {
    QPointer<DeviceReport> self(this);
    // The timer that fired is still on the stack: it goes once the event loop turns.
    if (m_timer) {
        std::shared_ptr<ClockTimer> old(m_timer.release());
        QTimer::singleShot(0, [old] {});
    }
    m_timer = Clock::instance()->startTimer(int(m_intervalMs), [self] {
        if (!self || !self->m_started)
            return;
        self->scheduleNext();
        startDetached(QStringLiteral("[DeviceReport] tick error: "), [self]() -> QCoro::Task<> {
            if (self)
                co_await self->tick();
        });
    });
}

void DeviceReport::stop() {
    m_timer.reset();
    m_started = false;
    // A round still waiting on a server belongs to the session that ended: its answer is dropped.
    ++m_generation;
    m_running = false;
    setState(DeviceReportState{});
}

QCoro::Task<> DeviceReport::tick() {
    if (m_running)
        co_return;
    co_await runGuarded(QStringLiteral("tick error: "));
}

QCoro::Task<> DeviceReport::probe() {
    if (!m_started)
        start();
    if (m_running)
        co_return;
    co_await runGuarded(QStringLiteral("probe error: "));
}

QCoro::Task<> DeviceReport::runGuarded(QString errorPrefix) {
    QPointer<DeviceReport> self(this);
    const quint64 generation = m_generation;
    m_running = true;
    try {
        co_await runRound(generation);
    } catch (const RoundDropped&) {
    } catch (const std::exception& e) {
        if (self)
            log(errorPrefix + errorText(e) + QLatin1Char('\n'));
    } catch (...) {
        if (self)
            log(errorPrefix + QStringLiteral("unknown error\n"));
    }
    if (self && current(generation))
        m_running = false;
}

QCoro::Task<> DeviceReport::runRound(quint64 generation) {
    QPointer<DeviceReport> self(this);
    auto check = [&] {
        if (!self || !current(generation))
            throw RoundDropped();
    };
    const DeviceLimitConfig config = AppConfigService::instance()->deviceLimit();
    if (!isActive(config)) {
        // A section switched off leaves nothing to enforce.
        setState(DeviceReportState{});
        co_return;
    }
    const QString emailKey = QStringLiteral("orvane.user.email");
    const std::optional<QString> email = co_await SecureStorage::read(emailKey);
    check();
    const std::optional<QString> token = co_await TokenService::instance()->getToken();
    check();
    if (!email || email->isEmpty() || !token || token->isEmpty()) {
        log(QStringLiteral("skip: missing email/token"));
        co_return;
    }
    const QString id = co_await deviceId();
    check();
    const Json payload = co_await buildPayload(config, id, *email);
    check();
    const bool accepted = co_await tryUrls(config, payload, *token, generation);
    check();
    if (!accepted)
        log(QStringLiteral("all urls failed this round"));
}

QCoro::Task<QString> DeviceReport::deviceId() {
    if (m_cachedDeviceId)
        co_return QString(*m_cachedDeviceId);
    QPointer<DeviceReport> self(this);
    const QString key = kDeviceIdKey;
    const std::optional<QString> stored = co_await SecureStorage::read(key);
    if (!self)
        throw RoundDropped();
    if (m_cachedDeviceId)
        co_return QString(*m_cachedDeviceId);
    if (stored && stored->size() >= 16) {
        m_cachedDeviceId = *stored;
        co_return QString(*stored);
    }
    const QString fresh = newDeviceId();
    m_cachedDeviceId = fresh;
    co_await SecureStorage::write(key, fresh);
    co_return QString(fresh);
}

QString DeviceReport::newDeviceId() {
    QByteArray seed = QByteArray::number(Clock::instance()->nowMs() * 1000);
    seed += AesUtil::randomBytes(24);
    return QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Sha256).toHex());
}

QCoro::Task<Json> DeviceReport::buildPayload(DeviceLimitConfig config, QString deviceId, QString email) {
    QPointer<DeviceReport> self(this);
    QString model;
    try {
        model = co_await m_ports.deviceModel();
    } catch (const std::exception&) {
        model.clear();
    }
    if (!self)
        throw RoundDropped();
    if (model.trimmed().isEmpty())
        model = QStringLiteral("unknown");
    const QString platform = MachineInfo::platformName();

    Json p = Json::object();
    p["email"] = email.toStdString();
    p["deviceId"] = deviceId.toStdString();
    p["platform"] = platform.toStdString();
    p["deviceType"] = platform.toStdString();
    p["deviceModel"] = model.toStdString();
    p["appVersion"] = appVersion().toStdString();
    p["ts"] = Clock::instance()->nowMs() / 1000;
    p["intervalSec"] = config.intervalSeconds > 4 ? config.intervalSeconds : 60;
    p["locale"] = deviceReportLocaleTag().toStdString();
    const QString node = m_ports.currentNode();
    if (!node.isEmpty()) {
        p["currentNode"] = node.toStdString();
        const int delay = m_ports.nodeDelay(node);
        if (delay > 0)
            p["lastLatencyMs"] = delay;
    }

    // The six plan fields, read one after the other.
    QHash<QString, std::optional<QString>> plan;
    for (const char* name :
         {"plan_id", "plan_name", "plan_expires_at", "balance", "used_traffic", "total_traffic"}) {
        const QString key = QStringLiteral("orvane.user.") + QLatin1String(name);
        std::optional<QString> value = co_await SecureStorage::read(key);
        plan.insert(QLatin1String(name), value);
    }
    if (const auto v = parseWhole(plan.value(QStringLiteral("plan_id"))); v && *v > 0)
        p["planId"] = *v;
    if (const auto name = plan.value(QStringLiteral("plan_name")); name && !name->isEmpty())
        p["planName"] = name->toStdString();
    if (const auto v = parseWhole(plan.value(QStringLiteral("plan_expires_at"))); v && *v > 0)
        p["planExpiresAt"] = *v;
    if (const auto v = parseWhole(plan.value(QStringLiteral("balance"))))
        p["balance"] = *v;
    if (const auto v = parseWhole(plan.value(QStringLiteral("used_traffic"))); v && *v >= 0)
        p["usedTraffic"] = *v;
    if (const auto v = parseWhole(plan.value(QStringLiteral("total_traffic"))); v && *v >= 0)
        p["totalTraffic"] = *v;
    if (!self)
        throw RoundDropped();

    if (config.reportIp) {
        const std::optional<QString> ip = co_await publicIp();
        if (ip && !ip->isEmpty())
            p["localIp"] = ip->toStdString();
    }
    co_return Json(p);
}

QString DeviceReport::payloadForLog(const Json& payload) {
    Json shown = payload;
    for (const char* key : {"email", "deviceId", "localIp", "balance"})
        if (shown.contains(key))
            shown[key] = "[REDACTED]";
    return json::dump(shown);
}

QString DeviceReport::joinUrl(const QString& base, const QString& path) {
    QString b = base.trimmed();
    if (b.endsWith(QLatin1Char('/')))
        b.chop(1);
    return path.startsWith(QLatin1Char('/')) ? b + path : b + QLatin1Char('/') + path;
}

QCoro::Task<bool> DeviceReport::tryUrls(DeviceLimitConfig config, Json payload, QString token,
                                        quint64 generation) {
    QPointer<DeviceReport> self(this);
    const int n = int(config.reportUrl.size());
    for (int i = 0; i < n; ++i) {
        const int index = (m_lastGoodIndex + i) % n;
        const QString base = config.reportUrl.at(index);
        bool ok = false;
        try {
            ok = co_await post(base, config, payload, token, generation);
        } catch (const RoundDropped&) {
            throw;
        } catch (const std::exception& e) {
            if (self)
                log(QStringLiteral("%1 failed: %2").arg(base, errorText(e)));
        }
        if (!self || !current(generation))
            throw RoundDropped();
        if (ok) {
            m_lastGoodIndex = index;
            co_return true;
        }
    }
    co_return false;
}

QCoro::Task<bool> DeviceReport::post(QString baseUrl, DeviceLimitConfig config, Json payload, QString token,
                                     quint64 generation) {
    QPointer<DeviceReport> self(this);
    const QString key = config.encryption.key;
    const bool encPath = config.encryption.encryptionPath && !key.isEmpty();
    const bool encBody = config.encryption.encryptionParam && !key.isEmpty();

    QString path = QStringLiteral("/device/report");
    QString iv;
    if (encPath) {
        // A prefix of "/" alone would make the path begin with "//".
        const QString prefix = config.reportPrefix == QStringLiteral("/") ? QString() : config.reportPrefix;
        auto [pathIv, encrypted] = Middleware::encryptPath(path, key, prefix);
        iv = pathIv;
        path = encrypted;
    } else if (encBody) {
        iv = Middleware::randomIv();
    }
    const QString payloadText = json::dump(payload);
    QByteArray body = payloadText.toUtf8();
    if (encBody) {
        Json wrapped = Json::object();
        wrapped["data"] = AesUtil::encrypt(payloadText, key, iv).toStdString();
        body = json::dump(wrapped).toUtf8();
    }
    const QString url = joinUrl(baseUrl, path);
    // The login token travels only over an encrypted connection.
    const bool secure = QUrl(url).scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0;

    const QString agent = co_await UserAgentService::instance()->getUserAgent();
    if (!self || !current(generation))
        throw RoundDropped();
    HttpTransport::Request request;
    request.method = QStringLiteral("POST");
    request.url = url;
    request.followRedirects = false;
    request.body = body;
    request.headers.set(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    request.headers.set(QStringLiteral("Accept"), QStringLiteral("application/json"));
    if (secure)
        request.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
    request.headers.set(QStringLiteral("User-Agent"), agent);
    if (!iv.isEmpty())
        request.headers.set(QStringLiteral("X-Crypto-IV"), iv);

    log(QStringLiteral("POST %1 (encPath=%2, encBody=%3)")
            .arg(url, encPath ? QStringLiteral("true") : QStringLiteral("false"),
                 encBody ? QStringLiteral("true") : QStringLiteral("false")));
    if (!secure)
        log(QStringLiteral("%1 is not https: sent without the login token").arg(baseUrl.trimmed()));
    log(QStringLiteral("payload: ") + payloadForLog(payload));

    QElapsedTimer stopwatch;
    stopwatch.start();
    HttpTransport::Options options;
    options.connectTimeoutMs = requestTimeoutMs;
    options.receiveTimeoutMs = requestTimeoutMs;
    options.totalTimeoutMs = requestTimeoutMs;
    HttpTransport transport(options);
    const HttpTransport::Outcome outcome = co_await transport.send(request);
    if (!self || !current(generation))
        throw RoundDropped();
    const qint64 elapsed = stopwatch.elapsed();
    if (!outcome.response) {
        const QString error = outcome.error ? outcome.error->message : QStringLiteral("unknown error");
        log(QStringLiteral("✗ network error after %1ms: %2").arg(elapsed).arg(error));
        throw std::runtime_error(error.toStdString());
    }
    const HttpResponse& response = *outcome.response;
    if (response.statusCode != 200) {
        log(QStringLiteral("✗ http %1 (%2ms): %3")
                .arg(response.statusCode)
                .arg(elapsed)
                .arg(response.text()));
        co_return false;
    }
    const QString reply = decodeDeviceReply(response.text(), encPath, iv, key);
    log(QStringLiteral("✓ ok (%1ms): %2").arg(elapsed).arg(reply));
    applyBlockState(reply);
    co_return true;
}

void DeviceReport::applyBlockState(const QString& replyText) {
    if (const std::optional<DeviceReportState> s = parseDeviceReportReply(replyText))
        setState(*s);
}

QCoro::Task<std::optional<QString>> DeviceReport::publicIp() {
    if (m_cachedPublicIp && Clock::instance()->nowMs() - m_cachedPublicIpAt < kPublicIpCacheMs)
        co_return std::optional<QString>(*m_cachedPublicIp);
    QPointer<DeviceReport> self(this);
    QFuture<std::optional<QString>> pending =
        m_pendingPublicIp.run([self]() -> QCoro::Task<std::optional<QString>> {
            if (!self)
                co_return std::nullopt;
            const std::optional<QString> ip = co_await self->lookupPublicIp();
            if (self && ip && !ip->isEmpty()) {
                self->m_cachedPublicIp = *ip;
                self->m_cachedPublicIpAt = Clock::instance()->nowMs();
            }
            co_return std::optional<QString>(ip);
        });
    const std::optional<QString> result = co_await pending;
    co_return std::optional<QString>(result);
}

QCoro::Task<std::optional<QString>> DeviceReport::lookupPublicIp() {
    HttpTransport::Options options;
    options.proxyPort = std::nullopt;
    options.connectTimeoutMs = publicIpTimeoutMs;
    options.receiveTimeoutMs = publicIpTimeoutMs;
    // One pool for the whole lookup, gone when it ends.
    HttpTransport transport(options);
    const QStringList urls = publicIpUrls;
    for (const QString& url : urls) {
        HttpTransport::Request request;
        request.url = url;
        request.followRedirects = false;
        const HttpTransport::Outcome outcome = co_await transport.send(request);
        if (!outcome.response) {
            log(QStringLiteral("publicIp %1 failed: %2")
                    .arg(url, outcome.error ? outcome.error->message : QStringLiteral("unknown error")));
            continue;
        }
        if (outcome.response->statusCode != 200)
            continue;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = QString(decoder(outcome.response->body)).trimmed();
        if (decoder.hasError()) {
            log(QStringLiteral("publicIp %1 failed: the reply is not UTF-8").arg(url));
            continue;
        }
        if (text.isEmpty() || text.size() > 64 || text.contains(QLatin1Char('\n')) ||
            text.contains(QLatin1Char('\r')))
            continue;
        // The address itself stays out of the log.
        log(QStringLiteral("publicIp via %1 → [REDACTED]").arg(url));
        co_return std::optional<QString>(text);
    }
    co_return std::nullopt;
}
