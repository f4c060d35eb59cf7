#pragma once

#include "base/Json.h"
#include "models/ProxyNode.h"

#include <QList>
#include <QString>

#include <optional>

// Proxy entries of a Clash YAML document into nodes: through the YAML reader and, for documents it
// refuses, through line and flow-entry fallbacks that stay linear on any text.
namespace yamlentries {

// What the fallbacks did, for tests that bound their work rather than their time: the characters
// the hand scanners looked at, plus the lines and pattern runs over each entry's text.
struct ScanWork {
    qint64 steps = 0;
};

// One entry read as texts; `typed` as for ProtocolParser::parseProxyEntry.
std::optional<ProxyNode> parseEntry(const Json& entry, int index, const Json* typed);
// A block of "key: value" lines of one entry.
std::optional<ProxyNode> parseBlock(const QString& block, int index);
// The "proxies" list through the reader, else through the block-style line fallback.
QList<ProxyNode> parseProxies(const QString& text, ScanWork* work = nullptr);
// The flow-style entries ("- {name: ..., type: ..., server: ..., port: ..., ...}") of a text.
QList<ProxyNode> parseFlowEntries(const QString& text, ScanWork* work = nullptr);

} // namespace yamlentries
