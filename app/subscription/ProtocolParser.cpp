#include "subscription/ProtocolParser.h"

#include "subscription/ParserText.h"
#include "subscription/ShareLinks.h"
#include "subscription/YamlEntries.h"

#include "base/YamlJson.h"

#include <stdexcept>

using namespace parsertext;

QString ProtocolParser::defaultNodeName(int index) {
    return QStringLiteral("节点") + QString::number(index + 1);
}

bool ProtocolParser::isInsecure(const NodeOptionsBuilder& query) {
    // "1" and "true" mean the same in every scheme's flag; "0" and "false" keep verification on.
    for (const char* key : {"insecure", "allowInsecure", "allow_insecure", "skip-cert-verify"})
        if (queryIsTrue(query, key))
            return true;
    return false;
}

QString ProtocolParser::decodeBase64Text(const QString& text) {
    const QByteArray latin = text.toLatin1();
    if (latin.size() != text.size() || text.contains(u'?'))
        throw std::runtime_error("not Base64");
    return QString::fromStdString(decodeBase64Utf8(Sv(latin.constData(), size_t(latin.size()))));
}

bool ProtocolParser::isClashYamlText(const QString& text) {
    if (!text.contains(QLatin1String("proxies:")) && !text.contains(QLatin1String("mixed-port:")))
        return false;
    for (QStringView line : QStringView(text).tokenize(u'\n')) {
        line = line.trimmed();
        if (line.startsWith(u'\uFEFF'))
            line = line.mid(1).trimmed();
        if (line.startsWith(QLatin1String("proxies:")) || line.startsWith(QLatin1String("mixed-port:")))
            return true;
    }
    // Flow style and other layouts: let the YAML reader decide.
    try {
        const Json doc = yamljson::parseText(text);
        return doc.is_object() && (doc.contains("proxies") || doc.contains("mixed-port"));
    } catch (const std::exception&) {
        return false;
    }
}

QList<ProxyNode> ProtocolParser::parse(const QString& text) {
    // A list of links names neither key: its UTF-8 runs rule it out faster than the text's search.
    sharelinks::LinkText links(text);
    if (links.mayBeYaml() && isClashYamlText(text)) {
        log(QStringLiteral("检测到 Clash YAML 配置格式，使用 YAML 解析器"));
        return parseClashYaml(text);
    }
    return links.parse();
}

std::optional<ProxyNode> ProtocolParser::parseSs(const QString& line, int index) {
    return sharelinks::parseAs("ss", line, index);
}
std::optional<ProxyNode> ProtocolParser::parseVmess(const QString& line, int index) {
    return sharelinks::parseAs("vmess", line, index);
}
std::optional<ProxyNode> ProtocolParser::parseVless(const QString& line, int index) {
    return sharelinks::parseAs("vless", line, index);
}
std::optional<ProxyNode> ProtocolParser::parseTrojan(const QString& line, int index) {
    return sharelinks::parseAs("trojan", line, index);
}
std::optional<ProxyNode> ProtocolParser::parseHysteria2(const QString& line, int index) {
    return sharelinks::parseAs("hysteria2", line, index);
}
std::optional<ProxyNode> ProtocolParser::parseHysteria(const QString& line, int index) {
    return sharelinks::parseAs("hysteria", line, index);
}
std::optional<ProxyNode> ProtocolParser::parseTuic(const QString& line, int index) {
    return sharelinks::parseAs("tuic", line, index);
}
std::optional<ProxyNode> ProtocolParser::parseAnytls(const QString& line, int index) {
    return sharelinks::parseAs("anytls", line, index);
}

std::optional<ProxyNode> ProtocolParser::parseProxyEntry(const Json& entry, int index, const Json* typed) {
    return yamlentries::parseEntry(entry, index, typed);
}

std::optional<ProxyNode> ProtocolParser::parseProxyBlock(const QString& block, int index) {
    return yamlentries::parseBlock(block, index);
}

QList<ProxyNode> ProtocolParser::parseYamlProxies(const QString& text) {
    return yamlentries::parseProxies(text);
}

QList<ProxyNode> ProtocolParser::parseClashYaml(const QString& text, yamlentries::ScanWork* work) {
    QList<ProxyNode> nodes = yamlentries::parseProxies(text, work);
    if (!nodes.isEmpty()) {
        log(QStringLiteral("从 Clash YAML 成功解析 %1 个节点").arg(nodes.size()));
        return nodes;
    }
    return yamlentries::parseFlowEntries(text, work);
}
