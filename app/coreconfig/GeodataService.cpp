/*
 * Keeps the GeoIP and GeoSite files in the core's home folder present and recent. init() fills
 * gaps from the bundled assets, then starts a one-shot and a repeating timer, whose runs go
 * through runScheduled() to checkAndUpdate(), or straight to updateAll() when start-up found a
 * problem. Downloads try the mirrors in turn, write a temporary file beside the target, check it
 * and rename it over the target, so a rejected download leaves the old file in place. Two stored
 * times, last check and last update, decide when a periodic run downloads, and m_updating keeps
 * updateAll() and downloadMmdb() from overlapping.
 */
#include "coreconfig/GeodataService.h"

#include "base/AppLog.h"
#include "base/AppPaths.h"
#include "base/Async.h"
#include "base/Clock.h"
#include "coreconfig/ProxyConfigManager.h"
#include "net/AppHttpClient.h"
#include "net/UserAgentService.h"
#include "storage/PreferenceStore.h"

#include <BuildSettings.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>

#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace {

// The start of the MaxMind DB metadata section.
const QByteArray kMmdbMarker = QByteArray("\xAB\xCD\xEF", 3) + QByteArray("MaxMind.com");

QStringList settingList(const char* value) {
    return QString::fromUtf8(value).split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

QString log(const QString& text) {
    return QStringLiteral("[GeodataService] ") + text;
}

QString megabytes(qint64 bytes) {
    // Counts in units of 1024 * 1024 bytes: 1572864 gives "1.50".
    return QString::number(double(bytes) / 1048576.0, 'f', 2);
}

QString localDateTime(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

void removeIfExists(const QString& path) {
    if (QFileInfo::exists(path))
        QFile::remove(path);
}

// Clears the updating flag on every way out of a download run.
struct UpdatingGuard {
    bool& flag;
    explicit UpdatingGuard(bool& f) : flag(f) { flag = true; }
    ~UpdatingGuard() { flag = false; }
};
} // namespace

GeodataService::Settings GeodataService::Settings::defaults() {
    Settings s;
    // Each base address yields one URL per file, so it must come without a trailing slash. The
    // order of the setting is the order orderMirrors() starts from.
    for (const QString& base : settingList(BuildSettings::geodataMirrors)) {
        s.geoIpMirrors.append(base + QStringLiteral("/geoip.metadb"));
        s.geoSiteMirrors.append(base + QStringLiteral("/geosite.dat"));
    }
    s.chinaHosts = settingList(BuildSettings::geodataChinaHosts);
    s.globalHosts = settingList(BuildSettings::geodataGlobalHosts);
    return s;
}

// The region check starts out answering false, which makes orderMirrors() prefer globalHosts. The
// default asset loader throws when the file cannot be opened; copyFromAssets() relies on that
// instead of testing for empty data.
GeodataService::GeodataService(PreferenceStore& prefs, const Clock& clock, AppHttpClient& http,
                               QObject* parent)
    : QObject(parent), m_prefs(prefs), m_clock(clock), m_http(http), m_settings(Settings::defaults()),
      m_isChina([] { return false; }), m_loadAsset([](const QString& name) {
          QFile file(AppPaths::assetPath(QStringLiteral("assets/geodata/") + name));
          if (!file.open(QIODevice::ReadOnly))
              throw std::runtime_error(("asset assets/geodata/" + name + " missing").toStdString());
          return file.readAll();
      }) {}

GeodataService::~GeodataService() = default;

QString GeodataService::homeDir() {
    const QString home = ProxyConfigManager::coreHomeDir();
    // Creates the folder on demand; for a folder that already exists this does nothing.
    QDir().mkpath(home);
    return home;
}

bool GeodataService::hasScheduledStart() const {
    // The timer is single-shot, so this holds only from startBackgroundUpdate() until the first
    // run fires, and is false before init().
    return m_startTimer && m_startTimer->isActive();
}

bool GeodataService::hasPeriodicTimer() const {
    return m_periodicTimer && m_periodicTimer->isActive();
}

// ---- start-up ------------------------------------------------------------------------------

QCoro::Task<> GeodataService::init() {
    // A second call would otherwise replace both timers and start the delay again. Nothing in this
    // coroutine awaits, so two calls on one thread cannot interleave before the flag is set.
    if (m_initialized)
        co_return;
    bool invalid = false;
    try {
        appLog(log(QStringLiteral("🌍 初始化 Geodata 服务...")));
        const QString home = homeDir();
        const QString mmdb = home + QLatin1Char('/') + kGeoIpFile;
        if (QFileInfo::exists(mmdb)) {
            appLog(log(QStringLiteral("MMDB 已存在，验证完整性...")));
            if (isValidMmdb(mmdb)) {
                appLog(log(QStringLiteral("✅ MMDB 验证通过")));
            } else {
                appLog(log(QStringLiteral("⚠️ MMDB 无效，尝试从 assets 恢复...")));
                QFile corrupt(mmdb);
                // A failed removal is only logged, because the copy that follows replaces an
                // existing file anyway.
                if (!corrupt.remove())
                    appLog(log(
                        QStringLiteral("Failed to delete corrupt MMDB file: %1").arg(corrupt.errorString())));
                copyFromAssets(kGeoIpFile, mmdb);
                // Reached only if the copy was written, as copyFromAssets() throws otherwise; what
                // is tested here is the content of the bundled file.
                if (isValidMmdb(mmdb)) {
                    appLog(log(QStringLiteral("✅ MMDB 从 assets 恢复成功")));
                } else {
                    appLog(log(QStringLiteral("⚠️ assets 恢复后仍无效，将通过网络更新")));
                    invalid = true;
                }
            }
        } else {
            appLog(log(QStringLiteral("MMDB 不存在，从 assets 复制...")));
            copyFromAssets(kGeoIpFile, mmdb);
            if (isValidMmdb(mmdb)) {
                appLog(log(QStringLiteral("✅ MMDB 复制并验证成功")));
            } else {
                appLog(log(QStringLiteral("⚠️ 复制后 MMDB 验证失败，将通过网络更新")));
                invalid = true;
            }
        }
        const QString geosite = home + QLatin1Char('/') + kGeoSiteFile;
        // GeoSite is tested for existence alone; the marker check applies to the MMDB format only.
        if (QFileInfo::exists(geosite)) {
            appLog(log(QStringLiteral("GeoSite 已存在")));
        } else {
            appLog(log(QStringLiteral("GeoSite 不存在，从 assets 复制...")));
            copyFromAssets(kGeoSiteFile, geosite);
            appLog(log(QStringLiteral("✅ GeoSite 复制成功")));
        }
        m_initialized = true;
    } catch (const std::exception& e) {
        appLog(log(QStringLiteral("初始化失败: %1").arg(errorText(e))));
        // A failed start still counts as initialized, so the timers below are started once.
        // Whichever step threw, invalid makes the first run call updateAll(), which fetches both
        // files without asking needsUpdate().
        m_initialized = true;
        invalid = true;
    }
    startBackgroundUpdate(invalid);
}

void GeodataService::copyFromAssets(const QString& name, const QString& file) {
    try {
        const QByteArray bytes = m_loadAsset(name);
        QDir().mkpath(QFileInfo(file).path());
        QSaveFile out(file);
        // QSaveFile writes to a temporary file and puts it in place in commit(), so a short write
        // or a full disk leaves no half-written file under the final name. The tests must run in
        // this order, and the first failure skips the rest.
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
            throw std::runtime_error(out.errorString().toStdString());
    } catch (const std::exception& e) {
        appLog(log(QStringLiteral("Copy %1 failed: %2").arg(name, errorText(e))));
        // Passed on so that init() stops and marks the files for a network update.
        throw;
    }
}

void GeodataService::startBackgroundUpdate(bool invalid) {
    m_startTimer = std::make_unique<QTimer>();
    m_startTimer->setSingleShot(true);
    // The flag is captured by value because the timer fires long after this call has returned.
    connect(m_startTimer.get(), &QTimer::timeout, this, [this, invalid]() { runScheduled(invalid); });
    m_startTimer->start(m_settings.initialDelayMs);

    m_periodicTimer = std::make_unique<QTimer>();
    // The repeating timer first fires after a whole period, hence the separate one-shot run. It
    // passes false: the start-up finding is acted on once, and later runs go by the stored times.
    connect(m_periodicTimer.get(), &QTimer::timeout, this, [this]() { runScheduled(false); });
    m_periodicTimer->start(m_settings.periodMs);
    appLog(log(QStringLiteral("✅ 后台自动更新已启用")));
}

void GeodataService::runScheduled(bool invalid) {
    // The detached coroutine can still be running when the service is destroyed. The QPointer
    // becomes null then, so it is tested before the work and again after the await, ahead of the
    // signal.
    QPointer<GeodataService> self(this);
    startDetached(log(QStringLiteral("❌ 后台更新检查失败: ")), [self, invalid]() -> QCoro::Task<> {
        if (!self)
            co_return;
        if (invalid) {
            appLog(log(QStringLiteral("🔄 检测到无效文件，立即触发静默更新")));
            co_await self->updateAll();
        } else {
            co_await self->checkAndUpdate();
        }
        // Emitted after a successful, a failed and a skipped update alike, so it reports the end
        // of a run and not its result.
        if (self)
            emit self->backgroundRunFinished();
    });
}

// ---- checks --------------------------------------------------------------------------------

QCoro::Task<> GeodataService::checkAndUpdate() {
    try {
        appLog(log(QStringLiteral("🔍 检查 Geodata 更新...")));
        if (!needsUpdate()) {
            appLog(log(QStringLiteral("✓ Geodata 无需更新")));
            co_return;
        }
        appLog(log(QStringLiteral("📥 开始后台静默更新 Geodata...")));
        const bool updated = co_await updateAll();
        if (updated) {
            appLog(log(QStringLiteral("✅ Geodata 后台更新成功")));
        } else {
            appLog(log(QStringLiteral("⚠️ Geodata 后台更新失败，12 小时后重试")));
            // needsUpdate() has already stored the time of this check. Removing it lets the next
            // timer run try again instead of being turned away by the check interval. A false
            // result because another download was in progress ends here too.
            clearCheckTime();
        }
    } catch (const std::exception& e) {
        appLog(log(QStringLiteral("❌ 后台更新检查失败: %1").arg(errorText(e))));
        clearCheckTime();
    }
}

// Not a plain query: it stores the time of the check before it gives a verdict, so a second call
// right after the first returns false. An exception also counts as no update needed.
bool GeodataService::needsUpdate() {
    try {
        PreferenceStore* prefs = &m_prefs;
        const qint64 now = m_clock.nowMs();
        if (const auto lastCheck = prefs->getInt(kLastCheckKey);
            lastCheck && now - *lastCheck < kCheckIntervalMs) {
            appLog(log(QStringLiteral("距离上次检查不足 1 天，跳过")));
            return false;
        }
        prefs->setInt(kLastCheckKey, now);
        const auto lastUpdate = prefs->getInt(kLastUpdateKey);
        if (!lastUpdate) {
            appLog(log(QStringLiteral("从未下载过 Geodata，需要更新")));
            return true;
        }
        // Strict as well: an update exactly kStaleAfterMs old still counts as fresh.
        if (now - *lastUpdate > kStaleAfterMs) {
            appLog(log(QStringLiteral("上次更新: %1，已超过 7 天").arg(localDateTime(*lastUpdate))));
            return true;
        }
        return false;
    } catch (const std::exception& e) {
        appLog(log(QStringLiteral("检查更新状态失败: %1").arg(errorText(e))));
        return false;
    }
}

void GeodataService::clearCheckTime() {
    // Errors stop here because checkAndUpdate() also calls this from its catch block, where a
    // second exception would escape.
    try {
        m_prefs.remove(kLastCheckKey);
    } catch (const std::exception& e) {
        appLog(log(QStringLiteral("清除检查时间失败: %1").arg(errorText(e))));
    }
}

QStringList GeodataService::orderMirrors(const QStringList& urls) const {
    const bool china = m_isChina && m_isChina();
    const QStringList& preferred = china ? m_settings.chinaHosts : m_settings.globalHosts;
    appLog(log(china ? QStringLiteral("🇨🇳 中国地区，优先使用 jsDelivr 镜像")
                     : QStringLiteral("🌍 海外地区，优先使用 GitHub 直链")));
    QStringList out;
    for (const QString& url : urls) {
        // Matches the host text anywhere in the URL. Preferred URLs are prepended one by one, so
        // they end up in reverse order while the others keep theirs: with P1 and P2 preferred, a,
        // P1, b, P2 becomes P2, P1, a, b. No URL is dropped, so the other mirrors remain as a last
        // resort.
        const bool first = std::any_of(preferred.begin(), preferred.end(),
                                       [&](const QString& host) { return url.contains(host); });
        if (first)
            out.prepend(url);
        else
            out.append(url);
    }
    return out;
}

// Answers false for a missing, too small, unreadable or unmarked file, and never throws a
// std::exception, so callers can treat every such case as a file to replace.
bool GeodataService::isValidMmdb(const QString& path) {
    try {
        QFile file(path);
        if (!file.exists() || file.size() < kMinGeoIpBytes)
            return false;
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        // The metadata section sits in the last 128 KiB; the marker must end before the last byte.
        const qint64 tail = std::min(kMmdbTailBytes, file.size());
        // With a tail of 128 KiB, a file of 5,000,000 bytes is read from offset 4,868,928; a file
        // shorter than the tail is read from its start.
        if (!file.seek(file.size() - tail))
            throw std::runtime_error(file.errorString().toStdString());
        const QByteArray bytes = file.read(tail);
        if (bytes.chopped(1).lastIndexOf(kMmdbMarker) >= 0)
            return true;
        appLog(log(QStringLiteral("MMDB 文件缺少有效标记")));
        return false;
    } catch (const std::exception& e) {
        appLog(log(QStringLiteral("MMDB 验证异常: %1").arg(errorText(e))));
        return false;
    }
}

// ---- downloads -----------------------------------------------------------------------------

QCoro::Task<GeodataService::Download>
GeodataService::fetchToFile(QString url, QString path,
                            std::function<void(qint64 received, qint64 total)> onProgress) {
    HttpGetOptions options;
    options.receiveTimeoutMs = m_settings.responseTimeoutMs;
    options.onProgress = std::move(onProgress);
    // The client fails a cut-off body, so what is written here is the whole file.
    const HttpResponse response = co_await m_http.get(url, options);
    // The size is that of the body received, even when the status leads to nothing being written.
    // Callers have to test the status, since only a failed request or write throws.
    Download result{response.statusCode, response.body.size()};
    if (result.status != 200)
        co_return result; // another status: the body is dropped
    QFile file(path);
    // Truncate drops whatever an earlier attempt left in the same temporary file. flush() hands
    // Qt's buffer to the system and fsync then asks for it to reach the disk, before the caller
    // renames the file over the target.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(response.body) != response.body.size() || !file.flush())
        throw std::runtime_error(file.errorString().toStdString());
    ::fsync(file.handle());
    file.close();
    co_return result;
}

QCoro::Task<bool> GeodataService::downloadToFile(QString url, QString file) {
    try {
        // Lives in this coroutine's frame, which stays alive while the download is awaited, so the
        // callback may hold a reference to it.
        qint64 before = 0;
        const Download d = co_await fetchToFile(url, file, [&before](qint64 received, qint64 total) {
            const qint64 chunk = received - before;
            before = received;
            // Logs only when a multiple of kMinGeoIpBytes was passed since the last call. With a
            // step of 100, going from 90 to 110 gives 10 < 20 and logs; going on to 130 gives 30 <
            // 20, which is false. A total of zero or less means the length is unknown and no
            // percentage can be given.
            if (total > 0 && received % kMinGeoIpBytes < chunk) {
                const int percent = int(std::clamp<qint64>(received * 100 / total, 0, 100));
                appLog(log(QStringLiteral("下载进度: %1%").arg(percent)));
            }
        });
        co_return d.status == 200;
    } catch (const std::exception& e) {
        // Turned into false, so that updateFile() handles an exception and a status other than 200
        // alike, by moving on to the next mirror.
        appLog(log(QStringLiteral("下载异常: %1").arg(errorText(e))));
        co_return false;
    }
}

void GeodataService::replaceFile(const QString& from, const QString& to) {
    std::error_code ec;
    // Unlike QFile::rename(), this replaces an existing target. Both paths lie in the same folder,
    // so on POSIX systems the swap is atomic and a reader finds either the old file or the new
    // one.
    std::filesystem::rename(from.toStdString(), to.toStdString(), ec);
    if (ec)
        throw std::runtime_error(ec.message());
}

// The parameters are taken by value because the coroutine frame must own them across the awaits.
// The first mirror whose file passes the checks ends the loop; with an empty mirror list the
// result is false.
QCoro::Task<bool> GeodataService::updateFile(QString name, QStringList mirrors, qint64 minBytes, bool mmdb,
                                             QString label) {
    try {
        appLog(log(QStringLiteral("📥 开始下载 %1...").arg(label)));
        const QString target = homeDir() + QLatin1Char('/') + name;
        const QString temporary = target + QStringLiteral(".tmp");
        for (const QString& url : orderMirrors(mirrors)) {
            try {
                appLog(log(QStringLiteral("🔗 尝试: %1").arg(url)));
                const bool downloaded = co_await downloadToFile(url, temporary);
                if (!downloaded)
                    continue;
                // From here on the checks look at the temporary file only; the target is not
                // touched before replaceFile().
                const qint64 size = QFileInfo(temporary).size();
                if (size < minBytes) {
                    appLog(log(QStringLiteral("⚠️ 文件太小 (%1B)，跳过").arg(size)));
                    removeIfExists(temporary);
                    continue;
                }
                if (mmdb && !isValidMmdb(temporary)) {
                    appLog(log(QStringLiteral("⚠️ 下载的 MMDB 文件无效，保留旧文件")));
                    removeIfExists(temporary);
                    continue;
                }
                // Has its own handler so that a failed rename is logged apart from a failed
                // download; both go on to the next mirror.
                try {
                    replaceFile(temporary, target);
                } catch (const std::exception& e) {
                    appLog(log(QStringLiteral("❌ 文件替换失败: %1").arg(errorText(e))));
                    removeIfExists(temporary);
                    continue;
                }
                appLog(log(QStringLiteral("✅ %1 更新成功 (%2 MB)").arg(label, megabytes(size))));
                co_return true;
            } catch (const std::exception& e) {
                appLog(log(QStringLiteral("❌ 下载失败: %1").arg(errorText(e))));
                removeIfExists(temporary);
            }
        }
        appLog(log(QStringLiteral("❌ 所有镜像都失败")));
        co_return false;
    } catch (const std::exception& e) {
        appLog(log(QStringLiteral("❌ 更新 %1 失败: %2").arg(label, errorText(e))));
        co_return false;
    }
}

QCoro::Task<bool> GeodataService::updateGeoIp() {
    // Returns the task of updateFile() directly, so the caller awaits that one. The true asks for
    // the marker check, which GeoSite below does without.
    return updateFile(kGeoIpFile, m_settings.geoIpMirrors, kMinGeoIpBytes, true, QStringLiteral("GeoIP"));
}

QCoro::Task<bool> GeodataService::updateGeoSite() {
    return updateFile(kGeoSiteFile, m_settings.geoSiteMirrors, kMinGeoSiteBytes, false,
                      QStringLiteral("GeoSite"));
}

QCoro::Task<bool> GeodataService::updateAll() {
    // Tested and set with no await in between, so two calls on one thread cannot both pass.
    // Overlapping runs would write to the same temporary files.
    if (m_updating) {
        appLog(log(QStringLiteral("已在更新中，跳过")));
        co_return false;
    }
    // Lives in the coroutine frame, so the flag stays set across the awaits and is cleared on
    // return or exception.
    UpdatingGuard guard(m_updating);
    const bool geoIp = co_await updateGeoIp();
    const bool geoSite = co_await updateGeoSite();
    // GeoSite is tried even if GeoIP failed, but the time moves only when both succeeded. If just
    // GeoIP did, its new file stays in use and the old time stands, so a later run fetches both
    // again.
    if (geoIp && geoSite)
        m_prefs.setInt(kLastUpdateKey, m_clock.nowMs());
    co_return geoIp&& geoSite;
}

QCoro::Task<bool> GeodataService::downloadMmdb(std::function<void(double)> progress) {
    if (m_updating) {
        appLog(log(QStringLiteral("已在更新中，跳过")));
        co_return false;
    }
    UpdatingGuard guard(m_updating);
    appLog(log(QStringLiteral("开始从网络下载 MMDB...")));
    const QString target = homeDir() + QLatin1Char('/') + kGeoIpFile;
    const QString temporary = target + QStringLiteral(".tmp");
    for (const QString& url : orderMirrors(m_settings.geoIpMirrors)) {
        appLog(log(QStringLiteral("🔗 尝试: %1").arg(url)));
        try {
            const Download d = co_await fetchToFile(url, temporary, [&](qint64 received, qint64 total) {
                // Reports a fraction of the current download, so the value starts over when the
                // next mirror is tried. Without a known total there is no report.
                if (total > 0 && progress)
                    progress(double(received) / double(total));
            });
            if (d.status != 200) {
                appLog(log(QStringLiteral("HTTP %1").arg(d.status)));
                // No cleanup is needed, as fetchToFile() writes nothing for another status.
                continue;
            }
            const qint64 size = QFileInfo(temporary).size();
            if (size < kMinGeoIpBytes) {
                removeIfExists(temporary);
                appLog(log(QStringLiteral("文件太小，跳过")));
                continue;
            }
            if (!isValidMmdb(temporary)) {
                removeIfExists(temporary);
                appLog(log(QStringLiteral("MMDB 文件无效，保留旧文件")));
                continue;
            }
            // Throws if the rename fails, which skips the stored time below and moves on to the
            // next mirror.
            replaceFile(temporary, target);
            m_prefs.setInt(kLastUpdateKey, m_clock.nowMs());
            appLog(log(QStringLiteral("✅ MMDB 更新成功 (%1 MB)").arg(megabytes(size))));
            co_return true;
        } catch (const std::exception& e) {
            appLog(log(QStringLiteral("❌ 下载失败: %1").arg(errorText(e))));
            removeIfExists(temporary);
        }
    }
    appLog(log(QStringLiteral("❌ 所有镜像都失败")));
    co_return false;
}

// ---- state for the About screen ------------------------------------------------------------

QString GeodataService::formatIsoDay(const QDate& date) {
    // Pads month and day to two digits: 7 March 2024 becomes "2024-03-07".
    return QStringLiteral("%1-%2-%3")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

Json GeodataService::fileDetails(const QString& path) {
    const QFileInfo info(path);
    Json out = Json::object();
    // A missing file gets the same five keys as an existing one, with placeholder values, so a
    // reader can use them without testing for each.
    if (!info.exists()) {
        out["exists"] = false;
        out["size"] = 0;
        out["sizeDisplay"] = "-";
        out["modified"] = nullptr;
        out["modifiedDisplay"] = "-";
        return out;
    }
    const QDateTime modified = info.lastModified();
    out["exists"] = true;
    out["size"] = info.size();
    out["sizeDisplay"] = (megabytes(info.size()) + QStringLiteral(" MB")).toStdString();
    out["modified"] = modified.toString(Qt::ISODateWithMs).toStdString();
    out["modifiedDisplay"] = formatIsoDay(modified.date()).toStdString();
    return out;
}

QCoro::Task<Json> GeodataService::fileInfo() {
    try {
        const QString home = homeDir();
        Json out = Json::object();
        out["mmdb"] = fileDetails(home + QLatin1Char('/') + kGeoIpFile);
        out["geosite"] = fileDetails(home + QLatin1Char('/') + kGeoSiteFile);
        // Both lastUpdate keys are absent as long as no update time has been stored.
        if (const auto last = m_prefs.getInt(kLastUpdateKey)) {
            const QDateTime when = QDateTime::fromMSecsSinceEpoch(*last);
            out["lastUpdate"] = when.toString(Qt::ISODateWithMs).toStdString();
            out["lastUpdateDisplay"] = formatIsoDay(when.date()).toStdString();
        }
        co_return out;
    } catch (const std::exception& e) {
        appLog(log(QStringLiteral("获取文件信息失败: %1").arg(errorText(e))));
        // This reply carries only the exists flags, so size and date keys cannot be relied on
        // after a failure.
        co_return Json{{"mmdb", {{"exists", false}}}, {"geosite", {{"exists", false}}}};
    }
}
