#include "core/CoreInstaller.h"

#include "base/AppLog.h"
#include "core/MihomoCoreService.h"
#include "platform/CorePlatform.h"

#include <QCoroFuture>
#include <QFileInfo>

namespace {
void log(const QString& line) {
    appLog(QStringLiteral("[CoreInstaller] ") + line);
}

QString entryType(const QFileInfo& info) {
    if (!info.exists())
        return QStringLiteral("notFound");
    if (info.isDir())
        return QStringLiteral("directory");
    if (info.isFile())
        return QStringLiteral("file");
    return QStringLiteral("link");
}
} // namespace

QString CoreInstaller::buildInstallScript(const QString& shippedPath, const QString& installedPath) const {
    return m_platform.buildInstallScript(shippedPath, installedPath);
}

QCoro::Task<CoreInstallResult> CoreInstaller::ensureInstalled(QString shippedPath, QString coreFileName) {
    // The work is a named function, not a temporary inside the co_await: g++ 12 destroys such
    // temporaries (and the strings they captured) twice.
    std::function<QCoro::Task<CoreInstallResult>()> work = [this, shippedPath, coreFileName]() {
        return installCopy(shippedPath, coreFileName);
    };
    QFuture<CoreInstallResult> pending = m_pending.run(std::move(work));
    co_return co_await pending;
}

QCoro::Task<CoreInstallResult> CoreInstaller::installCopy(QString shippedPath, QString coreFileName) {
    const QString installedPath = MihomoCoreService::installedCorePath(coreFileName);
    const QFileInfo shipped(shippedPath);
    if (!shipped.isFile()) {
        log(QStringLiteral("❌ bundle 路径不是 regular file: %1 (%2)").arg(shippedPath, entryType(shipped)));
        co_return CoreInstallResult::failed;
    }
    try {
        const bool usable = co_await MihomoCoreService::isInstalledCoreUsable(shippedPath, installedPath);
        if (usable) {
            log(QStringLiteral("✅ 复用已安装核心（版本一致 + setuid 完好）: ") + installedPath);
            co_return CoreInstallResult::upToDate;
        }
        log(QStringLiteral("触发管理员授权安装核心: %1 → %2").arg(shippedPath, installedPath));
        const CorePlatform::ElevatedRun run =
            co_await m_platform.runElevated(buildInstallScript(shippedPath, installedPath));
        if (!run.started || run.exitCode != 0) {
            if (run.cancelled) {
                log(QStringLiteral("用户取消授权"));
                co_return CoreInstallResult::userCancelled;
            }
            log(QStringLiteral("❌ 授权脚本失败 exit=%1 stderr=%2")
                    .arg(run.exitCode)
                    .arg(run.stderrText.trimmed()));
            co_return CoreInstallResult::failed;
        }
        const bool setuid = co_await MihomoCoreService::hasSetuidRoot(installedPath);
        if (setuid) {
            log(QStringLiteral("✅ 核心安装成功: ") + installedPath);
            co_return CoreInstallResult::installed;
        }
        log(QStringLiteral("❌ 安装脚本退出 0 但目标 setuid 校验未通过"));
        co_return CoreInstallResult::failed;
    } catch (const std::exception& e) {
        log(QStringLiteral("❌ 安装异常: ") + errorText(e));
        co_return CoreInstallResult::failed;
    }
}
