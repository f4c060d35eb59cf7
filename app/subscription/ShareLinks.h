#pragma once

#include "models/ProxyNode.h"

#include <QList>
#include <QString>

#include <optional>
#include <string_view>

// Share links (ss, vmess, vless, trojan, hysteria, hysteria2, tuic, anytls, socks and http) into
// nodes. Only the scheme word and the length of a failing line reach the log, never the link.
namespace sharelinks {

// A decoded list, one link a line; lines that give no node are skipped.
QList<ProxyNode> parseList(std::string_view utf8);
// One link of the scheme named ("ss", "vmess", ..., "anytls"); none for another scheme, or when
// the link gives no node.
std::optional<ProxyNode> parseAs(std::string_view scheme, const QString& line, int index);

} // namespace sharelinks
