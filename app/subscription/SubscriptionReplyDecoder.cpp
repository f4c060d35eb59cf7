// Reply decoding of SubscriptionService: plain-text judgement, trial decryption, Base64 layer.
#include "subscription/SubscriptionService.h"

#include "base/AesUtil.h"
#include "base/AppLog.h"
#include "config/AppConfigService.h"
#include "subscription/ProtocolParser.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>

namespace {

void log(const QString& line) {
    appLog(QStringLiteral("[SubscriptionService] ") + line);
}

const QStringList& linkPrefixes() {
    static const QStringList prefixes = {"ss://",     "ssr://",      "vmess://",     "vless://",
                                         "trojan://", "hysteria://", "hysteria2://", "hy2://",
                                         "tuic://",   "anytls://",   "socks://",     "socks5://",
                                         "http://",   "https://",    "snell://",     "wireguard://"};
    return prefixes;
}

const QSet<QString>& clashTopLevelKeys() {
    static const QSet<QString> keys = {"proxies",
                                       "proxy-groups",
                                       "proxy-providers",
                                       "rules",
                                       "rule-providers",
                                       "sub-rules",
                                       "listeners",
                                       "port",
                                       "mixed-port",
                                       "socks-port",
                                       "redir-port",
                                       "tproxy-port",
                                       "allow-lan",
                                       "bind-address",
                                       "mode",
                                       "log-level",
                                       "ipv6",
                                       "secret",
                                       "external-controller",
                                       "external-ui",
                                       "interface-name",
                                       "hosts",
                                       "dns",
                                       "tun",
                                       "profile",
                                       "experimental",
                                       "authentication",
                                       "geodata-mode",
                                       "geox-url",
                                       "find-process-mode",
                                       "global-client-fingerprint",
                                       "tcp-concurrent",
                                       "unified-delay",
                                       "keep-alive-interval",
                                       "global-ua",
                                       "skip-auth-prefixes",
                                       "outbounds",
                                       "inbounds",
                                       "route",
                                       "log",
                                       "ntp",
                                       "endpoints",
                                       "sniffer",
                                       "use-hosts",
                                       "script",
                                       "clash-for-android",
                                       "providers",
                                       "general",
                                       "name",
                                       "proxy",
                                       "server",
                                       "servers"};
    return keys;
}

bool hasControlCharacter(QStringView s) {
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (u <= 0x08 || u == 0x0B || u == 0x0C || (u >= 0x0E && u <= 0x1F))
            return true;
    }
    return false;
}

} // namespace

QString contentDigest(const QString& text) {
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

QString contentKind(const QString& text) {
    const QStringView t = QStringView(text).trimmed();
    if (t.contains(QLatin1String("://")))
        return QStringLiteral("links");
    if (t.startsWith(u'{') || t.startsWith(u'['))
        return QStringLiteral("json");
    if (t.startsWith(u'<'))
        return QStringLiteral("html");
    if (hasControlCharacter(t.left(512)))
        return QStringLiteral("binary");
    const bool base64 = std::all_of(t.begin(), t.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return c.isSpace() || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
               (u >= u'0' && u <= u'9') || u == u'+' || u == u'/' || u == u'=' || u == u'-' || u == u'_';
    });
    return base64 ? QStringLiteral("base64") : QStringLiteral("text");
}

std::optional<QString> readIvHeader(const QMap<QString, QString>& headers) {
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        if (it.key().toLower() == QLatin1String("x-iv"))
            return it.value();
    return std::nullopt;
}

bool SubscriptionService::commentLooksReadable(const QString& line) {
    static const QRegularExpression lead(QStringLiteral("^#+\\s*"));
    QString s = line;
    s.remove(lead);
    if (s.isEmpty())
        return true;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if ((u >= 0x4E00 && u <= 0x9FA5) || (u >= 0x3040 && u <= 0x30FF) || (u >= 0xAC00 && u <= 0xD7AF))
            return true;
    }
    static const QString banned = QStringLiteral("`{}|^~\\<>");
    for (QChar c : s)
        if (banned.contains(c))
            return false;
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{4}"));
    if (!word.match(s).hasMatch())
        return false;
    static const QString allowedPunctuation = QStringLiteral(" .,:/_@=+()-");
    qsizetype ok = 0;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
            allowedPunctuation.contains(c))
            ++ok;
    }
    return ok * 10 >= s.size() * 9;
}

bool SubscriptionService::looksLikeSubscriptionText(const QString& text) {
    const QStringView head = QStringView(text).left(512);
    if (hasControlCharacter(head))
        return false;
    static const QRegularExpression jsonOpen(QStringLiteral("^\\{\\s*\"[A-Za-z_][A-Za-z0-9_-]{2,}\"\\s*:"));
    static const QRegularExpression iniSection(QStringLiteral("^\\[[A-Za-z][A-Za-z0-9 _-]{2,}\\]"));
    static const QRegularExpression yamlKey(QStringLiteral("^([a-z][a-z0-9_-]*)\\s*:"));
    for (QStringView raw : head.tokenize(u'\n')) {
        const QString line = raw.trimmed().toString();
        if (line.isEmpty() || line == QLatin1String("---"))
            continue;
        const QString lower = line.toLower();
        if (line.startsWith(u'#')) {
            if (lower.startsWith(QLatin1String("#!managed-config")))
                return true;
            if (!commentLooksReadable(line))
                return false;
            continue;
        }
        for (const QString& prefix : linkPrefixes())
            if (lower.startsWith(prefix))
                return true;
        if (jsonOpen.match(line).hasMatch() || iniSection.match(line).hasMatch())
            return true;
        const auto m = yamlKey.match(lower);
        return m.hasMatch() && clashTopLevelKeys().contains(m.captured(1));
    }
    return false;
}

bool SubscriptionService::looksLikePlainSubscription(const QString& text) {
    QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    if (t.startsWith(u'\uFEFF'))
        t = t.mid(1).trimmed();
    if (looksLikeSubscriptionText(t))
        return true;
    QString head = t.left(2048);
    head.removeIf([](QChar c) { return c.isSpace(); });
    head.truncate(head.size() - head.size() % 4);
    if (head.isEmpty())
        return false;
    for (QChar& c : head) {
        if (c == u'-')
            c = u'+';
        else if (c == u'_')
            c = u'/';
    }
    const auto decoded =
        QByteArray::fromBase64Encoding(head.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || head.toLatin1().size() != head.size())
        return false;
    return looksLikeSubscriptionText(QString::fromUtf8(*decoded).trimmed());
}

QString SubscriptionService::decodeBase64IfNeeded(const QString& text) {
    if (text.contains(QLatin1String(": ")) || text.startsWith(QLatin1String("proxies:")))
        return text;
    // Panels wrap long Base64 bodies; the line breaks are not part of the data.
    QString compact = text.trimmed();
    compact.removeIf([](QChar c) { return c.isSpace(); });
    try {
        QString decoded = ProtocolParser::decodeBase64Text(compact);
        log(QStringLiteral("✅ Base64 解码成功"));
        return decoded;
    } catch (const std::exception& e) {
        log(QStringLiteral("Base64 解码失败: %1，使用原始内容").arg(errorText(e)));
        return text;
    }
}

QStringList SubscriptionService::candidateKeys(const ApiSettings& settings) {
    QStringList keys;
    auto add = [&keys](const QString& key) {
        const QString k = key.trimmed();
        if (!k.isEmpty() && !keys.contains(k))
            keys << k;
    };
    add(settings.subscriptionKey);
    if (settings.key.trimmed().size() == 16)
        add(settings.key);
    add(AesUtil::builtinAesKey());
    return keys;
}

QStringList SubscriptionService::candidateIvs(const std::optional<QString>& sentIv) {
    QStringList ivs;
    if (sentIv && !sentIv->trimmed().isEmpty())
        ivs << sentIv->trimmed();
    const QString builtin = AesUtil::builtinAesIv();
    if (!builtin.isEmpty() && !ivs.contains(builtin))
        ivs << builtin;
    return ivs;
}

QString SubscriptionService::decodeReply(const QString& body, bool encrypted,
                                         const std::optional<QString>& expectedDigest,
                                         const std::optional<QString>& iv) {
    return decodeReply(body, encrypted, expectedDigest, iv, AppConfigService::instance()->apiSettings());
}

QString SubscriptionService::decodeReply(const QString& body, bool encrypted,
                                         const std::optional<QString>& expectedDigest,
                                         const std::optional<QString>& iv, const ApiSettings& settings) {
    const QString trimmedBody = body.trimmed();
    if (trimmedBody.isEmpty()) {
        log(QStringLiteral("📩 订阅返回判定: 空内容"));
        return body;
    }
    const QString expected = expectedDigest.value_or(QString()).trimmed().toLower();
    log(QStringLiteral("🔎 解密前: 长度=%1, encrypted=%2, sha=%3, 期望sha=%4")
            .arg(body.size())
            .arg(encrypted ? QStringLiteral("true") : QStringLiteral("false"), contentDigest(body),
                 expected.isEmpty() ? QStringLiteral("无") : expected));
    if ((!expected.isEmpty() && expected == contentDigest(body)) || looksLikePlainSubscription(body)) {
        log(QStringLiteral("📩 订阅返回判定: 明文") + (encrypted
                                                          ? QStringLiteral("（服务端标记了加密但实际未加密）")
                                                          : QStringLiteral("（服务端未加密）")));
        return body;
    }
    const QStringList keys = candidateKeys(settings);
    if (keys.isEmpty()) {
        log(QStringLiteral("📩 订阅返回判定: 疑似密文（本端无可用密钥，原样返回）"));
        return body;
    }
    const QStringList ivs = candidateIvs(iv);
    if (ivs.isEmpty()) {
        log(QStringLiteral("📩 订阅返回判定: 疑似密文（本端无可用 IV，原样返回）"));
        return body;
    }
    for (qsizetype k = 0; k < keys.size(); ++k) {
        for (qsizetype i = 0; i < ivs.size(); ++i) {
            QString plain;
            try {
                plain = AesUtil::decrypt(trimmedBody, keys[k], ivs[i]);
            } catch (const std::exception&) {
                continue;
            }
            const bool accepted =
                expected.isEmpty() ? looksLikePlainSubscription(plain) : contentDigest(plain) == expected;
            if (!accepted)
                continue;
            log(QStringLiteral("📩 订阅返回判定: 密文（解密成功）"));
            log(QStringLiteral("🔓 订阅解密成功，长度: %1 (密钥#%2/%3, IV#%4/%5, sha=%6)")
                    .arg(plain.size())
                    .arg(k + 1)
                    .arg(keys.size())
                    .arg(i + 1)
                    .arg(ivs.size())
                    .arg(contentDigest(plain)));
            return plain;
        }
    }
    log(QStringLiteral("📩 订阅返回判定: 疑似密文（解密失败：密钥/IV 不匹配或内容损坏）"));
    // The formatter does not settle on where to break this text.
    // clang-format off
    log(QStringLiteral("⚠️ 订阅解密未成功（已尝试 %1 个密钥 × %2 个 IV），"
                       "返回原始内容 (长度: %3, 类型: %4)")
            .arg(keys.size())
            .arg(ivs.size())
            .arg(body.size())
            .arg(contentKind(body)));
    // clang-format on
    return body;
}
