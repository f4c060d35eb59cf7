#pragma once

#include <QString>
#include <QStringList>

// The administrator scripts of the system proxy. Every value that reaches a script has passed the
// checks below and is written as one single-quoted shell word.
namespace PrivilegedScripts {

// One bash word whatever the text holds: single quotes, each ' written as '\''.
QString quoteForShell(const QString& text);

// A network service name as the system lists it: spaces, quotes and slashes are allowed, control
// characters are not.
bool isServiceName(const QString& name);
// An IPv4 or IPv6 address, or a host name of letters, digits and hyphens in dot-separated labels.
bool isProxyHost(const QString& host);
bool isPort(qint64 port);
// A host, an address, a CIDR range or a wildcard pattern: letters, digits and . - _ : / * only.
bool isBypassEntry(const QString& entry);

struct ProxySettings {
    QStringList services;
    QString host;
    int port = 0;
    int socks = 0;
    QStringList bypass;
};

// macOS: networksetup for each service.
QString macEnableScript(const ProxySettings& settings);
QString macDisableScript(const QStringList& services);
QString macRouteCleanupScript();

// Linux: the desktop's one proxy setting (gsettings org.gnome.system.proxy), changed as the signed-in
// user from the root shell that the elevation starts, so the user's own settings change.
struct DesktopUser {
    uint uid = 0;
    uint gid = 0;
    QString home;
    QString runtimeDir;
    QString sessionBus;
    // The user running this process, with its session from the environment.
    static DesktopUser current();
};
QString linuxEnableScript(const ProxySettings& settings, const DesktopUser& user);
QString linuxDisableScript(const DesktopUser& user);
QString linuxRouteCleanupScript();

} // namespace PrivilegedScripts
