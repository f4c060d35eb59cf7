#include "GeodataService.h"

#include "ProxyConfigManager.h"
#include "core/ErrorText.h"
#include "net/NetworkEnvironment.h"
#include "shell/AppLog.h"
#include "shell/AppPaths.h"
#include "shell/Async.h"
#include "shell/Clock.h"
#include "shell/PreferenceStore.h"

#include <BuildSettings.h>

#include <QCoroIODevice>
#include <QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cstdio>

namespace {
const QString kGeoIp = QStringLiteral("geoip.metadb");
const QString kGeoSite = QStringLiteral("GeoSite.dat");
// The metadata start marker of the MaxMind DB format.
const QByteArray kMmdbMarker = QByteArray("\xAB\xCD\xEF", 3) + QByteArray("MaxMind.com");

QString mib(qint64 bytes) {
    return QString::number(double(bytes) / 1048576.0, 'f', 2);
}

// Atomic on POSIX: readers see the old file or the new one, never none.
bool replaceFile(const QString& from, const QString& to, QString* error) {
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}
} // namespace

GeodataService::GeodataService(QString homeDir, QObject* parent)
    : QObject(parent), m_home(std::move(homeDir)) {
    m_mirrorBases =
        QString::fromUtf8(BuildSettings::geodataMirrors).split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

GeodataService* GeodataService::instance() {
    static GeodataService* service = new GeodataService();
    return service;
}

QString GeodataService::homeDir() const {
    const QString home = m_home.isEmpty() ? ProxyConfigManager::coreHomeDir() : m_home;
    QDir().mkpath(home);
    return home;
}

QStringList GeodataService::geoIpMirrors() const {
    QStringList out;
    for (const auto& base : m_mirrorBases)
        out << base + QStringLiteral("/geoip.metadb");
    return out;
}

QStringList GeodataService::geoSiteMirrors() const {
    QStringList out;
    for (const auto& base : m_mirrorBases)
        out << base + QStringLiteral("/geosite.dat");
    return out;
}

QCoro::Task<> GeodataService::init() {
    if (m_initialized)
        co_return;
    bool invalid = false;
    std::exception_ptr failure;
    try {
        appLog(QStringLiteral("[GeodataService] 🌍 初始化 Geodata 服务..."));
        const QString home = homeDir();
        const QString mmdb = home + QLatin1Char('/') + kGeoIp;
        if (QFile::exists(mmdb)) {
            appLog(QStringLiteral("[GeodataService] MMDB 已存在，验证完整性..."));
            if (isValidMmdb(mmdb)) {
                appLog(QStringLiteral("[GeodataService] ✅ MMDB 验证通过"));
            } else {
                appLog(QStringLiteral("[GeodataService] ⚠️ MMDB 无效，尝试从 assets 恢复..."));
                QFile corrupt(mmdb);
                if (!corrupt.remove())
                    appLog(QStringLiteral("[GeodataService] Failed to delete corrupt MMDB file: ") +
                           corrupt.errorString());
                copyFromAssets(kGeoIp, mmdb);
                if (isValidMmdb(mmdb)) {
                    appLog(QStringLiteral("[GeodataService] ✅ MMDB 从 assets 恢复成功"));
                } else {
                    appLog(QStringLiteral(
                        "[GeodataService] ⚠️ assets 恢复后仍无效，将通过网络更新"));
                    invalid = true;
                }
            }
        } else {
            appLog(QStringLiteral("[GeodataService] MMDB 不存在，从 assets 复制..."));
            copyFromAssets(kGeoIp, mmdb);
            if (isValidMmdb(mmdb)) {
                appLog(QStringLiteral("[GeodataService] ✅ MMDB 复制并验证成功"));
            } else {
                appLog(QStringLiteral(
                    "[GeodataService] ⚠️ 复制后 MMDB 验证失败，将通过网络更新"));
                invalid = true;
            }
        }
        const QString site = home + QLatin1Char('/') + kGeoSite;
        if (QFile::exists(site)) {
            appLog(QStringLiteral("[GeodataService] GeoSite 已存在"));
        } else {
            appLog(QStringLiteral("[GeodataService] GeoSite 不存在，从 assets 复制..."));
            copyFromAssets(kGeoSite, site);
            appLog(QStringLiteral("[GeodataService] ✅ GeoSite 复制成功"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        appLog(QStringLiteral("[GeodataService] 初始化失败: ") + errorText(failure));
        invalid = true;
    }
    m_initialized = true;
    startBackgroundUpdate(invalid);
}

void GeodataService::startBackgroundUpdate(bool invalid) {
    auto alive = m_alive;
    QTimer::singleShot(kStartDelayMs, this, [this, alive, invalid]() {
        if (!*alive)
            return;
        if (invalid) {
            appLog(QStringLiteral("[GeodataService] 🔄 检测到无效文件，立即触发静默更新"));
            startDetached(QStringLiteral("[GeodataService] ❌ 后台更新失败: "),
                          [this]() -> QCoro::Task<> { co_await updateAll(); });
        } else {
            startDetached(QStringLiteral("[GeodataService] ❌ 后台更新检查失败: "),
                          [this] { return checkAndUpdate(); });
        }
    });
    m_periodic = std::make_unique<QTimer>();
    m_periodic->setInterval(kPeriodMs);
    connect(m_periodic.get(), &QTimer::timeout, this, [this]() {
        startDetached(QStringLiteral("[GeodataService] ❌ 后台更新检查失败: "),
                      [this] { return checkAndUpdate(); });
    });
    m_periodic->start();
    appLog(QStringLiteral("[GeodataService] ✅ 后台自动更新已启用"));
}

QCoro::Task<> GeodataService::checkAndUpdate() {
    std::exception_ptr failure;
    try {
        appLog(QStringLiteral("[GeodataService] 🔍 检查 Geodata 更新..."));
        if (!needsUpdate()) {
            appLog(QStringLiteral("[GeodataService] ✓ Geodata 无需更新"));
            co_return;
        }
        appLog(QStringLiteral("[GeodataService] 📥 开始后台静默更新 Geodata..."));
        if (co_await updateAll()) {
            appLog(QStringLiteral("[GeodataService] ✅ Geodata 后台更新成功"));
        } else {
            appLog(QStringLiteral("[GeodataService] ⚠️ Geodata 后台更新失败，12 小时后重试"));
            clearCheckTime();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        appLog(QStringLiteral("[GeodataService] ❌ 后台更新检查失败: ") + errorText(failure));
        clearCheckTime();
    }
}

bool GeodataService::needsUpdate() {
    PreferenceStore* prefs = PreferenceStore::instance();
    const qint64 now = Clock::instance()->nowMs();
    const auto lastCheck = prefs->getInt(kLastCheckKey);
    if (lastCheck && now - *lastCheck < kCheckIntervalMs) {
        appLog(QStringLiteral("[GeodataService] 距离上次检查不足 1 天，跳过"));
        return false;
    }
    prefs->setInt(kLastCheckKey, now);
    const auto lastUpdate = prefs->getInt(kLastUpdateKey);
    if (!lastUpdate) {
        appLog(QStringLiteral("[GeodataService] 从未下载过 Geodata，需要更新"));
        return true;
    }
    if (now - *lastUpdate > kStaleAfterMs) {
        appLog(QStringLiteral("[GeodataService] 上次更新: %1，已超过 7 天")
                   .arg(QDateTime::fromMSecsSinceEpoch(*lastUpdate)
                            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))));
        return true;
    }
    return false;
}

void GeodataService::clearCheckTime() {
    PreferenceStore::instance()->remove(kLastCheckKey);
}

QCoro::Task<bool> GeodataService::updateAll() {
    if (m_updating) {
        appLog(QStringLiteral("[GeodataService] 已在更新中，跳过"));
        co_return false;
    }
    m_updating = true;
    bool ok = false;
    std::exception_ptr failure;
    try {
        const bool geoIp = co_await updateGeoIp();
        const bool geoSite = co_await updateGeoSite();
        ok = geoIp && geoSite;
        if (ok)
            PreferenceStore::instance()->setInt(kLastUpdateKey, Clock::instance()->nowMs());
    } catch (...) {
        failure = std::current_exception();
    }
    m_updating = false;
    if (failure)
        std::rethrow_exception(failure);
    co_return ok;
}

QStringList GeodataService::orderMirrors(const QStringList& urls) const {
    const bool china = m_isChina && m_isChina();
    QStringList ordered;
    for (const auto& url : urls) {
        const bool preferred = china ? (url.contains(QStringLiteral("cdn.jsdelivr.net")) ||
                                        url.contains(QStringLiteral("fastly.jsdelivr.net")))
                                     : url.contains(QStringLiteral("github.com"));
        if (preferred)
            ordered.prepend(url);
        else
            ordered.append(url);
    }
    appLog(china ? QStringLiteral("[GeodataService] 🇨🇳 中国地区，优先使用 jsDelivr 镜像")
                 : QStringLiteral("[GeodataService] 🌍 海外地区，优先使用 GitHub 直链"));
    return ordered;
}

QCoro::Task<bool> GeodataService::updateGeoIp() {
    co_return co_await updateOne(kGeoIp, geoIpMirrors(), kMinGeoIpBytes, true, QStringLiteral("GeoIP"));
}

QCoro::Task<bool> GeodataService::updateGeoSite() {
    co_return co_await updateOne(kGeoSite, geoSiteMirrors(), kMinGeoSiteBytes, false,
                                 QStringLiteral("GeoSite"));
}

QCoro::Task<bool> GeodataService::updateOne(const QString& fileName, const QStringList& mirrors,
                                            qint64 minBytes, bool checkMmdb, const QString& label) {
    std::exception_ptr failure;
    try {
        appLog(QStringLiteral("[GeodataService] 📥 开始下载 %1...").arg(label));
        const QString target = homeDir() + QLatin1Char('/') + fileName;
        const QString temporary = target + QStringLiteral(".tmp");
        for (const auto& url : orderMirrors(mirrors)) {
            appLog(QStringLiteral("[GeodataService] 🔗 尝试: ") + url);
            if (!co_await downloadToFile(url, temporary))
                continue;
            const qint64 size = QFileInfo(temporary).size();
            if (size < minBytes) {
                appLog(QStringLiteral("[GeodataService] ⚠️ 文件太小 (%1B)，跳过").arg(size));
                QFile::remove(temporary);
                continue;
            }
            if (checkMmdb && !isValidMmdb(temporary)) {
                appLog(
                    QStringLiteral("[GeodataService] ⚠️ 下载的 MMDB 文件无效，保留旧文件"));
                QFile::remove(temporary);
                continue;
            }
            QString error;
            if (!replaceFile(temporary, target, &error)) {
                appLog(QStringLiteral("[GeodataService] ❌ 文件替换失败: ") + error);
                QFile::remove(temporary);
                continue;
            }
            appLog(QStringLiteral("[GeodataService] ✅ %1 更新成功 (%2 MB)").arg(label, mib(size)));
            co_return true;
        }
        appLog(QStringLiteral("[GeodataService] ❌ 所有镜像都失败"));
        co_return false;
    } catch (...) {
        failure = std::current_exception();
    }
    appLog(QStringLiteral("[GeodataService] ❌ 更新 %1 失败: %2").arg(label, errorText(failure)));
    co_return false;
}

QCoro::Task<GeodataService::Streamed>
GeodataService::stream(const QString& url, const QString& file,
                       std::function<void(qint64, qint64, qint64)> onChunk) {
    Streamed result;
    QNetworkAccessManager http;
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("User-Agent", SessionHooks::instance()->userAgent().toUtf8());
    // No data for this long fails the download; a slow but moving body is fine.
    request.setTransferTimeout(m_responseTimeoutMs);
    std::unique_ptr<QNetworkReply> reply(http.get(request));
    auto alive = m_alive;
    if (!co_await qCoro(reply.get()).waitForReadyRead(m_responseTimeoutMs) && !reply->isFinished()) {
        reply->abort();
        result.error = QStringLiteral("response timed out");
        co_return result;
    }
    if (!*alive)
        co_return result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (result.status != 200) {
        reply->abort();
        result.error = result.status ? QStringLiteral("HTTP %1").arg(result.status) : reply->errorString();
        co_return result;
    }
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        reply->abort();
        result.error = out.errorString();
        co_return result;
    }
    const qint64 total = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    qint64 received = 0;
    while (true) {
        const QByteArray chunk = reply->readAll();
        if (!chunk.isEmpty()) {
            if (out.write(chunk) != chunk.size()) {
                result.error = out.errorString();
                reply->abort();
                co_return result;
            }
            received += chunk.size();
            if (onChunk)
                onChunk(qint64(chunk.size()), received, total);
        }
        if (reply->isFinished() && reply->bytesAvailable() == 0)
            break;
        co_await qCoro(reply.get()).waitForReadyRead(m_responseTimeoutMs);
        if (!*alive)
            co_return result;
    }
    out.close();
    if (reply->error() != QNetworkReply::NoError || (total > 0 && received != total)) {
        result.error = reply->error() != QNetworkReply::NoError ? reply->errorString()
                                                                : QStringLiteral("truncated download");
        co_return result;
    }
    result.ok = true;
    co_return result;
}

QCoro::Task<bool> GeodataService::downloadToFile(QString url, QString file) {
    const Streamed s = co_await stream(url, file, [](qint64 chunk, qint64 received, qint64 total) {
        if (total > 0 && received % 1048576 < chunk)
            appLog(QStringLiteral("[GeodataService] 下载进度: %1%")
                       .arg(qBound(qint64(0), received * 100 / total, qint64(100))));
    });
    // Another status is a plain miss of this mirror; anything else is logged.
    if (!s.ok && (s.status == 200 || s.status == 0))
        appLog(QStringLiteral("[GeodataService] 下载异常: ") + s.error);
    co_return s.ok;
}

QCoro::Task<bool> GeodataService::downloadMmdb(std::function<void(double)> progress) {
    if (m_updating) {
        appLog(QStringLiteral("[GeodataService] 已在更新中，跳过"));
        co_return false;
    }
    m_updating = true;
    std::exception_ptr failure;
    try {
        appLog(QStringLiteral("[GeodataService] 开始从网络下载 MMDB..."));
        const QString target = homeDir() + QLatin1Char('/') + kGeoIp;
        const QString temporary = target + QStringLiteral(".tmp");
        for (const auto& url : orderMirrors(geoIpMirrors())) {
            appLog(QStringLiteral("[GeodataService] 🔗 尝试: ") + url);
            const Streamed s =
                co_await stream(url, temporary, [&progress](qint64, qint64 received, qint64 total) {
                    if (progress && total > 0)
                        progress(double(received) / double(total));
                });
            if (!s.ok) {
                if (s.status != 0 && s.status != 200)
                    appLog(QStringLiteral("[GeodataService] HTTP %1").arg(s.status));
                else
                    appLog(QStringLiteral("[GeodataService] ❌ 下载失败: ") + s.error);
                QFile::remove(temporary);
                continue;
            }
            const qint64 size = QFileInfo(temporary).size();
            if (size < kMinGeoIpBytes) {
                QFile::remove(temporary);
                appLog(QStringLiteral("[GeodataService] 文件太小，跳过"));
                continue;
            }
            if (!isValidMmdb(temporary)) {
                QFile::remove(temporary);
                appLog(QStringLiteral("[GeodataService] MMDB 文件无效，保留旧文件"));
                continue;
            }
            // Checked beside the old file, then moved over it in one step: the core never finds
            // the database missing, and a failed move leaves the old one in place.
            QString error;
            if (!replaceFile(temporary, target, &error)) {
                QFile::remove(temporary);
                appLog(QStringLiteral("[GeodataService] ❌ 文件替换失败: ") + error);
                continue;
            }
            PreferenceStore::instance()->setInt(kLastUpdateKey, Clock::instance()->nowMs());
            appLog(QStringLiteral("[GeodataService] ✅ MMDB 更新成功 (%1 MB)").arg(mib(size)));
            m_updating = false;
            co_return true;
        }
        appLog(QStringLiteral("[GeodataService] ❌ 所有镜像都失败"));
    } catch (...) {
        failure = std::current_exception();
    }
    m_updating = false;
    if (failure)
        std::rethrow_exception(failure);
    co_return false;
}

bool GeodataService::isValidMmdb(const QString& path) {
    QFile file(path);
    if (!file.exists() || file.size() < kMinGeoIpBytes)
        return false;
    if (!file.open(QIODevice::ReadOnly)) {
        appLog(QStringLiteral("[GeodataService] MMDB 验证异常: ") + file.errorString());
        return false;
    }
    // The metadata section sits at the end of the file and may be large; search its last 128 KiB.
    const qint64 tail = qMin<qint64>(kMmdbTailBytes, file.size());
    file.seek(file.size() - tail);
    const QByteArray bytes = file.read(tail);
    const qsizetype at = bytes.lastIndexOf(kMmdbMarker);
    if (at >= 0 && at + kMmdbMarker.size() < bytes.size())
        return true;
    appLog(QStringLiteral("[GeodataService] MMDB 文件缺少有效标记"));
    return false;
}

void GeodataService::copyFromAssets(const QString& name, const QString& path) {
    const QString source = m_assetsDir.isEmpty()
                               ? AppPaths::assetPath(QStringLiteral("assets/geodata/") + name)
                               : m_assetsDir + QLatin1Char('/') + name;
    QFile in(source);
    QString error;
    if (!in.open(QIODevice::ReadOnly)) {
        error = in.errorString();
    } else {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path + QStringLiteral(".tmp"));
        const QByteArray bytes = in.readAll();
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size() ||
            !out.flush()) {
            error = out.errorString();
        } else {
            out.close();
            if (!replaceFile(out.fileName(), path, &error))
                QFile::remove(out.fileName());
        }
    }
    if (!error.isEmpty()) {
        appLog(QStringLiteral("[GeodataService] Copy %1 failed: %2").arg(name, error));
        throw std::runtime_error(QStringLiteral("Copy %1 failed: %2").arg(name, error).toStdString());
    }
}

QString GeodataService::formatIsoDay(const QDateTime& date) {
    const QDate d = date.date();
    return QStringLiteral("%1-%2-%3")
        .arg(d.year())
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'));
}

QVariantMap GeodataService::fileDetails(const QString& path) {
    const QFileInfo info(path);
    QVariantMap m;
    if (!info.exists()) {
        m.insert(QStringLiteral("exists"), false);
        m.insert(QStringLiteral("size"), 0);
        m.insert(QStringLiteral("sizeDisplay"), QStringLiteral("-"));
        m.insert(QStringLiteral("modified"), QVariant());
        m.insert(QStringLiteral("modifiedDisplay"), QStringLiteral("-"));
        return m;
    }
    m.insert(QStringLiteral("exists"), true);
    m.insert(QStringLiteral("size"), info.size());
    m.insert(QStringLiteral("sizeDisplay"), mib(info.size()) + QStringLiteral(" MB"));
    m.insert(QStringLiteral("modified"), info.lastModified());
    m.insert(QStringLiteral("modifiedDisplay"), formatIsoDay(info.lastModified()));
    return m;
}

QCoro::Task<QVariantMap> GeodataService::fileInfo() {
    QVariantMap info;
    info.insert(QStringLiteral("mmdb"), fileDetails(homeDir() + QLatin1Char('/') + kGeoIp));
    info.insert(QStringLiteral("geosite"), fileDetails(homeDir() + QLatin1Char('/') + kGeoSite));
    if (const auto last = PreferenceStore::instance()->getInt(kLastUpdateKey)) {
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(*last);
        info.insert(QStringLiteral("lastUpdate"), when);
        info.insert(QStringLiteral("lastUpdateDisplay"), formatIsoDay(when));
    }
    co_return info;
}
