#pragma once

#include "models/ProxyNode.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <string_view>

// Share links (ss, vmess, vless, trojan, hysteria, hysteria2, tuic, anytls, socks and http) into
// nodes. Only the scheme word and the length of a failing line reach the log, never the link.
namespace sharelinks {

// A decoded list, one link a line, cut into runs of whole lines that are converted to UTF-8 and
// read side by side on the workers.
class LinkText {
public:
    explicit LinkText(const QString& text);
    ~LinkText();
    LinkText(const LinkText&) = delete;
    LinkText& operator=(const LinkText&) = delete;

    // Whether the text holds a Clash document's key ("proxies:", "mixed-port:") anywhere.
    bool mayBeYaml() const;
    // The nodes; lines that give no node are skipped.
    QList<ProxyNode> parse();

private:
    struct Runs;
    std::unique_ptr<Runs> m_runs;
};
// One link of the scheme named ("ss", "vmess", ..., "anytls"); none for another scheme, or when
// the link gives no node.
std::optional<ProxyNode> parseAs(std::string_view scheme, const QString& line, int index);

} // namespace sharelinks
