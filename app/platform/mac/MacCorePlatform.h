#pragma once

#include "platform/CorePlatform.h"

// macOS: the core in the bundle's Resources, the setuid copy under /Library/Application Support,
// installed through an administrator AppleScript.
class MacCorePlatform : public CorePlatform {
public:
    QString expectedOs() const override { return QStringLiteral("darwin"); }
    QString shippedCorePath(const QString& fileName) const override;
    QString installedCoreDir() const override;
    QStringList statArguments(const QString& path) const override;
    bool statShowsSetuidRoot(const QString& statOutput) const override;
    QString buildInstallScript(const QString& shippedPath, const QString& installedPath) const override;
    QCoro::Task<ElevatedRun> runElevated(QString script) const override;
    QCoro::Task<> killLeftoverCores(QString corePath, QString homeDir) const override;
    QString portHolderProgram() const override { return QStringLiteral("lsof"); }
    QStringList portHolderArguments(int port) const override;

    // The osascript argument that runs the script with administrator privileges.
    static QString appleScriptFor(const QString& script);
};
