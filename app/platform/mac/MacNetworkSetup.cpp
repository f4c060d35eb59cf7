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
    QString enabled, server, port;
    for (const QString& raw : output.split(QLatin1Char('\n'))) {
        const qsizetype colon = raw.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString key = raw.left(colon).trimmed();
        const QString value = raw.mid(colon + 1).trimmed();
        if (key == QLatin1String("Enabled"))
            enabled = value;
        else if (key == QLatin1String("Server"))
            server = value;
        else if (key == QLatin1String("Port"))
            port = value;
    }
    bool ok = false;
    const int number = port.toInt(&ok);
    return enabled == QLatin1String("Yes") && server == host && ok && ports.contains(number);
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
