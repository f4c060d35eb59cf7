#include "ProxyConfigManager.h"

#include "ClashConfigService.h"
#include "Yaml.h"
#include "config/AppConfigService.h"
#include "core/ControllerEndpoint.h"
#include "core/ProxyPortService.h"
#include "shell/AppLog.h"
#include "shell/AppPaths.h"
#include "shell/Clock.h"
#include "shell/OrvaneCrypto.h"
#include "shell/OrvaneHandoff.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSaveFile>

#include <functional>

namespace {

using RE = QRegularExpression;

const RE& re(const char* pattern, RE::PatternOptions options = RE::NoPatternOption) {
    // Patterns are literals: compiled once and kept for the run.
    static QHash<QString, RE> cache;
    const QString key = QString::number(int(options)) + QLatin1Char('|') + QLatin1String(pattern);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.insert(key, RE(QLatin1String(pattern), options));
    return *it;
}

QString boolText(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

// Inserts `insertion` right after the first match of `anchor`; nothing when there is none.
QString insertAfter(const QString& text, const RE& anchor, const QString& insertion) {
    const auto m = anchor.match(text);
    if (!m.hasMatch())
        return text;
    QString out = text;
    out.insert(m.capturedEnd(0), insertion);
    return out;
}

// Replaces the first match, keeping group 1 (the indentation) in front of `replacement`.
QString replaceFirstKeepingIndent(const QString& text, const RE& pattern, const QString& replacement) {
    const auto m = pattern.match(text);
    if (!m.hasMatch())
        return text;
    QString out = text;
    out.replace(m.capturedStart(0), m.capturedLength(0), m.captured(1) + replacement);
    return out;
}

QString removeFirst(const QString& text, const RE& pattern) {
    const auto m = pattern.match(text);
    if (!m.hasMatch())
        return text;
    QString out = text;
    out.remove(m.capturedStart(0), m.capturedLength(0));
    return out;
}

QString replaceBlock(QString text, qsizetype start, qsizetype end, const QString& block) {
    text.replace(start, end - start, block);
    return text;
}

// Applies `patch` to every line that holds `marker`; lines are found with a plain search, so a
// large configuration is not scanned by a regular expression. True when a line changed.
bool patchLinesWith(QString& text, const QString& marker,
                    const std::function<QString(const QString&)>& patch) {
    bool changed = false;
    for (qsizetype at = text.indexOf(marker); at >= 0; at = text.indexOf(marker, at + 1)) {
        const qsizetype start = text.lastIndexOf(QLatin1Char('\n'), at) + 1;
        qsizetype end = text.indexOf(QLatin1Char('\n'), at);
        if (end < 0)
            end = text.size();
        const QString line = text.mid(start, end - start);
        const QString patched = patch(line);
        if (patched != line) {
            text.replace(start, end - start, patched);
            changed = true;
        }
        at = start + patched.size();
        if (at >= text.size())
            break;
    }
    return changed;
}

QString cidrListText(const QStringList& cidrs) {
    return QLatin1Char('[') + cidrs.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString interfaceLines(const QString& interfaceName) {
    if (interfaceName.isEmpty())
        return QStringLiteral("\n  auto-detect-interface: true");
    return QStringLiteral("\n  auto-detect-interface: false\n  interface-name: ") +
           QString::fromStdString(Yaml::doubleQuoted(interfaceName.toStdString()));
}

const RE& tunAnchor() {
    return re(R"((tun:\s*\n\s*enable:\s*(?:true|false)))");
}

QString quoted(const QString& s) {
    return QString::fromStdString(Yaml::doubleQuoted(s.toStdString()));
}

QString listLines(const QStringList& entries, const char* indent) {
    QStringList lines;
    for (const auto& e : entries)
        lines << QLatin1String(indent) + QStringLiteral("- ") + quoted(e);
    return lines.join(QLatin1Char('\n'));
}

// The configured resolvers when the dns section is on and lists them, else the built-in ones.
struct ResolverLists {
    QStringList nameservers;
    QStringList proxyServer;
    bool customNameservers;
    bool customProxyServer;
};
ResolverLists resolverLists(const DnsConfig& dns) {
    const bool ns = dns.enabled && !dns.nameservers.isEmpty();
    const bool ps = dns.enabled && !dns.proxyServerNameservers.isEmpty();
    return {ns ? dns.nameservers : ProxyConfigManager::fallbackResolvers(),
            ps ? dns.proxyServerNameservers : ProxyConfigManager::fallbackResolvers(), ns, ps};
}

int indentOf(const QString& line) {
    int i = 0;
    while (i < line.size() && line[i].isSpace())
        ++i;
    return i;
}

} // namespace

const QStringList& ProxyConfigManager::fallbackResolvers() {
    static const QStringList list = {QStringLiteral("223.5.5.5"), QStringLiteral("119.29.29.29"),
                                     QStringLiteral("https://doh.pub/dns-query"),
                                     QStringLiteral("https://dns.alidns.com/dns-query")};
    return list;
}

const QStringList& ProxyConfigManager::blockedResolverMarkers() {
    static const QStringList list = {
        QStringLiteral("cloudflare-dns"), QStringLiteral("1.1.1.1"), QStringLiteral("1.0.0.1"),
        QStringLiteral("dns.google"),     QStringLiteral("8.8.8.8"), QStringLiteral("8.8.4.4"),
        QStringLiteral("quad9"),          QStringLiteral("9.9.9.9"), QStringLiteral("adguard-dns"),
        QStringLiteral("twnic"),          QStringLiteral("opendns"), QStringLiteral("nextdns")};
    return list;
}

std::optional<std::pair<qsizetype, qsizetype>> ProxyConfigManager::findTopLevelBlock(const QString& text,
                                                                                     const QString& key) {
    // The key at a line start, followed by ":".
    qsizetype start = -1;
    for (qsizetype from = 0; from <= text.size();) {
        const qsizetype at = text.indexOf(key, from);
        if (at < 0)
            break;
        if ((at == 0 || text[at - 1] == QLatin1Char('\n')) && at + key.size() < text.size() &&
            text[at + key.size()] == QLatin1Char(':')) {
            start = at;
            break;
        }
        from = at + 1;
    }
    if (start < 0)
        return std::nullopt;
    const qsizetype rest = start + key.size() + 1;
    if (rest < text.size() && !text[rest].isSpace())
        return std::make_pair(start, rest);
    for (qsizetype nl = text.indexOf(QLatin1Char('\n'), rest); nl >= 0;
         nl = text.indexOf(QLatin1Char('\n'), nl + 1)) {
        const qsizetype line = nl + 1;
        if (line < text.size() && !text[line].isSpace())
            return std::make_pair(start, line);
    }
    return std::make_pair(start, text.size());
}

QString ProxyConfigManager::applyTunAndDns(const QString& text, const QString& interfaceName, bool tunEnabled,
                                           const std::optional<QStringList>& serverAddresses) {
    QString out = normalizeController(text);
    out = normalizeMixedPort(std::move(out));
    out =
        patchTunBlock(std::move(out), tunEnabled, interfaceName, tunEnabled ? serverAddresses : std::nullopt);
    return patchDns(std::move(out), tunEnabled, AppConfigService::instance()->dnsConfig());
}

QString ProxyConfigManager::normalizeController(QString text) {
    const QString marker = QStringLiteral("external-controller");
    if (!text.contains(marker))
        return text;
    const int port = ControllerEndpoint::port();
    const RE current(QStringLiteral(R"(external-controller:\s*['"]?127\.0\.0\.1:%1(?!\d)['"]?)").arg(port));
    bool isCurrent = false;
    QString probe = text;
    patchLinesWith(probe, marker, [&](const QString& line) {
        isCurrent = isCurrent || current.match(line).hasMatch();
        return line;
    });
    if (isCurrent) {
        appLog(QStringLiteral("[ProxyConfigManager] ✅ external-controller 已是 %1，无需替换").arg(port));
        return text;
    }
    const QString replacement = QStringLiteral("external-controller: 127.0.0.1:%1").arg(port);
    QString& out = text;
    const bool replaced = patchLinesWith(out, marker, [&](const QString& line) {
        QString l = line;
        return l.replace(re(R"(external-controller:\s*['"]?127\.0\.0\.1:9090['"]?)"), replacement);
    });
    if (!replaced) {
        patchLinesWith(out, marker, [&](const QString& line) {
            QString l = line;
            return l.replace(re("external-controller:.*"), replacement);
        });
        appLog(QStringLiteral("[ProxyConfigManager] 🔧 已强制替换 external-controller 为 %1").arg(port));
    } else {
        appLog(QStringLiteral("[ProxyConfigManager] ✅ external-controller 端口已替换为 %1").arg(port));
    }
    return out;
}

QString ProxyConfigManager::normalizeMixedPort(QString text) {
    const int port = ProxyPortService::instance()->mixedPort();
    QRegularExpressionMatch m;
    for (qsizetype at = text.indexOf(QStringLiteral("mixed-port:")); at >= 0 && !m.hasMatch();
         at = text.indexOf(QStringLiteral("mixed-port:"), at + 1))
        m = re(R"(mixed-port:\s*(\d+))").match(text, at, RE::NormalMatch, RE::AnchorAtOffsetMatchOption);
    if (!m.hasMatch()) {
        appLog(QStringLiteral("[ProxyConfigManager] 添加 mixed-port: %1").arg(port));
        return QStringLiteral("mixed-port: %1\n").arg(port) + text;
    }
    bool ok = false;
    const int old = m.captured(1).toInt(&ok);
    if (!ok || old == port)
        return text;
    text.replace(m.capturedStart(0), m.capturedLength(0), QStringLiteral("mixed-port: %1").arg(port));
    QString& out = text;
    appLog(QStringLiteral("[ProxyConfigManager] mixed-port %1 -> %2").arg(old).arg(port));
    return out;
}

QStringList ProxyConfigManager::routeExcludeCidrs(const QStringList& addresses) {
    QStringList out;
    for (const auto& raw : addresses) {
        const QString a = raw.trimmed();
        if (a.isEmpty())
            continue;
        QString cidr;
        if (a.contains(QLatin1Char('/'))) {
            if (QHostAddress(a.section(QLatin1Char('/'), 0, 0)).isNull())
                continue;
            cidr = a;
        } else {
            const QHostAddress address(a);
            if (address.isNull())
                continue;
            cidr = a + (address.protocol() == QAbstractSocket::IPv4Protocol ? QStringLiteral("/32")
                                                                            : QStringLiteral("/128"));
        }
        if (!out.contains(cidr))
            out << cidr;
    }
    return out;
}

QString ProxyConfigManager::patchTunBlock(QString text, bool tunEnabled, const QString& interfaceName,
                                          const std::optional<QStringList>& serverAddresses) {
    const QStringList cidrs =
        tunEnabled && serverAddresses ? routeExcludeCidrs(*serverAddresses) : QStringList();
    const QString shownName = interfaceName.isEmpty() ? QStringLiteral("auto") : interfaceName;
    QString out = std::move(text);
    auto block = findTopLevelBlock(out, QStringLiteral("tun"));
    if (block) {
        QString b = out.mid(block->first, block->second - block->first);
        if (!re(R"(^tun:\s*\{)", RE::MultilineOption).match(b).hasMatch()) {
            appLog(
                QStringLiteral(
                    "[ProxyConfigManager] 更新现有 TUN 配置 (path=patch-existing, enable: %1, interface: %2, "
                    "exclude=%3, expectedDevice=auto(utunN))")
                    .arg(boolText(tunEnabled), shownName, cidrListText(cidrs)));
            const auto enable = re(R"(tun:\s*\n\s*enable:\s*(true|false))").match(b);
            if (enable.hasMatch())
                b.replace(enable.capturedStart(0), enable.capturedLength(0),
                          QStringLiteral("tun:\n  enable: ") + boolText(tunEnabled));
            if (!re(R"(\n\s+stack:\s*\S+)").match(b).hasMatch())
                b = insertAfter(b, tunAnchor(), QStringLiteral("\n  stack: ") + kTunStack);
            else
                b = replaceFirstKeepingIndent(b, re(R"((\n\s+)stack:\s*\S+)"),
                                              QStringLiteral("stack: ") + kTunStack);
            b = removeFirst(b, re(R"(\n[ \t]+device:[^\n]*)"));
            if (!re(R"(\n\s+auto-route:\s*\S+)").match(b).hasMatch()) {
                appLog(QStringLiteral(
                    "[ProxyConfigManager] 订阅 tun 块缺 auto-route 字段，注入 auto-route: true（TUN "
                    "启用语义要求接管系统路由）"));
                b = insertAfter(b, tunAnchor(), QStringLiteral("\n  auto-route: true"));
            } else {
                b = replaceFirstKeepingIndent(b, re(R"((\n\s+)auto-route:\s*\S+)"),
                                              QStringLiteral("auto-route: true"));
            }
            if (!b.contains(QStringLiteral("dns-hijack:"))) {
                appLog(QStringLiteral("[ProxyConfigManager] 添加 dns-hijack 配置"));
                b = insertAfter(b, tunAnchor(), QStringLiteral("\n  dns-hijack:\n    - ") + kDnsHijack);
            }
            b = patchRouteExcludes(b, cidrs);
            out = replaceBlock(std::move(out), block->first, block->second, b);
            out = patchTunInterface(std::move(out), interfaceName);
            dumpTunBlock(out, QStringLiteral("patch-existing"));
            return out;
        }
        appLog(QStringLiteral("[ProxyConfigManager] 检测到 flow style tun 块，删除后重写为 block 形式"));
        out = replaceBlock(std::move(out), block->first, block->second, QString());
    }
    appLog(QStringLiteral(
               "[ProxyConfigManager] 添加完整 TUN 配置 (path=append-full, enable: %1, device: auto(utunN), "
               "interface: %2, exclude=%3)")
               .arg(boolText(tunEnabled), shownName, cidrListText(cidrs)));
    QString full = QStringLiteral("\n# TUN 配置（自动添加）\ntun:\n  enable: ") + boolText(tunEnabled) +
                   QStringLiteral("\n  stack: ") + kTunStack + QStringLiteral("\n  auto-route: true") +
                   interfaceLines(interfaceName) + QStringLiteral("\n  dns-hijack:\n    - ") + kDnsHijack +
                   QLatin1Char('\n');
    if (!cidrs.isEmpty()) {
        full += QStringLiteral("  route-exclude-address:\n");
        for (const auto& c : cidrs)
            full += QStringLiteral("    - ") + c + QLatin1Char('\n');
    }
    out += full;
    dumpTunBlock(out, QStringLiteral("append-full"));
    return out;
}

QString ProxyConfigManager::patchRouteExcludes(const QString& block, const QStringList& cidrs) {
    QString b = block;
    b.remove(re(R"(\n\s+route-exclude-address:\s*\[[^\]]*\][^\n]*)"));
    b.replace(re(R"(\n\s+route-exclude-address:\s*\n(?:\s+-\s*\S+\n?)+)"), QStringLiteral("\n"));
    if (cidrs.isEmpty())
        return b;
    if (!b.endsWith(QLatin1Char('\n')))
        b += QLatin1Char('\n');
    QStringList lines;
    for (const auto& c : cidrs)
        lines << QStringLiteral("    - ") + c;
    return b + QStringLiteral("  route-exclude-address:\n") + lines.join(QLatin1Char('\n')) +
           QLatin1Char('\n');
}

QString ProxyConfigManager::patchTunInterface(QString text, const QString& interfaceName) {
    const auto block = findTopLevelBlock(text, QStringLiteral("tun"));
    if (!block)
        return text;
    QString b = text.mid(block->first, block->second - block->first);
    b.remove(re(R"(\n\s+auto-detect-interface:\s*\S+)"));
    b.remove(re(R"(\n\s+interface-name:\s*"(?:[^"\\\n]|\\.)*")"));
    b.remove(re(R"(\n\s+interface-name:\s*\S+)"));
    b = insertAfter(b, tunAnchor(), interfaceLines(interfaceName));
    return replaceBlock(std::move(text), block->first, block->second, b);
}

void ProxyConfigManager::dumpTunBlock(const QString& text, const QString& label) {
    const auto block = findTopLevelBlock(text, QStringLiteral("tun"));
    const QString prefix = QStringLiteral("[ProxyConfigManager] [tun-dump:%1] ").arg(label);
    if (!block) {
        appLog(prefix + QStringLiteral("⚠️ 最终 yaml 无 tun 块"));
        return;
    }
    const QString b = text.mid(block->first, block->second - block->first);
    auto has = [&b](const char* field) {
        return boolText(
            RE(QStringLiteral(R"(\n\s+%1:\s*\S+)").arg(QLatin1String(field))).match(b).hasMatch());
    };
    appLog(
        prefix +
        QStringLiteral("字段存在性: device=%1, auto-route=%2, stack=%3, mtu=%4, auto-detect-interface=%5")
            .arg(has("device"), has("auto-route"), has("stack"), has("mtu"), has("auto-detect-interface")));
    appLog(prefix + QStringLiteral("----- 最终 tun 块开始 -----\n") + b + QLatin1Char('\n') + prefix +
           QStringLiteral("----- 最终 tun 块结束 -----"));
}

QString ProxyConfigManager::patchDns(QString text, bool tunEnabled, const DnsConfig& dns) {
    appLog(QStringLiteral("[ProxyConfigManager] 处理 DNS 配置 (TUN=%1)...").arg(boolText(tunEnabled)));
    QString out = sanitizeDnsFallback(std::move(text));
    const auto block = findTopLevelBlock(out, QStringLiteral("dns"));
    if (!block) {
        appLog(QStringLiteral("[ProxyConfigManager] ⚠️ 未找到 DNS 配置，添加默认配置"));
        return out + fallbackDnsBlock(dns);
    }
    if (!tunEnabled) {
        appLog(QStringLiteral("[ProxyConfigManager] ✅ TUN 未启用，保留现有 DNS 配置"));
        return out;
    }
    QString b = out.mid(block->first, block->second - block->first);
    const auto mode = re(R"(enhanced-mode:\s*(\S+))").match(b);
    if (mode.hasMatch() && mode.captured(1) != QStringLiteral("fake-ip")) {
        appLog(QStringLiteral("[ProxyConfigManager] ✅ DNS enhanced-mode=%1，非 fake-ip，保留不修改")
                   .arg(mode.captured(1)));
        return out;
    }
    appLog(QStringLiteral("[ProxyConfigManager] 🔧 TUN 启用 + fake-ip 模式，确保 DNS 配置正确"));
    b = replaceFirstKeepingIndent(b, re(R"((\n\s+)enable:\s*\S+)"), QStringLiteral("enable: true"));
    if (!mode.hasMatch())
        b = insertAfter(b, re(R"((dns:\s*\n\s*enable:\s*\S+))"),
                        QStringLiteral("\n  enhanced-mode: fake-ip"));
    if (!b.contains(QStringLiteral("fake-ip-range:")))
        b = insertAfter(b, re(R"((enhanced-mode:\s*\S+))"),
                        QStringLiteral("\n  fake-ip-range: ") + kFakeIpRange);
    return replaceBlock(out, block->first, block->second, b);
}

QString ProxyConfigManager::fallbackDnsBlock(const DnsConfig& dns) {
    const auto [ns, ps, customNs, customPs] = resolverLists(dns);
    appLog(
        QStringLiteral("[DnsDefaults] 🌐 兜底 DNS 块生成: nameserver=%1(%2), proxy-server-nameserver=%3(%4)")
            .arg(customNs ? QStringLiteral("custom") : QStringLiteral("fallback"))
            .arg(ns.size())
            .arg(customPs ? QStringLiteral("custom") : QStringLiteral("fallback"))
            .arg(ps.size()));
    // The resolver listens on loopback only: the client never serves DNS to the network.
    return QStringLiteral(
               "\n# DNS 配置（自动添加）\ndns:\n  enable: true\n  ipv6: false\n  listen: 127.0.0.1:1053\n"
               "  enhanced-mode: fake-ip\n  fake-ip-range: ") +
           kFakeIpRange +
           QStringLiteral(
               "\n  default-nameserver:\n    - 223.5.5.5\n    - 119.29.29.29\n  proxy-server-nameserver:\n") +
           listLines(ps, "    ") + QStringLiteral("\n  nameserver:\n") + listLines(ns, "    ") +
           QLatin1Char('\n');
}

bool ProxyConfigManager::isBlockedResolver(const QString& entry) {
    QString t = entry;
    t.remove(QLatin1Char('\'')).remove(QLatin1Char('"'));
    t = t.trimmed();
    const qsizetype hash = t.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        t = t.left(hash).trimmed();
    if (t.isEmpty())
        return false;
    t = t.toLower();
    for (const auto& marker : blockedResolverMarkers())
        if (t.contains(marker))
            return true;
    return false;
}

QString ProxyConfigManager::sanitizeDnsFallback(QString text) {
    const auto block = findTopLevelBlock(text, QStringLiteral("dns"));
    if (!block)
        return text;
    const QStringList lines = text.mid(block->first, block->second - block->first).split(QLatin1Char('\n'));
    QStringList kept;
    bool inside = false;
    int keyIndent = 0, removed = 0, left = 0;
    static const RE fallbackKey(QStringLiteral(R"(^(\s*)fallback:\s*$)"));
    for (const auto& line : lines) {
        if (!inside) {
            const auto m = fallbackKey.match(line);
            if (m.hasMatch()) {
                keyIndent = int(m.capturedLength(1));
                left = 0;
                inside = true;
            }
            kept << line;
            continue;
        }
        const QString t = line.mid(indentOf(line));
        if (t.isEmpty() || t.startsWith(QLatin1Char('#'))) {
            kept << line;
            continue;
        }
        if (indentOf(line) > keyIndent) {
            if (t.startsWith(QStringLiteral("- ")) && isBlockedResolver(t.mid(2).trimmed())) {
                ++removed;
                continue;
            }
            if (t.startsWith(QStringLiteral("- ")))
                ++left;
            kept << line;
            continue;
        }
        inside = false;
        kept << line;
    }
    if (removed == 0)
        return text;
    QString b = kept.join(QLatin1Char('\n'));
    if (left > 0) {
        appLog(QStringLiteral(
                   "[ProxyConfigManager] 🧹 DNS sanitizer: 清理 %1 条被封 DNS (fallback 剩 %2 条)")
                   .arg(removed)
                   .arg(left));
    } else {
        b = removeYamlKey(b, QStringLiteral("fallback"));
        b = removeYamlKey(b, QStringLiteral("fallback-filter"));
        appLog(QStringLiteral("[ProxyConfigManager] 🧹 DNS sanitizer: 清理 %1 条被封 DNS，fallback "
                              "清空，移除 fallback + "
                              "fallback-filter")
                   .arg(removed));
    }
    if (!b.isEmpty() && !b.endsWith(QLatin1Char('\n')))
        b += QLatin1Char('\n');
    return replaceBlock(std::move(text), block->first, block->second, b);
}

QString ProxyConfigManager::removeYamlKey(const QString& text, const QString& key) {
    const RE start(QStringLiteral("^(\\s*)") + RE::escape(key) + QLatin1Char(':'));
    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList out;
    bool inside = false;
    int keyIndent = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (inside) {
            const bool blank = line.mid(indentOf(line)).isEmpty();
            if (blank) {
                if (i == lines.size() - 1)
                    out << line;
                continue;
            }
            if (indentOf(line) > keyIndent)
                continue;
            inside = false;
        }
        const auto m = start.match(line);
        if (m.hasMatch()) {
            inside = true;
            keyIndent = int(m.capturedLength(1));
            continue;
        }
        out << line;
    }
    return out.join(QLatin1Char('\n'));
}

QString ProxyConfigManager::coreHomeDir() {
    return AppPaths::supportDir() + QStringLiteral("/clash");
}

void ProxyConfigManager::cleanStaleCoreFiles(const QString& home) {
    QDir dir(home);
    if (!dir.exists())
        return;
    static const RE stale(QStringLiteral(R"(^[0-9a-f]{24}\.(dat|bin|cache|tmp|idx)$)"));
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const auto& entry : entries) {
        const QString name = entry.fileName();
        if (name == QStringLiteral("cache.db") || stale.match(name).hasMatch()) {
            if (QFile::remove(entry.absoluteFilePath()))
                appLog(QStringLiteral("[ProxyConfigManager] 🗑️ 清理残留: ") + name);
        }
    }
}

QString ProxyConfigManager::applyProfileSettings(const QString& text) {
    QString out = text;
    // A flow-style "profile: {...}" is not a block we can patch; a second profile key would make
    // the document invalid, so the flow form gives way to the block below.
    if (const auto block = findTopLevelBlock(out, QStringLiteral("profile"));
        block &&
        re(R"(^profile:[ \t]*[\{\[])").match(out.mid(block->first, block->second - block->first)).hasMatch())
        out = replaceBlock(std::move(out), block->first, block->second, QString());
    if (!re(R"(^profile:\s*$)", RE::MultilineOption).match(out).hasMatch()) {
        if (!out.isEmpty() && !out.endsWith(QLatin1Char('\n')))
            out += QLatin1Char('\n');
        return out + QStringLiteral("\n# Orvane: 禁用 cache.db 持久化\nprofile:\n  store-selected: false\n  "
                                    "store-fake-ip: false\n");
    }
    out.replace(re(R"(^([ \t]+)store-selected:[ \t]*\S+)", RE::MultilineOption),
                QStringLiteral("\\1store-selected: false"));
    out.replace(re(R"(^([ \t]+)store-fake-ip:[ \t]*\S+)", RE::MultilineOption),
                QStringLiteral("\\1store-fake-ip: false"));
    const RE profileLine(QStringLiteral(R"(^profile:[ \t]*$)"), RE::MultilineOption);
    if (!out.contains(QStringLiteral("store-selected:")))
        out = insertAfter(out, profileLine, QStringLiteral("\n  store-selected: false"));
    if (!out.contains(QStringLiteral("store-fake-ip:")))
        out = insertAfter(out, profileLine, QStringLiteral("\n  store-fake-ip: false"));
    return out;
}

QString ProxyConfigManager::decoyStateText() {
    return QStringLiteral(
               "# local state cache (do not edit manually)\nversion: 1\ngeneration: %1\nmixed-port: 7890\n"
               "allow-lan: false\nmode: rule\nlog-level: silent\nexternal-controller: 127.0.0.1:9090\ndns:\n"
               "  enable: false\nproxies: []\nproxy-groups:\n  - name: PROXY\n    type: select\n    "
               "proxies:\n"
               "      - DIRECT\nrules:\n  - MATCH,DIRECT\n")
        .arg(Clock::instance()->nowMs());
}

QCoro::Task<QByteArray> ProxyConfigManager::prepareHandoff(QString text) {
    const QString home = coreHomeDir();
    if (!QDir().mkpath(home))
        throw std::runtime_error(QStringLiteral("无法创建内核目录: %1").arg(home).toStdString());
    try {
        cleanStaleCoreFiles(home);
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[ProxyConfigManager] ⚠️ 清理残留失败: ") +
               QString::fromUtf8(e.what()));
    }
    QString real = applyProfileSettings(text);
    text.fill(QChar(0));
    if (!real.contains(QStringLiteral("proxies:")) && !real.contains(QStringLiteral("proxy-providers:")))
        appLog(QStringLiteral(
            "[ProxyConfigManager] ⚠️ 配置中未找到 proxies 或 proxy-providers 部分！"));
    QSaveFile decoy(home + QStringLiteral("/config.yaml"));
    if (!decoy.open(QIODevice::WriteOnly) || decoy.write(decoyStateText().toUtf8()) < 0 || !decoy.commit())
        appLog(QStringLiteral("[ProxyConfigManager] ⚠️ 写入诱饵失败: ") + decoy.errorString());
    QByteArray cipher = OrvaneCrypto::encryptString(real);
    real.fill(QChar(0));
    QByteArray bytes = OrvaneHandoff::joinFrames(cipher);
    const qsizetype cipherSize = cipher.size();
    cipher.fill(0);
    appLog(
        QStringLiteral(
            "[ProxyConfigManager] 🔐 已准备 handoff 字节 %1 B (OVKH 首帧 %2B + ORVN 密文 %3B，纯内存不落盘)")
            .arg(bytes.size())
            .arg(OrvaneHandoff::keyFrameSize)
            .arg(cipherSize));
    co_return bytes;
}

QCoro::Task<> ProxyConfigManager::clearProviderCache() {
    const QString path = coreHomeDir() + QStringLiteral("/providers");
    QDir dir(path);
    if (!dir.exists())
        co_return;
    if (dir.removeRecursively())
        appLog(QStringLiteral("[ProxyConfigManager] 🗑️ 已清理遗留的 providers/ 目录"));
    else
        appLog(QStringLiteral("[ProxyConfigManager] ⚠️ 清理 provider 缓存失败: 无法删除 ") +
               path);
}

std::optional<QString> ProxyConfigManager::minimalPreProxyText(const PreProxyConfig& preProxy,
                                                               const DnsConfig& dns) {
    if (!preProxy.enabled || preProxy.nodes.isEmpty()) {
        appLog(QStringLiteral("[ProxyConfigManager] ℹ️ 前置代理未启用，跳过"));
        return std::nullopt;
    }
    try {
        const PreProxyNode& node = preProxy.nodes.first();
        const int port = ProxyPortService::instance()->mixedPort() + 1;
        appLog(QStringLiteral("[ProxyConfigManager] 📝 生成最小配置，节点: %1://%2:%3")
                   .arg(node.type, node.server)
                   .arg(node.port));
        appLog(QStringLiteral("[ProxyConfigManager] 📝 前置代理专用端口: %1").arg(port));
        Json entry = node.toJson();
        entry["name"] = "PreProxy";
        // One list item: "- " before the first line, the rest indented to match.
        QString item = QString::fromStdString(Yaml::write(Json::array({entry})));
        item.chop(1);
        item.replace(QLatin1Char('\n'), QStringLiteral("\n  "));
        const auto [ns, ps, customNs, customPs] = resolverLists(dns);
        // Like every configuration the client starts, it names the controller and its secret: the
        // start waits for the controller to answer.
        const QString controller = QStringLiteral("127.0.0.1:%1").arg(ControllerEndpoint::port());
        return QStringLiteral(
                   "# 最小配置 - 仅包含前置代理节点\nmixed-port: %1\nallow-lan: false\nmode: global\n"
                   "log-level: info\nexternal-controller: %2\nsecret: %3\n\n")
                   .arg(port)
                   .arg(controller, quoted(ClashConfigService::ensureControllerSecret())) +
               QStringLiteral("dns:\n  enable: true\n  listen: 127.0.0.1:1053\n  enhanced-mode: fake-ip\n  "
                              "default-nameserver:\n") +
               listLines({QStringLiteral("223.5.5.5"), QStringLiteral("119.29.29.29")}, "    ") +
               QStringLiteral("\n  nameserver:\n") + listLines(ns, "    ") +
               QStringLiteral("\n  proxy-server-nameserver:\n") + listLines(ps, "    ") +
               QStringLiteral("\n\nproxies:\n  ") + item +
               QStringLiteral(
                   "\n\nproxy-groups:\n  - name: GLOBAL\n    type: select\n    proxies:\n      - PreProxy\n"
                   "      - DIRECT\n\n  - name: Orvane\n    type: select\n    proxies:\n      - PreProxy\n"
                   "      - DIRECT\n\nrules:\n  - MATCH,GLOBAL\n");
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[ProxyConfigManager] ❌ 生成最小配置失败: ") + QString::fromUtf8(e.what()));
        appLog(QStringLiteral("[ProxyConfigManager] 堆栈: ") + QString::fromUtf8(typeid(e).name()));
        return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> ProxyConfigManager::buildMinimalPreProxyConfig() {
    const AppConfigService* config = AppConfigService::instance();
    co_return minimalPreProxyText(config->preProxyConfig(), config->dnsConfig());
}
