#pragma once

#include "platform/CorePlatform.h"

// Linux: the core beside the executable, the setuid copy under /usr/local/lib, installed through
// pkexec. Process names are cut to 15 characters here, so leftover cores are found by the path of
// their executable in /proc.
class LinuxCorePlatform : public CorePlatform {
public:
    // `groupName` and `groupId`: the installing user's primary group (by default the current one).
    LinuxCorePlatform();
    LinuxCorePlatform(QString groupName, uint groupId)
        : m_groupName(std::move(groupName)), m_groupId(groupId) {}

    QString expectedOs() const override { return QStringLiteral("linux"); }
    QString shippedCorePath(const QString& fileName) const override;
    QString installedCoreDir() const override;
    QStringList statArguments(const QString& path) const override;
    bool statShowsSetuidRoot(const QString& statOutput) const override;
    QString buildInstallScript(const QString& shippedPath, const QString& installedPath) const override;
    QCoro::Task<ElevatedRun> runElevated(QString script) const override;
    QCoro::Task<> killLeftoverCores(QString corePath, QString homeDir) const override;
    QString portHolderProgram() const override { return QStringLiteral("ss"); }
    QStringList portHolderArguments(int port) const override;

    // Processes whose executable has the core's file name and whose command line names `homeDir`.
    static QList<qint64> findLeftoverCores(const QString& corePath, const QString& homeDir,
                                           const QString& procRoot = QStringLiteral("/proc"));

private:
    QString m_groupName;
    uint m_groupId = 0;
};
