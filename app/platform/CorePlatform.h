#pragma once

#include "base/AppWide.h"

#include <memory>

#include <QCoroTask>
#include <QString>
#include <QStringList>

// Where the proxy core lives on this system and how it is installed with root rights.
class CorePlatform : public AppWide<CorePlatform> {
public:
    // This system's backend, which start-up installs.
    static std::unique_ptr<CorePlatform> systemBackend();
    // Start-up builds and installs the app-wide one; reaching it before that stops the run.
    static constexpr const char* kInstalledByStartup = "CorePlatform";
    virtual ~CorePlatform() = default;

    // The operating system whose executable format the core must have ("darwin", "linux").
    virtual QString expectedOs() const = 0;
    // The core shipped with the application.
    virtual QString shippedCorePath(const QString& fileName) const = 0;
    // The directory of the root-owned setuid copy.
    virtual QString installedCoreDir() const = 0;

    // The stat call that shows owner, group and permissions, and whether its output is a root-owned
    // setuid copy with the mode the installer gives.
    virtual QString statProgram() const { return QStringLiteral("stat"); }
    virtual QStringList statArguments(const QString& path) const = 0;
    virtual bool statShowsSetuidRoot(const QString& statOutput) const = 0;

    // The installation as one script built from quoted paths only.
    virtual QString buildInstallScript(const QString& shippedPath, const QString& installedPath) const = 0;
    struct ElevatedRun {
        bool started = false;
        int exitCode = -1;
        QString stderrText;
        bool cancelled = false; // the user dismissed the password prompt
    };
    // Runs the script with administrator rights behind the system's prompt.
    virtual QCoro::Task<ElevatedRun> runElevated(QString script) const = 0;

    // Ends cores left over from an earlier run of this app (the core file name, this home dir).
    virtual QCoro::Task<> killLeftoverCores(QString corePath, QString homeDir) const = 0;
    // The tool and arguments that list who listens on a TCP port.
    virtual QString portHolderProgram() const = 0;
    virtual QStringList portHolderArguments(int port) const = 0;
};

// Wraps a text in single quotes for a POSIX shell; embedded quotes become '\''.
QString shellQuote(const QString& text);
