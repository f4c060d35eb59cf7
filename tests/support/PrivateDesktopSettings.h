/*
 * Starts a throwaway dbus-daemon and points the process environment at it, so that gsettings
 * children read and write a dconf database under a temporary folder. Two environment scopes are
 * stacked: the first isolates the folders and blocks the bus, the second fills in the address the
 * daemon prints. Callers check ready() before using get and set, which rely on that inherited
 * environment.
 */
#pragma once

#include "support/ScopedEnv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

// The desktop's settings as a session runs them: dconf behind a session bus of the test's own, its
// database in a temporary folder, so gsettings writes for real and never touches the machine's own
// settings. Children started meanwhile (gsettings, the activated dconf service) see only this bus.
class PrivateDesktopSettings {
public:
    PrivateDesktopSettings() {
        const QString runtime = m_dir.path() + QStringLiteral("/run");
        QDir().mkpath(runtime);
        // The XDG rules want a runtime folder only its owner can enter, mode 0700.
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Until the daemon reports its address the bus stays disabled, so a failed start cannot
        // fall back to the real session bus.
        m_env = std::make_unique<ScopedEnv>(QMap<QString, QString>{
            {QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("dconf")},
            {QStringLiteral("XDG_CONFIG_HOME"), m_dir.path() + QStringLiteral("/config")},
            {QStringLiteral("XDG_RUNTIME_DIR"), runtime},
            {QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:")}});
        m_daemon.start(
            QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        // Either wait may take five seconds; on failure m_ready stays false.
        if (!m_daemon.waitForStarted(5000) || !m_daemon.waitForReadyRead(5000))
            return;
        const QString address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        if (address.isEmpty())
            return;
        m_bus = std::make_unique<ScopedEnv>(
            QMap<QString, QString>{{QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address}});
        m_ready = true;
    }
    ~PrivateDesktopSettings() {
        // Puts back the disabled address before the daemon goes; m_env restores the original one
        // later, as members are destroyed in reverse order.
        m_bus.reset();
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }
    PrivateDesktopSettings(const PrivateDesktopSettings&) = delete;
    PrivateDesktopSettings& operator=(const PrivateDesktopSettings&) = delete;

    bool ready() const { return m_ready; }

    // Returns the value as gsettings prints it, so a string keeps its quotes, as in 'manual'.
    static QString get(const QString& schema, const QString& key) {
        QProcess p;
        p.start(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, key});
        p.waitForFinished(5000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    static bool set(const QString& schema, const QString& key, const QString& value) {
        QProcess p;
        p.start(QStringLiteral("gsettings"), {QStringLiteral("set"), schema, key, value});
        p.waitForFinished(5000);
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ScopedEnv> m_env;
    std::unique_ptr<ScopedEnv> m_bus;
    QProcess m_daemon;
    bool m_ready = false;
};
