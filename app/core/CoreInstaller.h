#pragma once

#include "base/AppWide.h"

#include "base/Async.h"

#include <QCoroTask>
#include <QString>

enum class CoreInstallResult { installed, upToDate, userCancelled, failed };

// The root-owned setuid copy of the core that TUN mode needs, installed behind the system's
// administrator prompt. One installation at a time; concurrent callers share its result.
class CoreInstaller : public AppWide<CoreInstaller> {
public:
    QCoro::Task<CoreInstallResult> ensureInstalled(QString shippedPath, QString coreFileName);
    static QString buildInstallScript(const QString& shippedPath, const QString& installedPath);

private:
    QCoro::Task<CoreInstallResult> install(QString shippedPath, QString coreFileName);
    SharedPending<CoreInstallResult> m_pending;
};
