#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The parts of a core configuration the stand-in acts on. Proxies are never dialled through their
// protocol: every connection goes direct; a proxy's server is only used for the delay test.
struct ProxyDef {
    QString name;
    QString type; // the core's type name ("Shadowsocks", "Vmess", ...)
    QString server;
    int port = 0;
    bool udp = false;
};

struct GroupDef {
    QString name;
    QString type; // "Selector", "URLTest", "Fallback", "LoadBalance", "Relay"
    QStringList members;
    QString selected;
};

struct TunDef {
    bool enable = false;
    QString device;
    QString stack = QStringLiteral("gvisor");
    bool autoRoute = false;
};

struct CoreConfig {
    int mixedPort = 0;
    int httpPort = 0;
    int socksPort = 0;
    QString controllerHost;
    int controllerPort = 0;
    QString secret;
    QString mode = QStringLiteral("rule");
    QString logLevel = QStringLiteral("info");
    bool ipv6 = false;
    QString interfaceName;
    TunDef tun;
    QList<ProxyDef> proxies;
    QList<GroupDef> groups;
    int ruleCount = 0;

    // By name through an index built on first use after the list has grown.
    const ProxyDef* proxy(const QString& name) const;
    GroupDef* group(const QString& name);
    const GroupDef* group(const QString& name) const;

private:
    mutable QHash<QString, qsizetype> m_proxyIndex;
    mutable qsizetype m_indexedProxies = 0;
};

struct ParsedConfig {
    std::optional<CoreConfig> config;
    QString error;
};

// Parses and checks a configuration text the way the core refuses one: bad YAML, a value of the
// wrong type, an unknown proxy type, a proxy without what its type requires, a duplicate name, a
// group member, provider or rule target that names nothing.
ParsedConfig parseCoreConfig(const QByteArray& text, const QString& homeDir);

// The core's type name of a proxy or group type as written in a configuration, or empty.
QString coreProxyTypeName(const QString& configType);
QString coreGroupTypeName(const QString& configType);
// Names every configuration can use without declaring them.
const QStringList& builtinProxyNames();
// Parses "host:port" or ":port"; false when the port is missing or out of range.
bool parseHostPort(const QString& text, QString* host, int* port);
