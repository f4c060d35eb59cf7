/*
 * Turns proxy changes into gsettings command lines and interprets what such commands printed.
 * Apart from listServices, which runs gsettings itself, the methods only build commands or read
 * outputs passed in. Outputs are matched by position: the mode at 0, then host and port for http
 * (1, 2), https (3, 4) and socks (5, 6), and in a snapshot five further keys at 7 to 11. A change
 * to the order or number of read commands therefore has to be carried through to the methods that
 * read them.
 */
#include "platform/linux/LinuxNetworkSetup.h"

#include "platform/ToolRunner.h"

namespace {
// The order fixes the positions of the host-port pairs in the read outputs and in stored
// snapshots.
const char* const kSchemes[] = {"http", "https", "socks"};

ToolCommand gsettings(QStringList arguments) {
    return {LinuxNetworkSetup::kGsettings, std::move(arguments)};
}

QString schemaOf(const char* scheme) {
    return LinuxNetworkSetup::kSchema + QLatin1Char('.') + QLatin1String(scheme);
}

// Strips the quotes gsettings prints around a string: 'manual' becomes manual. Numbers have none
// and are only trimmed; the size check keeps a lone quote from counting as both ends.
QString unquoted(const QString& value) {
    const QString v = value.trimmed();
    if (v.size() >= 2 && v.startsWith(QLatin1Char('\'')) && v.endsWith(QLatin1Char('\'')))
        return v.mid(1, v.size() - 2);
    return v;
}
} // namespace

QString LinuxNetworkSetup::variantText(const QString& text) {
    QString inner = text;
    // Backslashes go first; otherwise the ones added before quotes would be doubled too. The text
    // it's becomes 'it\'s'.
    inner.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    inner.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

// Reading the mode doubles as a probe: the service is listed only if gsettings starts, succeeds
// within five seconds and has a lasting store behind it. In the other cases `unavailable` holds
// the reason and the list of names is left unfilled.
QCoro::Task<NetworkSetup::Services> LinuxNetworkSetup::listServices() const {
    Services services;
    const QStringList arguments{QStringLiteral("get"), kSchema, QStringLiteral("mode")};
    const ToolResult r = co_await ToolRunner::instance()->run(kGsettings, arguments, 5000);
    // Needed even after a successful run: the in-memory fallback shows only as a warning on
    // stderr.
    const QString err = QString::fromUtf8(r.stderrData).trimmed();
    if (!r.started)
        services.unavailable = QStringLiteral("未找到 gsettings，无法设置系统代理");
    else if (!r.ok())
        services.unavailable = QStringLiteral("无法读取 %1（%2），无法设置系统代理").arg(kSchema, err);
    // Without a desktop session GLib falls back to settings that nothing else reads.
    else if (err.contains(QLatin1String("'memory' GSettings backend")))
        services.unavailable = QStringLiteral("没有桌面会话（GSettings 仅在内存中），无法设置系统代理");
    else
        services.names = {kService};
    co_return services;
}

// Sets host and port for the three schemes, six commands in all, and leaves the mode alone;
// switchOnCommands makes them take effect.
QList<ToolCommand> LinuxNetworkSetup::addressCommands(const QString&, const QString& host, int port) const {
    QList<ToolCommand> commands;
    for (const char* scheme : kSchemes) {
        commands.append(
            gsettings({QStringLiteral("set"), schemaOf(scheme), QStringLiteral("host"), variantText(host)}));
        commands.append(gsettings(
            {QStringLiteral("set"), schemaOf(scheme), QStringLiteral("port"), QString::number(port)}));
    }
    return commands;
}

QList<ToolCommand> LinuxNetworkSetup::bypassCommands(const QString&, const QStringList& bypass) const {
    QStringList entries;
    for (const QString& entry : bypass)
        entries.append(variantText(entry));
    const QString list = entries.isEmpty()
                             ? QStringLiteral("@as []")
                             : QLatin1Char('[') + entries.join(QStringLiteral(", ")) + QLatin1Char(']');
    return {gsettings({QStringLiteral("set"), kSchema, QStringLiteral("ignore-hosts"), list})};
}

QList<ToolCommand> LinuxNetworkSetup::switchOnCommands(const QString&) const {
    return {gsettings({QStringLiteral("set"), kSchema, QStringLiteral("mode"), QStringLiteral("'manual'")})};
}

QList<ToolCommand> LinuxNetworkSetup::readCommands(const QString&) const {
    QList<ToolCommand> commands{gsettings({QStringLiteral("get"), kSchema, QStringLiteral("mode")})};
    for (const char* scheme : kSchemes) {
        commands.append(gsettings({QStringLiteral("get"), schemaOf(scheme), QStringLiteral("host")}));
        commands.append(gsettings({QStringLiteral("get"), schemaOf(scheme), QStringLiteral("port")}));
    }
    return commands;
}

QList<ToolCommand> LinuxNetworkSetup::switchOffCommands(const QString&,
                                                        const QList<std::optional<QString>>& readOutputs,
                                                        const QString& host, const QList<int>& ports) const {
    // Seven outputs are the mode and three pairs. A short list, a missing mode or a mode other
    // than manual gives no commands, so a proxy set up in another way is left as it is.
    if (readOutputs.size() < 7 || !readOutputs[0] || unquoted(*readOutputs[0]) != QLatin1String("manual"))
        return {};
    // One switch for the three proxies: it goes off when any of them is ours.
    for (int i = 1; i + 1 < readOutputs.size(); i += 2) {
        // A pair with a missing half can't be shown to be ours.
        if (!readOutputs[i] || !readOutputs[i + 1])
            continue;
        bool ok = false;
        const int port = readOutputs[i + 1]->trimmed().toInt(&ok);
        if (unquoted(*readOutputs[i]) == host && ok && ports.contains(port))
            return {gsettings(
                {QStringLiteral("set"), kSchema, QStringLiteral("mode"), QStringLiteral("'none'")})};
    }
    return {};
}

QList<NetworkSetup::ProxyAddress>
LinuxNetworkSetup::addressesOf(const QList<std::optional<QString>>& readOutputs) const {
    // After the mode: a host and a port per scheme.
    QList<ProxyAddress> addresses;
    for (qsizetype i = 1; i + 1 < readOutputs.size(); i += 2) {
        // A missing output leaves that field at its default, and the entry is still appended, so
        // entry n always belongs to the n-th pair. Port text that is no number becomes 0.
        ProxyAddress a;
        if (readOutputs[i])
            a.host = unquoted(*readOutputs[i]);
        if (readOutputs[i + 1])
            a.port = readOutputs[i + 1]->trimmed().toInt();
        addresses.append(a);
    }
    return addresses;
}

bool LinuxNetworkSetup::switchedOffSince(const QList<std::optional<QString>>& readOutputs,
                                         const QList<std::optional<QString>>& keptReads) const {
    const auto mode = [](const QList<std::optional<QString>>& reads) {
        // A missing mode reads as empty, which differs from "none": an unreadable current mode is
        // not reported as switched off, but "none" now against an unreadable kept mode is.
        return reads.isEmpty() || !reads[0] ? QString() : unquoted(*reads[0]);
    };
    const QString off = QStringLiteral("none");
    return mode(readOutputs) == off && mode(keptReads) != off;
}

namespace {
// What a snapshot holds after the read commands' mode and three host-port pairs: the keys a user's
// own proxy may use besides those. The mode comes back last, once everything it uses is in place.
struct SnapshotKey {
    const char* scheme; // none: the main schema
    const char* key;
};
// Position matters here as well: these follow the seven basic reads, so ignore-hosts is at 7 and
// the ftp port at 11.
const SnapshotKey kExtraKeys[] = {
    {nullptr, "ignore-hosts"}, {nullptr, "autoconfig-url"}, {nullptr, "use-same-proxy"}, {"ftp", "host"},
    {"ftp", "port"},
};

QString schemaFor(const char* scheme) {
    return scheme ? schemaOf(scheme) : LinuxNetworkSetup::kSchema;
}
} // namespace

QList<ToolCommand> LinuxNetworkSetup::snapshotCommands(const QString& service) const {
    QList<ToolCommand> commands = readCommands(service);
    for (const SnapshotKey& k : kExtraKeys)
        commands.append(gsettings({QStringLiteral("get"), schemaFor(k.scheme), QLatin1String(k.key)}));
    return commands;
}

QList<ToolCommand> LinuxNetworkSetup::restoreCommands(const QString&, const QStringList& snapshot) const {
    // 1 + 2 * 3 = 7 basic reads, and with the five extra keys 12 values. A snapshot of another
    // length can't be matched to the keys and restores nothing.
    const qsizetype reads = 1 + 2 * qsizetype(std::size(kSchemes));
    if (snapshot.size() != reads + qsizetype(std::size(kExtraKeys)))
        return {};
    // Each value as gsettings printed it: the same text sets it back.
    QList<std::pair<QString, QString>> keys; // schema and key, in snapshot order
    // This list must repeat the order of snapshotCommands, because keys[i] names the setting that
    // snapshot[i] came from.
    keys.append({kSchema, QStringLiteral("mode")});
    for (const char* scheme : kSchemes) {
        keys.append({schemaOf(scheme), QStringLiteral("host")});
        keys.append({schemaOf(scheme), QStringLiteral("port")});
    }
    for (const SnapshotKey& k : kExtraKeys)
        keys.append({schemaFor(k.scheme), QLatin1String(k.key)});
    QList<ToolCommand> commands;
    // Starts at 1 to hold the mode back for the end.
    for (qsizetype i = 1; i < keys.size(); ++i) {
        const QString value = snapshot[i].trimmed();
        // Even an empty string is printed as two quotes, so blank text means there is no value.
        // Giving up on the whole list avoids a half-restored proxy.
        if (value.isEmpty())
            return {};
        commands.append(gsettings({QStringLiteral("set"), keys[i].first, keys[i].second, value}));
    }
    const QString mode = snapshot[0].trimmed();
    if (mode.isEmpty())
        return {};
    commands.append(gsettings({QStringLiteral("set"), kSchema, QStringLiteral("mode"), mode}));
    return commands;
}
