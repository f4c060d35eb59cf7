#include "SystemProxyCleanup.h"

#include "HostToolRunner.h"

#include <QStringDecoder>

void SystemProxyCleanup::cleanupSystemProxy() {
    m_deadline = QDeadlineTimer(m_totalTimeoutMs);
    const QStringList services = networkServices();
    for (const QString& service : services)
        disableProxyForService(service);
    m_deadline = QDeadlineTimer(QDeadlineTimer::Forever);
}

bool SystemProxyCleanup::run(const QString& program, const QStringList& arguments, QByteArray* out,
                             bool* started) {
    if (started)
        *started = false;
    const qint64 left = m_deadline.remainingTime();
    if (left == 0)
        return false;
    const int timeout = left < 0 ? kRunTimeoutMs : int(std::min<qint64>(left, kRunTimeoutMs));
    const HostToolResult r = m_runner.run(program, arguments, timeout);
    if (started)
        *started = r.started;
    if (out)
        *out = r.stdoutData;
    return true;
}

namespace {
const QString kNetworksetup = QStringLiteral("/usr/sbin/networksetup");
const QString kGsettings = QStringLiteral("gsettings");
const QString kProxySchema = QStringLiteral("org.gnome.system.proxy");
} // namespace

QStringList NetworksetupCleanup::fallbackServices() {
    return {QStringLiteral("Wi-Fi"), QStringLiteral("Ethernet"), QStringLiteral("USB 10/100 LAN"),
            QStringLiteral("Thunderbolt Bridge")};
}

QStringList NetworksetupCleanup::networkServices() {
    QByteArray out;
    bool started = false;
    if (!run(kNetworksetup, {QStringLiteral("-listallnetworkservices")}, &out, &started))
        return {};
    if (!started)
        return fallbackServices();
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(out);
    if (utf8.hasError())
        return fallbackServices();
    QStringList services;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.contains(QLatin1Char('*')))
            services.append(line);
    }
    return services;
}

void NetworksetupCleanup::disableProxyForService(const QString& service) {
    for (const char* option :
         {"-setwebproxystate", "-setsecurewebproxystate", "-setsocksfirewallproxystate"}) {
        if (!run(kNetworksetup, {QLatin1String(option), service, QStringLiteral("off")}))
            return;
    }
}

QStringList GsettingsCleanup::networkServices() {
    return {QStringLiteral("gnome")};
}

void GsettingsCleanup::disableProxyForService(const QString&) {
    QByteArray mode;
    if (!run(kGsettings, {QStringLiteral("get"), kProxySchema, QStringLiteral("mode")}, &mode))
        return;
    if (mode.trimmed() == "'manual'")
        run(kGsettings,
            {QStringLiteral("set"), kProxySchema, QStringLiteral("mode"), QStringLiteral("none")});
}
