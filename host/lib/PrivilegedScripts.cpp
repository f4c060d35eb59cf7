#include "PrivilegedScripts.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <unistd.h>

namespace PrivilegedScripts {

QString quoteForShell(const QString& text) {
    QString inner = text;
    inner.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

bool isServiceName(const QString& name) {
    if (name.isEmpty() || name.size() > 255)
        return false;
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return false;
    }
    return true;
}

bool isProxyHost(const QString& host) {
    if (host.isEmpty() || host.size() > 253)
        return false;
    QHostAddress address;
    if (!host.contains(QLatin1Char('%')) && address.setAddress(host))
        return true;
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    const QStringList labels = host.split(QLatin1Char('.'));
    for (const QString& l : labels) {
        if (!label.match(l).hasMatch())
            return false;
    }
    return true;
}

bool isPort(qint64 port) {
    return port >= 1 && port <= 65535;
}

bool isBypassEntry(const QString& entry) {
    // A leading hyphen would read as an option to the tools that receive the entry.
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9.*:/_][A-Za-z0-9.*:/_-]{0,252}$"));
    return allowed.match(entry).hasMatch();
}

namespace {
const QString kNetworksetup = QStringLiteral("/usr/sbin/networksetup ");
const QString kGsettings = QStringLiteral("as_user /usr/bin/gsettings set org.gnome.system.proxy");

QString joinLines(const QStringList& lines) {
    return lines.join(QLatin1Char('\n'));
}

// A GVariant string literal; the checked values hold no quote or backslash.
QString variantText(const QString& text) {
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

QString asUserFunction(const DesktopUser& user) {
    return QStringLiteral("as_user() { /usr/bin/setpriv --reuid=%1 --regid=%2 --init-groups /usr/bin/env "
                          "%3 %4 %5 \"$@\"; }")
        .arg(user.uid)
        .arg(user.gid)
        .arg(quoteForShell(QStringLiteral("HOME=") + user.home),
             quoteForShell(QStringLiteral("XDG_RUNTIME_DIR=") + user.runtimeDir),
             quoteForShell(QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + user.sessionBus));
}
} // namespace

QString macEnableScript(const ProxySettings& s) {
    QStringList bypassWords;
    for (const QString& entry : s.bypass)
        bypassWords.append(quoteForShell(entry));
    const QString bypass = bypassWords.join(QLatin1Char(' '));
    const QString host = quoteForShell(s.host);
    QStringList lines{QStringLiteral("#!/bin/bash"), QStringLiteral("set -e")};
    for (const QString& service : s.services) {
        const QString q = quoteForShell(service);
        lines << kNetworksetup + "-setwebproxy " + q + ' ' + host + ' ' + QString::number(s.port)
              << kNetworksetup + "-setsecurewebproxy " + q + ' ' + host + ' ' + QString::number(s.port)
              << kNetworksetup + "-setsocksfirewallproxy " + q + ' ' + host + ' ' + QString::number(s.socks)
              << kNetworksetup + "-setproxybypassdomains " + q + ' ' + bypass
              << kNetworksetup + "-setwebproxystate " + q + " on"
              << kNetworksetup + "-setsecurewebproxystate " + q + " on"
              << kNetworksetup + "-setsocksfirewallproxystate " + q + " on";
    }
    return joinLines(lines);
}

QString macDisableScript(const QStringList& services) {
    QStringList lines{QStringLiteral("#!/bin/bash")};
    for (const QString& service : services) {
        const QString q = quoteForShell(service);
        lines << kNetworksetup + "-setwebproxystate " + q + " off || true"
              << kNetworksetup + "-setsecurewebproxystate " + q + " off || true"
              << kNetworksetup + "-setsocksfirewallproxystate " + q + " off || true";
    }
    return joinLines(lines);
}

QString macRouteCleanupScript() {
    return joinLines({QStringLiteral("#!/bin/bash"),
                      QStringLiteral("/sbin/route -n delete -net 224.0.0.0/4 2>/dev/null || true"),
                      QStringLiteral("/sbin/route -n delete -inet6 -net ff00:: 2>/dev/null || true"),
                      QStringLiteral("exit 0")});
}

DesktopUser DesktopUser::current() {
    DesktopUser user;
    user.uid = ::getuid();
    user.gid = ::getgid();
    user.home = qEnvironmentVariable("HOME");
    user.runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR", QStringLiteral("/run/user/%1").arg(user.uid));
    user.sessionBus = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS",
                                           QStringLiteral("unix:path=%1/bus").arg(user.runtimeDir));
    return user;
}

// The desktop has one proxy setting for every connection, so the service names do not appear.
QString linuxEnableScript(const ProxySettings& s, const DesktopUser& user) {
    QStringList ignored;
    for (const QString& entry : s.bypass)
        ignored.append(variantText(entry));
    const QString ignoreHosts =
        ignored.isEmpty() ? QStringLiteral("@as []") : '[' + ignored.join(QStringLiteral(", ")) + ']';
    const QString host = quoteForShell(variantText(s.host));
    QStringList lines{QStringLiteral("#!/bin/bash"), QStringLiteral("set -e"), asUserFunction(user)};
    for (const char* scheme : {"http", "https"}) {
        lines << kGsettings + '.' + scheme + " host " + host
              << kGsettings + '.' + scheme + " port " + QString::number(s.port);
    }
    lines << kGsettings + ".socks host " + host << kGsettings + ".socks port " + QString::number(s.socks)
          << kGsettings + " ignore-hosts " + quoteForShell(ignoreHosts) << kGsettings + " mode \"'manual'\"";
    return joinLines(lines);
}

QString linuxDisableScript(const DesktopUser& user) {
    return joinLines(
        {QStringLiteral("#!/bin/bash"), asUserFunction(user), kGsettings + " mode \"'none'\" || true"});
}

QString linuxRouteCleanupScript() {
    return joinLines(
        {QStringLiteral("#!/bin/bash"), QStringLiteral("/sbin/ip route del 224.0.0.0/4 2>/dev/null || true"),
         QStringLiteral("/sbin/ip -6 route del ff00::/8 2>/dev/null || true"), QStringLiteral("exit 0")});
}

} // namespace PrivilegedScripts
