#include "net/RegionDetector.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "base/Clock.h"
#include "base/OwnerGuard.h"
#include "net/HttpTransport.h"
#include "net/UserAgentService.h"
#include "storage/PreferenceStore.h"

#include <BuildSettings.h>

#include <QElapsedTimer>
#include <QTimer>

namespace {
const QString kLog = QStringLiteral("[RegionDetector] ");
const QString kRegionKey = QStringLiteral("detected_user_region");
const QString kTimeKey = QStringLiteral("detected_user_region_time");
void log(const QString& line) {
    appLog(kLog + line);
}
QStringList settingList(const char* text) {
    return QString::fromUtf8(text).split(QLatin1Char(';'), Qt::SkipEmptyParts);
}
} // namespace

QString regionName(UserRegion region) {
    switch (region) {
    case UserRegion::china:
        return QStringLiteral("UserRegion.china");
    case UserRegion::overseas:
        return QStringLiteral("UserRegion.overseas");
    case UserRegion::unknown:
        break;
    }
    return QStringLiteral("UserRegion.unknown");
}

QString RegionProbeResult::toString() const {
    return QStringLiteral("_TestResult(success: %1, latencyMs: %2ms)")
        .arg(success ? QStringLiteral("true") : QStringLiteral("false"))
        .arg(latencyMs);
}

RegionDetector::RegionDetector(PreferenceStore* prefs, QObject* parent)
    : QObject(parent), domesticUrls(settingList(BuildSettings::regionDomesticUrls)),
      foreignUrls(settingList(BuildSettings::regionForeignUrls)), m_prefs(prefs) {}

void RegionDetector::setRegion(UserRegion region) {
    if (region == m_region)
        return;
    m_region = region;
    emit regionChanged(region);
}

void RegionDetector::init() {
    log(QStringLiteral("🌍 初始化地区检测服务..."));
    if (const auto cached = loadCache()) {
        setRegion(*cached);
        log(QStringLiteral("📦 从缓存加载: ") + regionName(*cached));
    }
    QTimer::singleShot(0, this, [this] {
        startDetached(kLog + QStringLiteral("❌ 检测失败: "), [this]() -> QCoro::Task<> {
            co_await runForOwner(this, kLog + QStringLiteral("❌ 检测失败: "),
                                 [this](OwnerGuard& guard) -> QCoro::Task<> { co_await guard(detect()); });
        });
    });
}

UserRegion RegionDetector::decide(const RegionProbeResult& d, const RegionProbeResult& f,
                                  UserRegion current) {
    if (d.success && !f.success)
        return UserRegion::china;
    if (!d.success && f.success)
        return UserRegion::overseas;
    if (d.success && f.success) {
        log(QStringLiteral("双边可达，中国: %1ms, 海外: %2ms").arg(d.latencyMs).arg(f.latencyMs));
        return f.latencyMs - d.latencyMs < -30 ? UserRegion::overseas : UserRegion::china;
    }
    const UserRegion kept = current == UserRegion::unknown ? UserRegion::china : current;
    log(QStringLiteral("⚠️ 双边都不可达，使用: ") + regionName(kept));
    return kept;
}

QCoro::Task<UserRegion> RegionDetector::detect() {
    if (m_detecting) {
        log(QStringLiteral("检测进行中，跳过"));
        co_return m_region;
    }
    if (m_region != UserRegion::unknown && !isCacheExpired()) {
        log(QStringLiteral("缓存未过期，使用缓存: ") + regionName(m_region));
        co_return m_region;
    }
    m_detecting = true;
    log(QStringLiteral("🔍 开始检测用户地区..."));
    const UserRegion before = m_region;
    OwnerGuard guard(this);
    try {
        // The two sides run together.
        QCoro::Task<RegionProbeResult> domesticTask = probeDomestic();
        QCoro::Task<RegionProbeResult> foreignTask = probeForeign();
        const RegionProbeResult d = co_await guard(std::move(domesticTask));
        const RegionProbeResult f = co_await guard(std::move(foreignTask));
        log(QStringLiteral("中国网站测试: ") + d.toString());
        log(QStringLiteral("海外网站测试: ") + f.toString());
        const UserRegion decision = decide(d, f, m_region);
        setRegion(decision);
        // Nothing answered (offline): the guess is not a measurement, so the next start probes again
        // instead of living with it for a day.
        if (d.success || f.success)
            saveCache(decision);
        log(QStringLiteral("✅ 地区检测完成: ") + regionName(decision));
        m_detecting = false;
        co_return decision;
    } catch (const OwnerGone&) {
        throw;
    } catch (const std::exception& e) {
        log(QStringLiteral("❌ 检测失败: ") + errorText(e));
    }
    m_detecting = false;
    co_return before;
}

QCoro::Task<RegionProbeResult> RegionDetector::probe(QString url) {
    QElapsedTimer stopwatch;
    stopwatch.start();
    const QString agent = UserAgentService::instance()->userAgent();
    log(QStringLiteral("请求头: User-Agent=") + agent);
    HttpTransport::Options options;
    options.connectTimeoutMs = probeTimeoutMs;
    options.receiveTimeoutMs = probeTimeoutMs;
    // The limit is the probe's: a host that trickles its reply would otherwise hold it far longer.
    options.totalTimeoutMs = probeTimeoutMs;
    HttpTransport transport(options);
    HttpTransport::Request request;
    request.url = url;
    request.followRedirects = false;
    request.headers.set(QStringLiteral("User-Agent"), agent);
    const HttpTransport::Outcome outcome = co_await transport.send(request);
    const int elapsed = int(stopwatch.elapsed());
    if (!outcome.response) {
        log(QStringLiteral("测试 %1 失败: %2")
                .arg(url, outcome.error ? outcome.error->message : QStringLiteral("unknown error")));
        co_return RegionProbeResult{};
    }
    const int status = outcome.response->statusCode;
    const bool ok = status >= 200 && status <= 399;
    log(QStringLiteral("测试 %1: %2 %3ms")
            .arg(url, ok ? QStringLiteral("✓") : QStringLiteral("✗"))
            .arg(elapsed));
    co_return RegionProbeResult{ok, elapsed};
}

QCoro::Task<RegionProbeResult> RegionDetector::firstSuccess(QStringList urls) {
    for (const QString& url : urls) {
        const RegionProbeResult r = co_await probe(url);
        if (r.success)
            co_return r;
    }
    co_return RegionProbeResult{};
}

QCoro::Task<RegionProbeResult> RegionDetector::probeDomestic() {
    return firstSuccess(domesticUrls);
}

QCoro::Task<RegionProbeResult> RegionDetector::probeForeign() {
    return firstSuccess(foreignUrls);
}

std::optional<UserRegion> RegionDetector::loadCache() const {
    if (!m_prefs)
        return std::nullopt;
    try {
        const std::optional<QString> stored = m_prefs->getString(kRegionKey);
        if (stored == QStringLiteral("china"))
            return UserRegion::china;
        if (stored == QStringLiteral("overseas"))
            return UserRegion::overseas;
    } catch (const std::exception& e) {
        log(QStringLiteral("加载缓存失败: ") + errorText(e));
    }
    return std::nullopt;
}

bool RegionDetector::isCacheExpired() const {
    if (!m_prefs)
        return true;
    try {
        const std::optional<qint64> at = m_prefs->getInt(kTimeKey);
        return !at || Clock::instance()->nowMs() - *at > kCacheLifetimeMs;
    } catch (const std::exception&) {
        return true;
    }
}

void RegionDetector::saveCache(UserRegion region) {
    if (region == UserRegion::unknown || !m_prefs)
        return;
    try {
        m_prefs->setString(kRegionKey, region == UserRegion::china ? QStringLiteral("china")
                                                                   : QStringLiteral("overseas"));
        m_prefs->setInt(kTimeKey, Clock::instance()->nowMs());
    } catch (const std::exception& e) {
        log(QStringLiteral("保存缓存失败: ") + errorText(e));
    }
}
