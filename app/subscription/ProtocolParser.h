#pragma once

#include "models/ProxyNode.h"

#include <QList>
#include <QString>

#include <optional>

namespace yamlentries {
struct ScanWork;
}

// Turns a decoded subscription text (share links, one per line, or a Clash YAML document) into
// nodes. Never fails: lines and entries that give no node are skipped, and nothing a subscription
// carries (links, credentials, option values) reaches the log.
class ProtocolParser {
public:
    static QList<ProxyNode> parse(const QString& text);
    // `work` counts what the fallbacks scanned (tests bound it).
    static QList<ProxyNode> parseClashYaml(const QString& text, yamlentries::ScanWork* work = nullptr);
    static QList<ProxyNode> parseYamlProxies(const QString& text);
    // A block of "key: value" lines of one proxy entry.
    static std::optional<ProxyNode> parseProxyBlock(const QString& block, int index);
    // One proxy entry already read from YAML (scalars as texts, nested maps and lists kept).
    // `typed` is the same entry with typed scalars; for protocols outside the share-link ones the
    // node keeps it whole for the core.
    static std::optional<ProxyNode> parseProxyEntry(const Json& entry, int index,
                                                    const Json* typed = nullptr);

    static std::optional<ProxyNode> parseSs(const QString& line, int index);
    static std::optional<ProxyNode> parseVmess(const QString& line, int index);
    static std::optional<ProxyNode> parseVless(const QString& line, int index);
    static std::optional<ProxyNode> parseTrojan(const QString& line, int index);
    static std::optional<ProxyNode> parseHysteria2(const QString& line, int index);
    static std::optional<ProxyNode> parseHysteria(const QString& line, int index);
    static std::optional<ProxyNode> parseTuic(const QString& line, int index);
    static std::optional<ProxyNode> parseAnytls(const QString& line, int index);

    // Over form-decoded query parameters (a map of texts).
    static bool isInsecure(const NodeOptionsBuilder& query);
    static QString defaultNodeName(int index);
    // Base64 in either alphabet, padding optional, strict UTF-8; throws std::runtime_error.
    static QString decodeBase64Text(const QString& text);

    // A Clash YAML document rather than a share-link list: a line that starts with the
    // "proxies:" or "mixed-port:" key, or a YAML map holding one of them. A link whose name
    // merely contains those words does not count.
    static bool isClashYamlText(const QString& text);
};
