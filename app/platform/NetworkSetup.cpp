/*
 * Decides how a service's proxy settings are handed back after use, and stores the user's own
 * settings on disk meanwhile. The decisions work on command outputs already read: the backend's
 * virtual methods interpret them and supply commands, and nothing here runs one. KeptProxySettings
 * maps each service to its snapshot, a list whose positions match the snapshot commands, so order
 * and length must survive saving and loading.
 */
#include "platform/NetworkSetup.h"

#include "base/AppPaths.h"
#include "base/Json.h"

#include "platform/linux/LinuxNetworkSetup.h"
#include "platform/mac/MacNetworkSetup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

std::unique_ptr<NetworkSetup> NetworkSetup::systemBackend() {
#ifdef Q_OS_MACOS
    return std::make_unique<MacNetworkSetup>();
#else
    return std::make_unique<LinuxNetworkSetup>();
#endif
}

// A snapshot starts with the read commands' outputs, so its first entries can stand in for a fresh
// read: with 2 read commands and 5 entries, the first 2 are used. If switching off would then
// produce commands, the snapshot shows this app's proxy.
bool NetworkSetup::snapshotIsOurs(const QString& service, const QStringList& snapshot, const QString& host,
                                  const QList<int>& ports) const {
    QList<std::optional<QString>> reads;
    const qsizetype n = readCommands(service).size();
    for (qsizetype i = 0; i < n && i < snapshot.size(); ++i)
        reads.append(snapshot[i]);
    return !switchOffCommands(service, reads, host, ports).isEmpty();
}

QList<ToolCommand> NetworkSetup::handBackCommands(const QString& service,
                                                  const QList<std::optional<QString>>& readOutputs,
                                                  const std::optional<QStringList>& kept, const QString& host,
                                                  const QList<int>& ports) const {
    // An empty list here means no part matches both host and port, which alone does not rule out a
    // half-changed service; hence the field check below.
    QList<ToolCommand> off = switchOffCommands(service, readOutputs, host, ports);
    if (!kept || (off.isEmpty() && !holdsAnyFieldOfOurs(service, readOutputs, *kept, host, ports)))
        return off;
    QList<ToolCommand> restore = restoreCommands(service, *kept);
    // A snapshot that yields no restore commands falls back to the switch-off, so a proxy that is
    // still ours is not left on.
    return restore.isEmpty() ? off : restore;
}

bool NetworkSetup::holdsAnyFieldOfOurs(const QString& service,
                                       const QList<std::optional<QString>>& readOutputs,
                                       const QStringList& kept, const QString& host,
                                       const QList<int>& ports) const {
    QList<std::optional<QString>> keptReads;
    const qsizetype n = readCommands(service).size();
    for (qsizetype i = 0; i < n && i < kept.size(); ++i)
        keptReads.append(kept[i]);
    // Checked before the fields are compared, because a proxy the user has since switched off may
    // still show this app's address.
    if (switchedOffSince(readOutputs, keptReads))
        return false;
    const QList<ProxyAddress> now = addressesOf(readOutputs);
    const QList<ProxyAddress> before = addressesOf(keptReads);
    for (qsizetype i = 0; i < now.size(); ++i) {
        // An entry missing from the snapshot compares as an empty host and port 0, so a value of
        // ours there counts as new.
        const ProxyAddress was = i < before.size() ? before[i] : ProxyAddress();
        if (now[i].host == host && was.host != host)
            return true;
        // With ports {7000}, a port of 7000 now and 8080 in the snapshot is ours; 7000 in both was
        // the user's own. Port 0 means unread and is skipped.
        if (now[i].port > 0 && ports.contains(now[i].port) && was.port != now[i].port)
            return true;
    }
    return false;
}

QString KeptProxySettings::defaultPath() {
    return AppPaths::supportDir() + QStringLiteral("/system_proxy_kept.json");
}

// Empty when the file cannot be opened or has no "services" object; an existing but empty object
// gives an empty map instead.
std::optional<KeptProxySettings::Services> KeptProxySettings::load() const {
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A few lines per service; anything larger is not ours.
    const std::optional<Json> doc = json::parse(file.read(1 << 20));
    if (!doc || !doc->is_object() || !doc->contains("services") || !(*doc)["services"].is_object())
        return std::nullopt;
    Services services;
    for (const auto& [name, values] : (*doc)["services"].items()) {
        if (!values.is_array())
            continue;
        QStringList list;
        // A value that is not a string becomes an empty entry rather than being dropped, which
        // would shift the later ones to the wrong commands.
        for (const Json& v : values)
            list.append(v.is_string() ? json::toQString(v.get<std::string>()) : QString());
        services.insert(json::toQString(name), list);
    }
    return services;
}

bool KeptProxySettings::save(const Services& services) const {
    Json all = Json::object();
    for (auto it = services.begin(); it != services.end(); ++it) {
        Json values = Json::array();
        for (const QString& v : it.value())
            values.push_back(json::toStd(v));
        all[json::toStd(it.key())] = values;
    }
    Json root = Json::object();
    root["services"] = all;
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // QSaveFile writes to a temporary file and replaces the target at commit, so a failed save
    // leaves the earlier file in place. A failed write also makes commit return false.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The user's proxy settings are theirs alone, like the app's other stored files.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(json::dump(root).toUtf8());
    return file.commit();
}

void KeptProxySettings::remove() const {
    QFile::remove(m_path);
}
