#pragma once

#include "config/NetworkSections.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// Adapts a finished configuration text to this run just before the core gets it, and turns it into
// the hand-off bytes. Patches work on the text itself (regular expressions and line scans over
// top-level blocks), so the comments and key order of a subscription's own YAML survive.
class ProxyConfigManager {
public:
    static inline const QString kTunStack = QStringLiteral("gvisor");
    static inline const QString kDnsHijack = QStringLiteral("any:53");
    static inline const QString kFakeIpRange = QStringLiteral("198.18.0.1/16");

    static const QStringList& fallbackResolvers();
    static const QStringList& blockedResolverMarkers();

    // Text patches.
    static QString applyTunAndDns(const QString& text, const QString& interfaceName, bool tunEnabled,
                                  const std::optional<QStringList>& serverAddresses = std::nullopt);
    static QString normalizeController(QString text);
    static QString normalizeMixedPort(QString text);
    static QStringList routeExcludeCidrs(const QStringList& addresses);
    static QString patchTunBlock(QString text, bool tunEnabled, const QString& interfaceName,
                                 const std::optional<QStringList>& serverAddresses);
    static QString patchRouteExcludes(const QString& block, const QStringList& cidrs);
    static QString patchTunInterface(QString text, const QString& interfaceName);
    static void dumpTunBlock(const QString& text, const QString& label);
    static QString patchDns(QString text, bool tunEnabled, const DnsConfig& dns);
    static QString fallbackDnsBlock(const DnsConfig& dns);
    static QString sanitizeDnsFallback(QString text);
    static bool isBlockedResolver(const QString& entry);
    static QString removeYamlKey(const QString& text, const QString& key);
    // (start, end) of a top-level block: from "key:" at a line start to the next line that starts
    // with a non-blank character.
    static std::optional<std::pair<qsizetype, qsizetype>> findTopLevelBlock(const QString& text,
                                                                            const QString& key);

    // Hand-off.
    static QString coreHomeDir();
    QCoro::Task<QByteArray> prepareHandoff(QString text);
    static void cleanStaleCoreFiles(const QString& home);
    static QString applyProfileSettings(const QString& text);
    static QString decoyStateText();
    QCoro::Task<> clearProviderCache();

    // The configuration of a background core that only runs the first pre-proxy node on the
    // mixed port + 1; none when the pre-proxy is off.
    QCoro::Task<std::optional<QString>> buildMinimalPreProxyConfig();
    static std::optional<QString> minimalPreProxyText(const PreProxyConfig& preProxy, const DnsConfig& dns);
};
