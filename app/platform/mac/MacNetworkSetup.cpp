#include "platform/mac/MacNetworkSetup.h"

#include "platform/ToolRunner.h"

#include <QRegularExpression>

namespace {
// The three proxies of a service, by the word networksetup puts into its option names.
const char* const kKinds[] = {"web", "secureweb", "socksfirewall"};

ToolCommand networksetup(QStringList arguments) {
    return {MacNetworkSetup::kNetworksetup, std::move(arguments)};
}

QString option(const char* prefix, const char* kind, const char* suffix) {
    return QLatin1String(prefix) + QLatin1String(kind) + QLatin1String(suffix);
}
// Enabled, Server and Port of "-getwebproxy"-style output.
struct ProxyFields {
    bool enabled = false;
    QString server;
    int port = 0;
};
ProxyFields fieldsOf(const QString& output) {
    ProxyFields f;
    for (const QString& raw : output.split(QLatin1Char('\n'))) {
        const qsizetype colon = raw.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString key = raw.left(colon).trimmed();
        const QString value = raw.mid(colon + 1).trimmed();
        if (key == QLatin1String("Enabled"))
            f.enabled = value == QLatin1String("Yes");
        else if (key == QLatin1String("Server"))
            f.server = value;
        else if (key == QLatin1String("Port"))
            f.port = value.toInt();
    }
    return f;
}
} // namespace

const QStringList& MacNetworkSetup::skippedServiceWords() {
    static const QStringList words{QStringLiteral("monitor"),      QStringLiteral("controls"),
                                   QStringLiteral("shadowrocket"), QStringLiteral("surge"),
                                   QStringLiteral("quantumult"),   QStringLiteral("clash"),
                                   QStringLiteral("stash")};
    return words;
}

QStringList MacNetworkSetup::parseServiceList(const QString& output) {
    QStringList lines = output.split(QLatin1Char('\n'));
    if (!lines.isEmpty())
        lines.removeFirst();
    QStringList services;
    for (const QString& line : lines) {
        if (line.isEmpty() || line.startsWith(QLatin1Char('*')))
            continue;
        const QString lower = line.toLower();
        bool skipped = false;
        for (const QString& word : skippedServiceWords())
            skipped = skipped || lower.contains(word);
        if (!skipped)
            services.append(line);
    }
    return services;
}

bool MacNetworkSetup::showsProxyAt(const QString& output, const QString& host, const QList<int>& ports) {
    const ProxyFields f = fieldsOf(output);
    return f.enabled && f.server == host && f.port > 0 && ports.contains(f.port);
}

QCoro::Task<NetworkSetup::Services> MacNetworkSetup::listServices() const {
    Services services;
    const QStringList arguments{QStringLiteral("-listallnetworkservices")};
    const ToolResult r = co_await ToolRunner::instance()->run(kNetworksetup, arguments);
    if (!r.ok()) {
        services.names = {QStringLiteral("Wi-Fi")};
        co_return services;
    }
    services.names = parseServiceList(QString::fromUtf8(r.stdoutData));
    co_return services;
}

QList<ToolCommand> MacNetworkSetup::addressCommands(const QString& service, const QString& host,
                                                    int port) const {
    QList<ToolCommand> commands;
    for (const char* kind : kKinds)
        commands.append(networksetup({option("-set", kind, "proxy"), service, host, QString::number(port)}));
    return commands;
}

QList<ToolCommand> MacNetworkSetup::bypassCommands(const QString& service, const QStringList& bypass) const {
    return {networksetup(QStringList{QStringLiteral("-setproxybypassdomains"), service} + bypass)};
}

QList<ToolCommand> MacNetworkSetup::switchOnCommands(const QString& service) const {
    QList<ToolCommand> commands;
    for (const char* kind : kKinds)
        commands.append(networksetup({option("-set", kind, "proxystate"), service, QStringLiteral("on")}));
    return commands;
}

QList<ToolCommand> MacNetworkSetup::readCommands(const QString& service) const {
    QList<ToolCommand> commands;
    for (const char* kind : kKinds)
        commands.append(networksetup({option("-get", kind, "proxy"), service}));
    return commands;
}

QList<ToolCommand> MacNetworkSetup::switchOffCommands(const QString& service,
                                                      const QList<std::optional<QString>>& readOutputs,
                                                      const QString& host, const QList<int>& ports) const {
    QList<ToolCommand> commands;
    for (int i = 0; i < 3 && i < readOutputs.size(); ++i) {
        if (readOutputs[i] && showsProxyAt(*readOutputs[i], host, ports))
            commands.append(
                networksetup({option("-set", kKinds[i], "proxystate"), service, QStringLiteral("off")}));
    }
    return commands;
}

QList<NetworkSetup::ProxyAddress>
MacNetworkSetup::addressesOf(const QList<std::optional<QString>>& readOutputs) const {
    QList<ProxyAddress> addresses;
    for (qsizetype i = 0; i < 3 && i < readOutputs.size(); ++i) {
        ProxyAddress a;
        if (readOutputs[i]) {
            const ProxyFields f = fieldsOf(*readOutputs[i]);
            a.host = f.server;
            a.port = f.port;
        }
        addresses.append(a);
    }
    return addresses;
}

QList<ToolCommand> MacNetworkSetup::snapshotCommands(const QString& service) const {
    QList<ToolCommand> commands = readCommands(service);
    commands.append(networksetup({QStringLiteral("-getproxybypassdomains"), service}));
    return commands;
}

QList<ToolCommand> MacNetworkSetup::restoreCommands(const QString& service,
                                                    const QStringList& snapshot) const {
    if (snapshot.size() != 4)
        return {};
    QList<ToolCommand> commands;
    for (int i = 0; i < 3; ++i) {
        const ProxyFields f = fieldsOf(snapshot[i]);
        if (!f.server.isEmpty() && f.port > 0)
            commands.append(networksetup(
                {option("-set", kKinds[i], "proxy"), service, f.server, QString::number(f.port)}));
        commands.append(networksetup({option("-set", kKinds[i], "proxystate"), service,
                                      f.enabled ? QStringLiteral("on") : QStringLiteral("off")}));
    }
    // "There aren't any bypass domains set on <service>." when there are none.
    QStringList domains;
    for (const QString& line : snapshot[3].split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString d = line.trimmed();
        if (!d.isEmpty() && !d.contains(QLatin1Char(' ')))
            domains.append(d);
    }
    if (domains.isEmpty())
        domains.append(QStringLiteral("Empty"));
    commands.append(networksetup(QStringList{QStringLiteral("-setproxybypassdomains"), service} + domains));
    return commands;
}
