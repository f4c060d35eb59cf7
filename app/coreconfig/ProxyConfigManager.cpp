/*
 * Adapts the text of a proxy core configuration to one run by patching it in steps. applyTunAndDns
 * hands the bytes from step to step: controller address, mixed port, tun block, outbound
 * interface, dns block. The block steps look up the byte span of a top-level block, turn that part
 * into a QString, edit it with regular expressions or line scans and put it back over the same
 * span. A span holds only until the text changes, so each step looks up its own. The methods
 * change no member; the ports and dns values come from the manager's run values.
 */
#include "coreconfig/ProxyConfigManager.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "config/AppConfigService.h"
#include "coreconfig/ByteSearch.h"
#include "coreconfig/DnsDefaults.h"
#include "coreconfig/ProxyPortService.h"
#include "coreconfig/YamlQuote.h"

#include <QHostAddress>

#include <algorithm>
#include <functional>
#include <string>

namespace {
using RE = QRegularExpression;
constexpr auto kMultiline = RE::MultilineOption;

// Written over the stack of an existing tun block as well as into a new one, so a subscription's
// own choice does not survive.
const QString kStack = QStringLiteral("gvisor");
const QString kDnsHijack = QStringLiteral("any:53");
// Filled in by patchDns where the dns block names no range; a range already there stays.
const QString kFakeIpRange = QStringLiteral("198.18.0.1/16");
// Used in log lines alone: the tun patches write no device key, and this label stands in the log
// where a name would.
const QString kDeviceLabel = QStringLiteral("auto(utunN)");

// The whitespace in front of the line that holds `pos`.
QString indentOfLineAt(const QString& text, qsizetype pos) {
    // When no line break lies in front, lastIndexOf gives -1 and the added 1 puts the start of the
    // line at 0.
    qsizetype start = text.lastIndexOf(QLatin1Char('\n'), pos - 1) + 1;
    qsizetype end = start;
    while (end < text.size() && (text[end] == QLatin1Char(' ') || text[end] == QLatin1Char('\t')))
        ++end;
    return text.mid(start, end - start);
}

// The indentation of a block's keys: that of its first indented key line, two blanks otherwise.
// Everything this class inserts into a block follows it, so a four-blank subscription stays valid.
QString keyIndentOf(const QString& block) {
    // The match needs a line break in front, so the key line itself is passed over, and so are
    // comments and list items. For a block of "tun:", "    # note", "    enable: true" the comment
    // line fails on its '#' and the result is the four blanks of the enable line.
    static const RE re(QStringLiteral("\\n([ \\t]+)[^\\s#-]"));
    const auto m = re.match(block);
    return m.hasMatch() ? m.captured(1) : QStringLiteral("  ");
}

// The end of the tun block's enable line (a key at the block's own indentation), or -1. Keys
// are inserted there, so a comment or another key in front of it does not matter.
qsizetype tunAnchor(const QString& block) {
    // The exact indentation goes into the pattern so that an "enable:" nested deeper in the block
    // does not match. The returned position lies in front of the enable line's own line break,
    // which lets an insertion bring its break along.
    const RE re(QStringLiteral("\\n") + RE::escape(keyIndentOf(block)) + QStringLiteral("enable:[^\\n]*"));
    const auto m = re.match(block);
    return m.hasMatch() ? m.capturedEnd() : -1;
}

// Each insertion lands directly below the enable line, so a later one ends up above an earlier
// one. Only the first line of `line` gets the indentation; a text of several lines must carry the
// blanks of its further lines itself.
void insertAtTunAnchor(QString& block, const QString& line) {
    const qsizetype at = tunAnchor(block);
    if (at >= 0)
        block.insert(at, QLatin1Char('\n') + keyIndentOf(block) + line);
}

// Inserts `insertion` right after the first match of `anchor`; nothing when there is none.
void insertAfter(QString& block, const RE& anchor, const QString& insertion) {
    const auto m = anchor.match(block);
    if (m.hasMatch())
        block.insert(m.capturedEnd(), insertion);
}

// An anchor may begin on an earlier line than its key: the one that starts at "dns:" ends on the
// enable line. The key is therefore searched backwards from the end of the match, and the
// indentation is read from the line where it is found.
QString indentOfAnchor(const QString& block, const RE& anchor, const QString& key) {
    const auto m = anchor.match(block);
    if (!m.hasMatch())
        return QStringLiteral("  ");
    return indentOfLineAt(block, block.lastIndexOf(key, m.capturedEnd() - 1));
}

QString boolText(bool on) {
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

// Counts characters, so a tab weighs as much as one blank. The results are only compared with
// other counts made the same way.
int leadingWhitespace(QStringView line) {
    int n = 0;
    while (n < line.size() && line[n].isSpace())
        ++n;
    return n;
}

// Four numbers from 0 to 255 without leading zeros: "256" fails because only "25" can match before
// a dot is due, and "01" fails because "0" must be followed by the dot.
bool isIpv4(const QString& text) {
    static const RE re(QStringLiteral(
        "^(25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)(\\.(25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)){3}$"));
    return re.match(text).hasMatch();
}

// IPv4 in dotted-quad form or IPv6 without a zone; the address family, or 0.
int addressFamily(const QString& text) {
    if (isIpv4(text))
        return 4;
    // A text that is no strict dotted quad must hold a colon to get as far as QHostAddress, so
    // host names and shortened IPv4 forms end here with 0.
    if (!text.contains(QLatin1Char(':')) || text.contains(QLatin1Char('%')))
        return 0;
    QHostAddress addr;
    return addr.setAddress(text) && addr.protocol() == QAbstractSocket::IPv6Protocol ? 6 : 0;
}

QString joinList(const QStringList& list) {
    return QLatin1Char('[') + list.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Whether the character at byte `at` of a UTF-8 text is whitespace, as QChar tells.
bool spaceAt(QByteArrayView text, qsizetype at) {
    // `at` must lie inside the text. An ASCII byte is a whole character in UTF-8 and is judged
    // directly; this is the usual case and spares a conversion.
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
        return QChar::isSpace(lead);
    // Four bytes are the longest UTF-8 sequence, so the slice holds the whole first character.
    // Whatever follows it in the slice is ignored, as only front() is read.
    return QString::fromUtf8(text.sliced(at, std::min<qsizetype>(4, text.size() - at))).front().isSpace();
}

// The text at `pos` up to the end of its line, at least `least` bytes of it, for a pattern that is
// anchored there. The patterns match ASCII only, so the bytes are read one character each (Latin-1):
// a position in the window is a byte offset.
QString windowAt(QByteArrayView text, qsizetype pos, qsizetype least) {
    // The window may run past the line break, because the patterns allow whitespace of any kind,
    // line breaks too, between a key and its value. The end is cut at the size of the text, so a
    // key near the end gives a shorter window.
    qsizetype end = text.indexOf('\n', pos);
    end = std::min(text.size(), std::max(end < 0 ? text.size() : end, pos + least));
    return QString::fromLatin1(text.sliced(pos, end - pos));
}

// A small part of a configuration as text, for the patches that work on a block alone.
QString textOf(QByteArrayView bytes, std::pair<qsizetype, qsizetype> span) {
    return QString::fromUtf8(bytes.sliced(span.first, span.second - span.first));
}
} // namespace

// ---------------------------------------------------------------------------------------------

ProxyConfigManager::ProxyConfigManager(RunSource source) : m_source(std::move(source)) {
    // runValues falls back to m_run when there is no source, so an empty source would otherwise go
    // unnoticed and patch the configuration with both ports at 0.
    if (!m_source)
        qFatal("ProxyConfigManager: built without the run's ports and configuration");
}

ProxyConfigManager::RunValues ProxyConfigManager::appRunValues() {
    const AppConfigService* config = AppConfigService::instance();
    return RunValues{ProxyPortService::instance()->mixedPort(), ControllerEndpoint::port(),
                     config->dnsConfig(), config->preProxyConfig()};
}

QCoro::Task<QByteArray>
ProxyConfigManager::applyTunAndDnsOnWorker(QByteArray text, QString interfaceName, bool tunEnabled,
                                           std::optional<QStringList> serverAddresses) const {
    // The source is asked here, before the work moves to the worker. The copy holds plain values
    // and no source, so the patches on the worker do not call back into the application's
    // services.
    const ProxyConfigManager forRun(runValues());
    // The lambda owns the text, the names and the manager copy it works with and does not capture
    // `this`, so nothing it reads depends on the caller's objects while the task is awaited.
    auto patching = runOnWorker([forRun, text = std::move(text), interfaceName = std::move(interfaceName),
                                 tunEnabled, serverAddresses = std::move(serverAddresses)] {
        return forRun.applyTunAndDns(text, interfaceName, tunEnabled, serverAddresses);
    });
    co_return co_await std::move(patching);
}

QByteArray ProxyConfigManager::applyTunAndDns(const QByteArray& text, const QString& interfaceName,
                                              bool tunEnabled,
                                              const std::optional<QStringList>& serverAddresses) const {
    QByteArray out = normalizeController(text);
    out = normalizeMixedPort(std::move(out));
    // With TUN off the addresses are dropped. patchTunBlock then works with an empty list, which
    // still makes patchRouteExcludes take out an exclusion list the subscription brought along.
    const std::optional<QStringList> excludes = tunEnabled ? serverAddresses : std::nullopt;
    out = patchTunBlock(std::move(out), tunEnabled, interfaceName, excludes);
    out = patchOutboundInterface(std::move(out), tunEnabled, interfaceName);
    return patchDns(std::move(out), tunEnabled);
}

// The line break and the prefix are searched as one: a configuration runs to megabytes, and stopping
// at every line costs milliseconds each time.
qsizetype ProxyConfigManager::findLineStartingWith(QByteArrayView text, QByteArrayView prefix,
                                                   qsizetype from) {
    // The first line has no line break in front of it, so the search below would miss it.
    if (from == 0 && text.startsWith(prefix))
        return 0;
    const QByteArray needle = '\n' + prefix.toByteArray();
    // Starting one byte early includes the break that ends the previous line, so a line that
    // begins exactly at `from` is found. For "a: 1\ntun:" and the prefix "tun:" the break is at 4
    // and the result is 5, with `from` at 0 as well as at 5.
    const qsizetype at = findBytes(text, needle, std::max<qsizetype>(from - 1, 0));
    return at < 0 ? -1 : at + 1;
}

std::optional<std::pair<qsizetype, qsizetype>> ProxyConfigManager::findTopLevelBlock(QByteArrayView text,
                                                                                     QByteArrayView key) {
    const qsizetype start = findLineStartingWith(text, key.toByteArray() + ':');
    if (start < 0)
        return std::nullopt;
    const qsizetype rest = start + key.size() + 1;
    if (rest < text.size() && !spaceAt(text, rest))
        return std::pair{start, rest};
    // Blank lines belong to the block, since the character after their break is whitespace again.
    // In "tun:\n  enable: true\n\ndns:\n" the break at 19 is followed by another one, the break at
    // 20 by "d", and the span is 0 to 21.
    for (qsizetype nl = text.indexOf('\n', rest); nl >= 0; nl = text.indexOf('\n', nl + 1)) {
        // A break that ends the text has no next line, so it does not close the block; the return
        // below then takes everything up to the end.
        if (nl + 1 < text.size() && !spaceAt(text, nl + 1))
            return std::pair{start, nl + 1};
    }
    return std::pair{start, text.size()};
}

// Works in three stages: leave the text when a key already holds this run's port, else replace the
// addresses with the default port, else replace the rest of the line after each key, whatever it
// holds.
QByteArray ProxyConfigManager::normalizeController(const QByteArray& text) const {
    static constexpr QByteArrayView kKey = "external-controller:";
    // A text without the key comes back as it is: this step adjusts a controller line and does not
    // add one.
    if (!containsBytes(text, "external-controller"))
        return text;
    const QString p = QString::number(controllerPort());
    // The patterns only ever look at the text right after each key, so they run on short windows.
    constexpr qsizetype kWindow = 256;
    // The lookahead keeps a port from matching as the beginning of a longer one: with port 909 in
    // force, a line with 9090 does not count as current.
    const RE current(
        QStringLiteral("\\Aexternal-controller:\\s*['\"]?127\\.0\\.0\\.1:%1['\"]?(?!\\d)").arg(p));
    for (qsizetype pos = findBytes(text, kKey); pos >= 0; pos = findBytes(text, kKey, pos + 1)) {
        if (current.match(windowAt(text, pos, kWindow)).hasMatch()) {
            appLog(QStringLiteral("[ProxyConfigManager] ✅ external-controller 已是 %1，无需替换").arg(p));
            return text;
        }
    }
    const QByteArray replacement = "external-controller: 127.0.0.1:" + p.toLatin1();
    // `matchLength(pos)`: the length of the match at the key at `pos`, or -1.
    const auto replaceAll = [&](const auto& matchLength, bool& replaced) {
        QByteArray out;
        // Everything in front of `copied` has been dealt with. The result is built from the
        // stretches between the matches, so the text is not shifted again at each replacement.
        qsizetype copied = 0;
        for (qsizetype pos = findBytes(text, kKey); pos >= 0; pos = findBytes(text, kKey, pos + 1)) {
            // A key inside a stretch that was already replaced, such as one repeated in a trailing
            // comment on the same line, must not be handled again: the copy would start behind its
            // own position.
            if (pos < copied)
                continue;
            const qsizetype length = matchLength(pos);
            if (length < 0)
                continue;
            // The reserve waits for the first match, so a pass without one allocates nothing. The
            // extra 64 bytes leave room for a replacement longer than the old address.
            if (out.isEmpty())
                out.reserve(text.size() + 64);
            out.append(QByteArrayView(text).sliced(copied, pos - copied));
            out.append(replacement);
            copied = pos + length;
        }
        // A match covers at least the key, so `copied` is above 0 exactly when something was
        // replaced.
        replaced = copied > 0;
        if (!replaced)
            return text;
        out.append(QByteArrayView(text).sliced(copied));
        return out;
    };
    static const RE defaultRe(QStringLiteral("\\Aexternal-controller:\\s*['\"]?127\\.0\\.0\\.1:9090['\"]?"));
    const auto defaultLength = [&](qsizetype pos) {
        const auto m = defaultRe.match(windowAt(text, pos, kWindow));
        // The window has one character per byte, so this length can be added to a byte offset.
        return m.hasMatch() ? m.capturedLength() : -1;
    };
    // The rest of the key's line.
    const auto lineLength = [&](qsizetype pos) {
        const qsizetype nl = text.indexOf('\n', pos);
        return (nl < 0 ? text.size() : nl) - pos;
    };
    bool replaced = false;
    QByteArray out = replaceAll(defaultLength, replaced);
    // No default address was found, for instance because the controller listens on another host or
    // port. The second pass overwrites each key up to the end of its line, a trailing comment
    // included.
    if (!replaced) {
        out = replaceAll(lineLength, replaced);
        appLog(QStringLiteral("[ProxyConfigManager] 🔧 已强制替换 external-controller 为 %1").arg(p));
    } else {
        appLog(QStringLiteral("[ProxyConfigManager] ✅ external-controller 端口已替换为 %1").arg(p));
    }
    return out;
}

QByteArray ProxyConfigManager::normalizeMixedPort(QByteArray text) const {
    static constexpr QByteArrayView kKey = "mixed-port:";
    const int port = mixedPort();
    static const RE re(QStringLiteral("\\Amixed-port:\\s*(\\d+)"));
    // The first key followed by digits decides; one with anything else behind it is passed over.
    // If none qualifies, a new line is added at the top.
    for (qsizetype pos = findBytes(text, kKey); pos >= 0; pos = findBytes(text, kKey, pos + 1)) {
        const auto m = re.match(QString::fromLatin1(
            QByteArrayView(text).sliced(pos, std::min<qsizetype>(128, text.size() - pos))));
        if (!m.hasMatch())
            continue;
        bool ok = false;
        const int old = m.captured(1).toInt(&ok);
        // toInt fails for a number beyond the range of int, and such a line is left as it stands,
        // just like one that already has the right port.
        if (!ok || old == port)
            return text;
        // Only the key and its digits are replaced, so the rest of the line stays: with port 7897,
        // "mixed-port: 7890 # local" becomes "mixed-port: 7897 # local".
        text.replace(pos, m.capturedLength(), "mixed-port: " + QByteArray::number(port));
        appLog(QStringLiteral("[ProxyConfigManager] mixed-port %1 -> %2").arg(old).arg(port));
        return text;
    }
    appLog(QStringLiteral("[ProxyConfigManager] 添加 mixed-port: %1").arg(port));
    // At the very top the line is sure to be at column 0 and outside every block, whatever the
    // text holds.
    text.prepend("mixed-port: " + QByteArray::number(port) + '\n');
    return text;
}

QStringList ProxyConfigManager::routeExcludeCidrs(const QStringList& addresses) {
    QStringList out;
    for (const QString& raw : addresses) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty())
            continue;
        QString cidr;
        const qsizetype slash = entry.indexOf(QLatin1Char('/'));
        if (slash >= 0) {
            // Only the part in front of the slash is tested for being an address; the entry then
            // keeps the prefix length it came with.
            if (addressFamily(entry.left(slash)) == 0)
                continue;
            cidr = entry;
        } else {
            const int family = addressFamily(entry);
            if (family == 0)
                continue;
            cidr = entry + (family == 4 ? QStringLiteral("/32") : QStringLiteral("/128"));
        }
        // Duplicates are compared in their finished form, so a bare IPv4 address and the same
        // address written with /32 give one entry.
        if (!out.contains(cidr))
            out.append(cidr);
    }
    return out;
}

QByteArray ProxyConfigManager::patchTunBlock(QByteArray text, bool tunEnabled, const QString& interfaceName,
                                             const std::optional<QStringList>& serverAddresses) const {
    // A missing address list and TUN being off both end in an empty list, which means no
    // exclusions further down.
    const QStringList cidrs =
        tunEnabled && serverAddresses ? routeExcludeCidrs(*serverAddresses) : QStringList();
    const QString nameForLog = interfaceName.isEmpty() ? QStringLiteral("auto") : interfaceName;
    const auto span = findTopLevelBlock(text, "tun");
    // A value on the key line (a flow map, or a scalar such as "~") is no block to patch.
    static const RE flowRe(QStringLiteral("^tun:[ \\t]*[^\\s#]"), kMultiline);

    if (span) {
        QString block = textOf(text, *span);
        // A comment on the key line does not count as a value, so "tun: # note" is still patched
        // as a block, while "tun: {enable: true}" goes on to be removed and written anew.
        if (!flowRe.match(block).hasMatch()) {
            appLog(QStringLiteral("[ProxyConfigManager] 更新现有 TUN 配置 (path=patch-existing, enable: %1, "
                                  "interface: %2, exclude=%3, expectedDevice=%4)")
                       .arg(boolText(tunEnabled), nameForLog, joinList(cidrs), kDeviceLabel));
            // The enable line is the anchor of every insertion below; a block without one (or
            // with it behind a comment or another key) still gets the switch and the keys.
            const QString ind = keyIndentOf(block);
            const QString enableLine = ind + QStringLiteral("enable: ") + boolText(tunEnabled);
            if (const qsizetype at = tunAnchor(block); at >= 0) {
                // The anchor is the end of the enable line, so the stretch from here to it is the
                // whole line, and a comment behind the old value goes with it.
                const qsizetype lineStart = block.lastIndexOf(QLatin1Char('\n'), at - 1) + 1;
                block.replace(lineStart, at - lineStart, enableLine);
            } else {
                qsizetype keyLineEnd = block.indexOf(QLatin1Char('\n'));
                // The key line can be the end of the text without a break. "tun:" then becomes
                // "tun:\n" with the break at 4, and the enable line goes in at 5.
                if (keyLineEnd < 0) {
                    block += QLatin1Char('\n');
                    keyLineEnd = block.size() - 1;
                }
                block.insert(keyLineEnd + 1, enableLine + QLatin1Char('\n'));
            }

            static const RE stackRe(QStringLiteral("(\\n\\s+)stack:\\s*\\S+"));
            // Once the enable line stands at the key indentation, tunAnchor can find it for this
            // and the later insertions; that is why the switch is written first.
            if (const auto m = stackRe.match(block); !m.hasMatch())
                insertAtTunAnchor(block, QStringLiteral("stack: ") + kStack);
            else
                block.replace(m.capturedStart(), m.capturedLength(),
                              m.captured(1) + QStringLiteral("stack: ") + kStack);

            static const RE deviceRe(QStringLiteral("\\n[ \\t]+device:[^\\n]*"));
            // The match takes the break in front of the line and leaves the one behind it, so the
            // neighbouring lines stay apart.
            if (const auto m = deviceRe.match(block); m.hasMatch())
                block.remove(m.capturedStart(), m.capturedLength());

            static const RE autoRouteRe(QStringLiteral("(\\n\\s+)auto-route:\\s*\\S+"));
            if (const auto m = autoRouteRe.match(block); !m.hasMatch()) {
                appLog(
                    QStringLiteral("[ProxyConfigManager] 订阅 tun 块缺 auto-route 字段，注入 auto-route: true"
                                   "（TUN 启用语义要求接管系统路由）"));
                insertAtTunAnchor(block, QStringLiteral("auto-route: true"));
            } else {
                // The captured break and indentation are put back, so the key keeps its place. The
                // value becomes true whatever it was, even when the enable line says false.
                block.replace(m.capturedStart(), m.capturedLength(),
                              m.captured(1) + QStringLiteral("auto-route: true"));
            }

            // A hijack list the subscription has is kept untouched; the default entry comes in
            // only when the key is absent.
            if (!block.contains(QLatin1String("dns-hijack:"))) {
                appLog(QStringLiteral("[ProxyConfigManager] 添加 dns-hijack 配置"));
                // The list item brings its own indentation, two blanks deeper than the key: with
                // four-blank keys it starts after six.
                insertAtTunAnchor(block, QStringLiteral("dns-hijack:\n") + ind + QStringLiteral("  - ") +
                                             kDnsHijack);
            }

            block = patchRouteExcludes(block, cidrs);
            // The interface patch works on the first top-level tun block: this one.
            block = patchTunInterface(block, interfaceName);
            // The span is still valid, because up to here only the copy in `block` was edited. It
            // counts bytes, hence the conversion back to UTF-8 before the replacement.
            text.replace(span->first, span->second - span->first, block.toUtf8());
            dumpTunBlock(block, QStringLiteral("patch-existing"));
            return text;
        }
        appLog(QStringLiteral("[ProxyConfigManager] 检测到 flow style tun 块，删除后重写为 block 形式"));
        // Taking the old value out first avoids a second "tun" key next to the block appended
        // below.
        text.remove(span->first, span->second - span->first);
    }

    appLog(QStringLiteral("[ProxyConfigManager] 添加完整 TUN 配置 (path=append-full, enable: %1, device: %2, "
                          "interface: %3, exclude=%4)")
               .arg(boolText(tunEnabled), kDeviceLabel, nameForLog, joinList(cidrs)));
    QString tun = QStringLiteral("tun:\n  enable: ") + boolText(tunEnabled) + QStringLiteral("\n  stack: ") +
                  kStack + QStringLiteral("\n  auto-route: true\n");
    // Automatic detection and a named interface exclude each other: it is true exactly when no
    // interface was chosen.
    tun +=
        QStringLiteral("  auto-detect-interface: ") + boolText(interfaceName.isEmpty()) + QLatin1Char('\n');
    tun += QStringLiteral("  dns-hijack:\n    - ") + kDnsHijack + QLatin1Char('\n');
    if (!cidrs.isEmpty()) {
        tun += QStringLiteral("  route-exclude-address:\n");
        for (const QString& c : cidrs)
            tun += QStringLiteral("    - ") + c + QLatin1Char('\n');
    }
    // The leading break ends a last line that has none, and the comment at column 0 closes
    // whatever block came before.
    text += (QStringLiteral("\n# TUN 配置（自动添加）\n") + tun).toUtf8();
    // The appended block is the only top-level tun block left.
    dumpTunBlock(tun, QStringLiteral("append-full"));
    return text;
}

QString ProxyConfigManager::patchRouteExcludes(const QString& block, const QStringList& cidrs) const {
    static const RE flowRe(QStringLiteral("\\n\\s+route-exclude-address:\\s*\\[[^\\]]*\\][^\\n]*"));
    static const RE listRe(QStringLiteral("\\n\\s+route-exclude-address:\\s*\\n(?:\\s+-\\s*\\S+\\n?)+"));
    QString out = block;
    out.remove(flowRe);
    // The list pattern swallows the break behind its last item, so one is put back to keep the
    // next key on its own line. The bracket form above leaves its closing break in place and needs
    // none.
    out.replace(listRe, QStringLiteral("\n"));
    if (cidrs.isEmpty())
        return out;
    const QString ind = keyIndentOf(out);
    // The new key goes to the end of the block, which has no closing break when the block ends a
    // text without one.
    if (!out.endsWith(QLatin1Char('\n')))
        out += QLatin1Char('\n');
    QStringList lines;
    for (const QString& c : cidrs)
        lines.append(ind + QStringLiteral("  - ") + c);
    out +=
        ind + QStringLiteral("route-exclude-address:\n") + lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    return out;
}

QString ProxyConfigManager::patchTunInterface(const QString& block, const QString& interfaceName) const {
    static const RE autoDetectRe(QStringLiteral("\\n\\s+auto-detect-interface:\\s*\\S+"));
    static const RE quotedNameRe(QStringLiteral("\\n\\s+interface-name:\\s*\"(?:[^\"\\\\\\n]|\\\\.)*\""));
    static const RE nameRe(QStringLiteral("\\n\\s+interface-name:\\s*\\S+"));
    QString out = block;
    // The old line goes and a new one is written at the anchor, so the key occurs once whether or
    // not the subscription had it.
    out.remove(autoDetectRe);
    // The core reads the interface at the top level only (patchOutboundInterface writes it there).
    out.remove(quotedNameRe);
    out.remove(nameRe);
    insertAtTunAnchor(out, QStringLiteral("auto-detect-interface: ") + boolText(interfaceName.isEmpty()));
    return out;
}

QByteArray ProxyConfigManager::patchOutboundInterface(QByteArray text, bool tunEnabled,
                                                      const QString& interfaceName) const {
    // Every top-level interface line goes, with its line break.
    static constexpr QByteArrayView kInterfaceKey = "interface-name:";
    // After a removal the next line has moved up to `at`, so the search resumes there and finds
    // two such lines in a row.
    for (qsizetype at = findLineStartingWith(text, kInterfaceKey); at >= 0;
         at = findLineStartingWith(text, kInterfaceKey, at)) {
        const qsizetype nl = text.indexOf('\n', at);
        text.remove(at, nl < 0 ? text.size() - at : nl + 1 - at);
    }
    // The old lines are gone by now, so without TUN or a chosen interface the text ends up with no
    // top-level interface line.
    if (!tunEnabled || interfaceName.isEmpty())
        return text;
    const QByteArray line = "interface-name: " + quoteYamlString(interfaceName).toUtf8() + '\n';
    // Beside the tun block, which is always there by now; the end of the text otherwise.
    const auto span = findTopLevelBlock(text, "tun");
    // The block is looked up after the removals, which may have shifted it. Its end is the start
    // of a line, so the new key stands at column 0 and does not become part of the block.
    qsizetype at = span ? span->second : text.size();
    // Without this break the key would be glued to the last line when the text does not end with
    // one.
    if (at > 0 && text[at - 1] != '\n') {
        text.insert(at, '\n');
        ++at;
    }
    text.insert(at, line);
    return text;
}

void ProxyConfigManager::dumpTunBlock(const QString& block, const QString& label) const {
    const QString prefix = QStringLiteral("[ProxyConfigManager] [tun-dump:%1] ").arg(label);
    if (block.isEmpty()) {
        appLog(prefix + QStringLiteral("⚠️ 最终 yaml 无 tun 块"));
        return;
    }
    // The line break in the pattern limits the check to lines below the key line. The mtu is only
    // reported: the tun patches here do not write one.
    const auto has = [&](const char* field) {
        const RE re(QStringLiteral("\\n\\s+%1:\\s*\\S").arg(QLatin1String(field)));
        return boolText(re.match(block).hasMatch());
    };
    appLog(
        prefix +
        QStringLiteral("字段存在性: device=%1, auto-route=%2, stack=%3, mtu=%4, auto-detect-interface=%5")
            .arg(has("device"), has("auto-route"), has("stack"), has("mtu"), has("auto-detect-interface")));
    appLog(prefix + QStringLiteral("----- 最终 tun 块开始 -----\n") + block + QLatin1Char('\n') + prefix +
           QStringLiteral("----- 最终 tun 块结束 -----"));
}

QByteArray ProxyConfigManager::patchDns(QByteArray text, bool tunEnabled) const {
    appLog(QStringLiteral("[ProxyConfigManager] 处理 DNS 配置 (TUN=%1)...").arg(boolText(tunEnabled)));
    const auto span = findTopLevelBlock(text, "dns");
    if (!span) {
        appLog(QStringLiteral("[ProxyConfigManager] ⚠️ 未找到 DNS 配置，添加默认配置"));
        text += DnsDefaults::fallbackBlock(currentDnsConfig()).toUtf8();
        return text;
    }
    // The sanitised block keeps its "dns:" line and ends with a line break, so the span of the
    // block in the sanitised text starts at the same place.
    const QString original = textOf(text, *span);
    const std::optional<QString> sanitized = sanitizeDnsBlock(original);
    // From here on `block` is the working copy, while `original` stays as the measure of whether
    // anything changed.
    QString block = sanitized.value_or(original);
    const auto commit = [&](const QString& newBlock) {
        // The text is rewritten only when the block differs, so an untouched configuration keeps
        // its exact bytes. `text` has not been edited since the lookup, so the span still fits.
        if (sanitized || newBlock != original)
            text.replace(span->first, span->second - span->first, newBlock.toUtf8());
        return text;
    };
    if (!tunEnabled) {
        appLog(QStringLiteral("[ProxyConfigManager] ✅ TUN 未启用，保留现有 DNS 配置"));
        // Blocked resolvers are removed with TUN off as well; only the fake-ip completion below
        // depends on TUN.
        return commit(block);
    }
    static const RE modeRe(QStringLiteral("enhanced-mode:\\s*(\\S+)"));
    const auto mode = modeRe.match(block);
    // A block without an enhanced-mode passes this test and is completed as fake-ip; one that
    // names another mode keeps it.
    if (mode.hasMatch() && mode.captured(1) != QLatin1String("fake-ip")) {
        appLog(QStringLiteral("[ProxyConfigManager] ✅ DNS enhanced-mode=%1，非 fake-ip，保留不修改")
                   .arg(mode.captured(1)));
        return commit(block);
    }
    appLog(QStringLiteral("[ProxyConfigManager] 🔧 TUN 启用 + fake-ip 模式，确保 DNS 配置正确"));
    static const RE enableRe(QStringLiteral("(\\n\\s+)enable:\\s*\\S+"));
    if (const auto m = enableRe.match(block); m.hasMatch())
        block.replace(m.capturedStart(), m.capturedLength(), m.captured(1) + QStringLiteral("enable: true"));
    // The mode must come before the range, whose anchor is the enhanced-mode line. With TUN on, a
    // block of just "enable: false" becomes enable: true, then enhanced-mode: fake-ip, then the
    // range. The anchor here expects enable directly below "dns:"; without a match nothing is
    // inserted.
    if (!mode.hasMatch()) {
        static const RE anchor(QStringLiteral("(dns:\\s*\\n\\s*enable:\\s*\\S+)"));
        const QString ind = indentOfAnchor(block, anchor, QStringLiteral("enable"));
        insertAfter(block, anchor, QLatin1Char('\n') + ind + QStringLiteral("enhanced-mode: fake-ip"));
    }
    if (!block.contains(QLatin1String("fake-ip-range:"))) {
        static const RE anchor(QStringLiteral("(enhanced-mode:\\s*\\S+)"));
        const QString ind = indentOfAnchor(block, anchor, QStringLiteral("enhanced-mode"));
        insertAfter(block, anchor,
                    QLatin1Char('\n') + ind + QStringLiteral("fake-ip-range: ") + kFakeIpRange);
    }
    return commit(block);
}

QByteArray ProxyConfigManager::sanitizeDnsFallback(QByteArray text) const {
    const auto span = findTopLevelBlock(text, "dns");
    if (!span)
        return text;
    // No value means that nothing was blocked, and the text goes back unchanged.
    if (const auto block = sanitizeDnsBlock(textOf(text, *span)))
        text.replace(span->first, span->second - span->first, block->toUtf8());
    return text;
}

// Walks the lines as a small state machine: outside a fallback list lines are copied, inside it
// the blocked items are dropped and counted. Having no result tells the caller to leave its text
// alone.
std::optional<QString> ProxyConfigManager::sanitizeDnsBlock(const QString& block) const {
    QStringList lines = block.split(QLatin1Char('\n'));
    QStringList keptLines;
    keptLines.reserve(lines.size());
    // The colon right after the name keeps "fallback-filter:" from matching, and the line end
    // limits the match to a key whose list follows on the next lines.
    static const RE keyRe(QStringLiteral("^(\\s*)fallback:\\s*$"));
    bool inside = false;
    int keyIndent = 0;
    int removed = 0;
    int kept = 0;
    for (const QString& line : lines) {
        if (!inside) {
            if (const auto m = keyRe.match(line); m.hasMatch()) {
                keyIndent = int(m.captured(1).size());
                kept = 0;
                inside = true;
            }
            keptLines.append(line);
            continue;
        }
        const int indent = leadingWhitespace(line);
        const QString t = line.mid(indent);
        // Blank lines and comments say nothing about the structure, so they are kept and do not
        // end the list, however little they are indented.
        if (t.isEmpty() || t.startsWith(QLatin1Char('#'))) {
            keptLines.append(line);
            continue;
        }
        if (indent > keyIndent) {
            if (t.startsWith(QLatin1String("- "))) {
                if (isBlockedResolver(t.mid(2).trimmed())) {
                    ++removed;
                    continue;
                }
                ++kept;
            }
            keptLines.append(line);
            continue;
        }
        // A line indented no deeper than the key belongs to what comes after the list, so it is
        // kept and the state goes back to copying.
        inside = false;
        keptLines.append(line);
    }
    if (removed == 0)
        return std::nullopt;
    QString newBlock = keptLines.join(QLatin1Char('\n'));
    // With three entries of which one is blocked, `removed` is 1 and `kept` is 2, and the key
    // stays with its two items. With every entry blocked the key would have no items left, so it
    // goes, together with the filter that belongs to it.
    if (kept > 0) {
        appLog(QStringLiteral(
                   "[ProxyConfigManager] 🧹 DNS sanitizer: 清理 %1 条被封 DNS (fallback 剩 %2 条)")
                   .arg(removed)
                   .arg(kept));
    } else {
        newBlock = removeYamlKey(newBlock, QStringLiteral("fallback"));
        newBlock = removeYamlKey(newBlock, QStringLiteral("fallback-filter"));
        appLog(QStringLiteral("[ProxyConfigManager] 🧹 DNS sanitizer: 清理 %1 条被封 DNS，fallback "
                              "清空，移除 fallback + "
                              "fallback-filter")
                   .arg(removed));
    }
    // The text behind the block follows immediately once it is put back, so the last line has to
    // be closed.
    if (!newBlock.isEmpty() && !newBlock.endsWith(QLatin1Char('\n')))
        newBlock += QLatin1Char('\n');
    return newBlock;
}

bool ProxyConfigManager::isBlockedResolver(const QString& entry) {
    QString t = entry;
    t.remove(QLatin1Char('\'')).remove(QLatin1Char('"'));
    t = t.trimmed();
    if (const qsizetype hash = t.indexOf(QLatin1Char('#')); hash >= 0)
        t = t.left(hash).trimmed();
    if (t.isEmpty())
        return false;
    t = t.toLower();
    // A marker may stand anywhere in the entry, scheme and port included. The entry is in lower
    // case by now, so a marker has to be in lower case to match.
    for (const QString& marker : DnsDefaults::blockedResolverMarkers())
        if (t.contains(marker))
            return true;
    return false;
}

QString ProxyConfigManager::removeYamlKey(const QString& text, const QString& key) {
    // The name is escaped and must be followed by the colon, so "fallback" does not take
    // "fallback-filter" with it. Nothing is demanded behind the colon: a value on the key line is
    // removed too.
    const RE keyRe(QStringLiteral("^(\\s*)") + RE::escape(key) + QLatin1Char(':'));
    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList out;
    bool inBlock = false;
    int indent = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (!inBlock) {
            if (const auto m = keyRe.match(line); m.hasMatch()) {
                inBlock = true;
                indent = int(m.captured(1).size());
                continue;
            }
            out.append(line);
            continue;
        }
        const int lead = leadingWhitespace(line);
        // Blank lines inside the removed part go as well, except the last element: it is the empty
        // piece behind the final break, and keeping it lets the joined text still end with one.
        // "dns:\n  fallback:\n    - a\n" thus becomes "dns:\n".
        if (lead == line.size()) {
            if (i == lines.size() - 1)
                out.append(line);
            continue;
        }
        if (lead > indent)
            continue;
        inBlock = false;
        out.append(line);
    }
    return out.join(QLatin1Char('\n'));
}
