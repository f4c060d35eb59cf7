#pragma once

#include "base/AppWide.h"

#include "base/Async.h"

#include <QCoroTask>
#include <QString>

class CorePlatform;

enum class CoreInstallResult { installed, upToDate, userCancelled, failed };

// The root-owned setuid copy of the core that TUN mode needs, installed behind the system's
// administrator prompt. One installation at a time; concurrent callers share its result.
class CoreInstaller : public AppWide<CoreInstaller> {
public:
    static constexpr const char* kInstalledByStartup = "CoreInstaller";
    explicit CoreInstaller(CorePlatform& platform) : m_platform(platform) {}
    QCoro::Task<CoreInstallResult> ensureInstalled(QString shippedPath, QString coreFileName);
    QString buildInstallScript(const QString& shippedPath, const QString& installedPath) const;

private:
    QCoro::Task<CoreInstallResult> installCopy(QString shippedPath, QString coreFileName);
    CorePlatform& m_platform;
    SharedPending<CoreInstallResult> m_pending;
};
