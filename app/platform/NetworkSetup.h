#pragma once

#include "base/AppWide.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// One child process: a program and its separate arguments, never a shell line.
struct ToolCommand {
    QString program;
    QStringList arguments;
    bool operator==(const ToolCommand&) const = default;
};

// The system proxy settings of this system's network services. The backend says which commands
// change and read them; the caller runs them and judges the results.
class NetworkSetup : public AppWide<NetworkSetup> {
public:
    // The app's proxy is always on loopback; only settings pointing here and at its port are ours.
    static inline const QString kProxyHost = QStringLiteral("127.0.0.1");
    // This system's backend, which start-up installs.
    static std::unique_ptr<NetworkSetup> systemBackend();
    // Start-up builds and installs the app-wide one; reaching it before that stops the run.
    static constexpr const char* kInstalledByStartup = "NetworkSetup";
    virtual ~NetworkSetup() = default;

    struct Services {
        QStringList names;
        // Why this system offers no proxy setting at all; empty when it does.
        QString unavailable;
    };
    virtual QCoro::Task<Services> listServices() const = 0;

    // The commands of each step for one service; every one of them must succeed for the service.
    virtual QList<ToolCommand> addressCommands(const QString& service, const QString& host,
                                               int port) const = 0;
    virtual QList<ToolCommand> bypassCommands(const QString& service, const QStringList& bypass) const = 0;
    virtual QList<ToolCommand> switchOnCommands(const QString& service) const = 0;

    // What a service's proxy points at, read before it is switched off.
    virtual QList<ToolCommand> readCommands(const QString& service) const = 0;
    // The switch-off commands for the parts of the service that point at `host` and one of `ports`,
    // given the read commands' outputs (none where a read failed). A setting of the user's own is
    // left alone.
    virtual QList<ToolCommand> switchOffCommands(const QString& service,
                                                 const QList<std::optional<QString>>& readOutputs,
                                                 const QString& host, const QList<int>& ports) const = 0;

    // The user's own settings that a switch-on replaces, read before it: the read commands first, so a
    // snapshot also tells whether it shows this app's proxy, then whatever else the switch-on changes.
    virtual QList<ToolCommand> snapshotCommands(const QString& service) const = 0;
    // The commands that put back a snapshot's settings; none when it cannot be read back.
    virtual QList<ToolCommand> restoreCommands(const QString& service, const QStringList& snapshot) const = 0;
    // Whether a snapshot shows this app's own proxy (then there is nothing of the user's to keep).
    bool snapshotIsOurs(const QString& service, const QStringList& snapshot, const QString& host,
                        const QList<int>& ports) const;
    // What hands a service back: nothing when what is set is no longer ours, the kept settings when
    // there are some (also where only a host or a port is still ours), otherwise the switch-off.
    QList<ToolCommand> handBackCommands(const QString& service,
                                        const QList<std::optional<QString>>& readOutputs,
                                        const std::optional<QStringList>& kept, const QString& host,
                                        const QList<int>& ports) const;

    // Each proxy's host and port as the read commands show them (empty and 0 where unread).
    struct ProxyAddress {
        QString host;
        int port = 0;
    };
    virtual QList<ProxyAddress> addressesOf(const QList<std::optional<QString>>& readOutputs) const = 0;
    // Whether the reads show the proxy switched off where the kept snapshot had it on: the user's
    // own doing since, which a hand-back leaves as it is.
    virtual bool switchedOffSince(const QList<std::optional<QString>>&,
                                  const QList<std::optional<QString>>&) const {
        return false;
    }
    // Whether any host or port the reads show is this app's where the kept snapshot had another: a
    // switch-on ended half-way leaves the user's proxy partly ours.
    bool holdsAnyFieldOfOurs(const QString& service, const QList<std::optional<QString>>& readOutputs,
                             const QStringList& kept, const QString& host, const QList<int>& ports) const;

    // Whether the commands of one step may run at once (they change separate settings stores).
    virtual bool concurrentCommands() const { return true; }

    // The groups of the user running the app, and the groups whose members may change settings.
    virtual ToolCommand groupsCommand() const {
        return {QStringLiteral("/usr/bin/id"), {QStringLiteral("-Gn")}};
    }
    virtual QStringList adminGroups() const = 0;
};

// The user's proxy settings kept while this app's proxy is set, per service, in a file written whole
// before anything is changed, so a crash, a kill or a power-off cannot lose them: the next hand-back
// (disconnect, quit, the host's shutdown, the next start) puts them back.
class KeptProxySettings {
public:
    using Services = QMap<QString, QStringList>;
    // The file of this user's app data; tests point it elsewhere.
    static QString defaultPath();
    explicit KeptProxySettings(QString path = defaultPath()) : m_path(std::move(path)) {}
    std::optional<Services> load() const;
    bool save(const Services& services) const;
    void remove() const;

private:
    QString m_path;
};
