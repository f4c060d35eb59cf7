// ProxyConfigManager: the hand-off bytes, the core home with its decoy state, the minimal
// pre-proxy configuration.
#include "coreconfig/ProxyConfigManager.h"

#include "base/AppLog.h"
#include "base/AppPaths.h"
#include "base/Async.h"
#include "base/Clock.h"
#include "base/OrvaneCrypto.h"
#include "base/OrvaneHandoff.h"
#include "config/NetworkSections.h"
#include "coreconfig/ByteSearch.h"
#include "coreconfig/ClashConfigService.h"
#include "coreconfig/DnsDefaults.h"
#include "coreconfig/PreProxyEntry.h"
#include "coreconfig/ProxyPortService.h"
#include "coreconfig/Yaml.h"
#include "coreconfig/YamlQuote.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <openssl/crypto.h>

#include <exception>
#include <filesystem>
#include <stdexcept>

namespace {
void zeroFill(QByteArray& bytes) {
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

const QString kProfileBlock = QStringLiteral("\n# Orvane: 禁用 cache.db 持久化\n"
                                             "profile:\n"
                                             "  store-selected: false\n"
                                             "  store-fake-ip: false\n");

// The entries of a profile written in flow style ("profile: {tracing: true}") as block lines,
// without the two persistence switches; empty when it is not a readable mapping.
QString flowProfileExtras(const QByteArray& block) {
    QString extras;
    try {
        const Json root = Yaml::parse(block.toStdString());
        if (!root.is_object() || !root.contains("profile") || !root["profile"].is_object())
            return {};
        for (const auto& [key, value] : root["profile"].items()) {
            if (key == "store-selected" || key == "store-fake-ip")
                continue;
            // JSON is flow-style YAML, so the value keeps its exact types and texts.
            extras += QStringLiteral("  ") + QString::fromStdString(Yaml::scalar(key)) +
                      QStringLiteral(": ") +
                      QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace)) +
                      QLatin1Char('\n');
        }
    } catch (const std::exception&) {
        return {};
    }
    return extras;
}

QStringList quotedList(const QStringList& entries) {
    QStringList lines;
    for (const QString& e : entries)
        lines.append(QStringLiteral("    - ") + quoteYamlString(e));
    return lines;
}
} // namespace

QString ProxyConfigManager::coreHomeDir() {
    return AppPaths::supportDir() + QStringLiteral("/clash");
}

const QRegularExpression& ProxyConfigManager::staleCacheFilePattern() {
    static const QRegularExpression re(QStringLiteral("^[0-9a-f]{24}\\.(dat|bin|cache|tmp|idx)$"));
    return re;
}

QString ProxyConfigManager::decoyStateText() {
    return QStringLiteral("# local state cache (do not edit manually)\n"
                          "version: 1\n"
                          "generation: %1\n"
                          "mixed-port: 7890\n"
                          "allow-lan: false\n"
                          "mode: rule\n"
                          "log-level: silent\n"
                          "external-controller: 127.0.0.1:9090\n"
                          "dns:\n"
                          "  enable: false\n"
                          "proxies: []\n"
                          "proxy-groups:\n"
                          "  - name: PROXY\n"
                          "    type: select\n"
                          "    proxies:\n"
                          "      - DIRECT\n"
                          "rules:\n"
                          "  - MATCH,DIRECT\n")
        .arg(Clock::instance()->nowMs());
}

namespace {
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
// The whitespace of the patterns: ASCII only.
bool isAsciiSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The first line that is "profile:" alone (trailing whitespace aside), or -1.
qsizetype profileKeyLine(QByteArrayView text) {
    static constexpr QByteArrayView kKey = "profile:";
    for (qsizetype start = ProxyConfigManager::findLineStartingWith(text, kKey); start >= 0;
         start = ProxyConfigManager::findLineStartingWith(text, kKey, start + 1)) {
        qsizetype end = start + kKey.size();
        while (end < text.size() && text[end] != '\n' && isAsciiSpace(text[end]))
            ++end;
        if (end == text.size() || text[end] == '\n')
            return start;
    }
    return -1;
}

// Every indented line "<blanks><key>:<blanks><value>" becomes "<blanks><key>: false" (the value is
// the run of non-whitespace after the key).
void switchOff(QByteArray& text, QByteArrayView key) {
    const QByteArray pattern = key.toByteArray() + ':';
    QByteArray out;
    qsizetype copied = 0;
    for (qsizetype at = findBytes(text, pattern); at >= 0;
         at = findBytes(text, pattern, at + pattern.size())) {
        if (at < copied)
            continue;
        qsizetype lineStart = at;
        while (lineStart > 0 && isBlank(text[lineStart - 1]))
            --lineStart;
        if (lineStart == at || (lineStart > 0 && text[lineStart - 1] != '\n'))
            continue;
        qsizetype value = at + pattern.size();
        while (value < text.size() && isBlank(text[value]))
            ++value;
        qsizetype end = value;
        while (end < text.size() && !isAsciiSpace(text[end]))
            ++end;
        if (end == value)
            continue;
        if (out.isEmpty())
            out.reserve(text.size() + 64);
        out.append(QByteArrayView(text).sliced(copied, at - copied));
        out.append(pattern + " false");
        copied = end;
    }
    if (copied == 0)
        return;
    out.append(QByteArrayView(text).sliced(copied));
    text = std::move(out);
}
} // namespace

QByteArray ProxyConfigManager::applyProfileSettings(const QByteArray& text) {
    const qsizetype keyLine = profileKeyLine(text);
    if (keyLine < 0) {
        // A profile in flow style (or empty) is replaced by the block form: two top-level
        // profile keys would make the core reject the whole configuration.
        const auto span = findTopLevelBlock(text, "profile");
        if (!span)
            return text + kProfileBlock.toUtf8();
        const QByteArray block = text.mid(span->first, span->second - span->first);
        return text.left(span->first) + text.mid(span->second) + kProfileBlock.toUtf8() +
               flowProfileExtras(block).toUtf8();
    }
    QByteArray out = text;
    switchOff(out, "store-selected");
    switchOff(out, "store-fake-ip");
    // Inserted right under the top-level key, with the block's own indentation.
    const auto insertUnderKey = [&](QByteArrayView line) {
        const qsizetype at = profileKeyLine(out) + 8; // after "profile:"
        const auto span = findTopLevelBlock(out, "profile");
        static const QRegularExpression indentRe(QStringLiteral("\\n([ \\t]+)[^\\s#]"));
        const auto im = indentRe.match(
            QString::fromUtf8(QByteArrayView(out).sliced(span->first, span->second - span->first)));
        out.insert(at, '\n' + (im.hasMatch() ? im.captured(1).toLatin1() : QByteArray("  ")) +
                           line.toByteArray());
    };
    if (!containsBytes(out, "store-selected:"))
        insertUnderKey("store-selected: false");
    if (!containsBytes(out, "store-fake-ip:"))
        insertUnderKey("store-fake-ip: false");
    return out;
}

QCoro::Task<> ProxyConfigManager::cleanStaleCoreFiles(QString home) {
    namespace fs = std::filesystem;
    const fs::path dir(home.toStdString());
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        co_return;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code typeEc;
        if (!it->is_regular_file(typeEc))
            continue;
        const QString name = QString::fromStdString(it->path().filename().string());
        if (name != QLatin1String("cache.db") && !staleCacheFilePattern().match(name).hasMatch())
            continue;
        std::error_code removeEc;
        if (fs::remove(it->path(), removeEc))
            appLog(QStringLiteral("[ProxyConfigManager] 🗑️ 清理残留: %1").arg(name));
    }
    if (ec)
        appLog(QStringLiteral("[ProxyConfigManager] ⚠️ 清理残留失败: %1")
                   .arg(QString::fromStdString(ec.message())));
}

QByteArray ProxyConfigManager::sealHandoff(QByteArray text, const QString& decoyPath,
                                           const QByteArray& decoyBytes) {
    QByteArray real = applyProfileSettings(text);
    if (!containsBytes(real, "proxies:") && !containsBytes(real, "proxy-providers:"))
        appLog(QStringLiteral(
            "[ProxyConfigManager] ⚠️ 配置中未找到 proxies 或 proxy-providers 部分！"));

    if (!decoyPath.isEmpty()) {
        QSaveFile decoy(decoyPath);
        if (!decoy.open(QIODevice::WriteOnly) || decoy.write(decoyBytes) != decoyBytes.size() ||
            !decoy.commit())
            appLog(QStringLiteral("[ProxyConfigManager] ⚠️ 写入诱饵失败: %1")
                       .arg(decoy.errorString()));
    }

    // The text is sealed as it is, UTF-8 already. Only our own copy is wiped; a text still shared
    // with the caller is the caller's to handle.
    const auto wipeOwn = [&] {
        if (real.constData() != text.constData())
            zeroFill(real);
    };
    QByteArray cipher;
    QByteArray bytes;
    try {
        cipher = OrvaneCrypto::encrypt(real);
        wipeOwn();
        bytes = OrvaneHandoff::joinFrames(cipher);
    } catch (...) {
        wipeOwn();
        zeroFill(cipher);
        throw;
    }
    const qsizetype cipherSize = cipher.size();
    zeroFill(cipher);
    appLog(
        QStringLiteral(
            "[ProxyConfigManager] 🔐 已准备 handoff 字节 %1 B (OVKH 首帧 %2B + ORVN 密文 %3B，纯内存不落盘)")
            .arg(bytes.size())
            .arg(OrvaneHandoff::keyFrameSize)
            .arg(cipherSize));
    return bytes;
}

QCoro::Task<QByteArray> ProxyConfigManager::prepareHandoff(QByteArray text) {
    const QString home = coreHomeDir();
    if (!QDir().mkpath(home))
        throw std::runtime_error("cannot create the core home directory " + home.toStdString());
    co_await cleanStaleCoreFiles(home);
    // The text work, the decoy's write (synced to disk) and the encryption take longer than a frame.
    auto sealing = runOnWorker([text = std::move(text), decoyPath = home + QStringLiteral("/config.yaml"),
                                decoy = decoyStateText().toUtf8()]() mutable {
        return sealHandoff(std::move(text), decoyPath, decoy);
    });
    co_return co_await std::move(sealing);
}

QCoro::Task<> ProxyConfigManager::clearProviderCache() {
    try {
        const QString path = coreHomeDir() + QStringLiteral("/providers");
        QDir dir(path);
        if (dir.exists()) {
            if (!dir.removeRecursively())
                throw std::runtime_error("could not remove " + path.toStdString());
            appLog(QStringLiteral("[ProxyConfigManager] 🗑️ 已清理遗留的 providers/ 目录"));
        }
    } catch (const std::exception& e) {
        appLog(
            QStringLiteral("[ProxyConfigManager] ⚠️ 清理 provider 缓存失败: %1").arg(errorText(e)));
    }
    co_return;
}

QCoro::Task<std::optional<QString>> ProxyConfigManager::buildMinimalPreProxyConfig() const {
    const RunValues run = runValues();
    const PreProxyConfig& pre = run.preProxy;
    if (!pre.enabled || pre.nodes.isEmpty()) {
        appLog(QStringLiteral("[ProxyConfigManager] ℹ️ 前置代理未启用，跳过"));
        co_return std::nullopt;
    }
    try {
        const PreProxyNode& node = pre.nodes.first();
        const int port = run.mixedPort + 1;
        appLog(QStringLiteral("[ProxyConfigManager] 📝 生成最小配置，节点: %1://%2:%3")
                   .arg(node.type, node.server)
                   .arg(node.port));
        appLog(QStringLiteral("[ProxyConfigManager] 📝 前置代理专用端口: %1").arg(port));

        Json entry = PreProxyEntry::build(node);
        entry["name"] = "PreProxy";
        const QString proxyText = PreProxyEntry::toListItemYaml(entry);

        const DnsConfig& dns = run.dns;
        const QStringList nameservers = DnsDefaults::resolverList(dns, dns.nameservers);
        const QStringList proxyServers = DnsDefaults::resolverList(dns, dns.proxyServerNameservers);
        const QStringList bootstrap = {QStringLiteral("223.5.5.5"), QStringLiteral("119.29.29.29")};

        // The controller and its secret: the silent start waits for the controller to answer.
        const QString secret = ClashConfigService::ensureControllerSecret();
        QStringList lines = {
            QStringLiteral("# 最小配置 - 仅包含前置代理节点"),
            QStringLiteral("mixed-port: %1").arg(port),
            QStringLiteral("external-controller: 127.0.0.1:%1").arg(run.controllerPort),
            QStringLiteral("secret: ") + quoteYamlString(secret),
            QStringLiteral("allow-lan: false"),
            QStringLiteral("mode: global"),
            QStringLiteral("log-level: info"),
            QString(),
            QStringLiteral("dns:"),
            QStringLiteral("  enable: true"),
            // Loopback only, like every configuration the client starts.
            QStringLiteral("  listen: 127.0.0.1:1053"),
            QStringLiteral("  enhanced-mode: fake-ip"),
            QStringLiteral("  default-nameserver:"),
        };
        lines += quotedList(bootstrap);
        lines.append(QStringLiteral("  nameserver:"));
        lines += quotedList(nameservers);
        lines.append(QStringLiteral("  proxy-server-nameserver:"));
        lines += quotedList(proxyServers);
        lines += {QString(), QStringLiteral("proxies:"), QStringLiteral("  - ") + proxyText, QString()};
        lines += {QStringLiteral("proxy-groups:"),
                  QStringLiteral("  - name: GLOBAL"),
                  QStringLiteral("    type: select"),
                  QStringLiteral("    proxies:"),
                  QStringLiteral("      - PreProxy"),
                  QStringLiteral("      - DIRECT"),
                  QString()};
        lines += {QStringLiteral("  - name: Orvane"), QStringLiteral("    type: select"),
                  QStringLiteral("    proxies:"),     QStringLiteral("      - PreProxy"),
                  QStringLiteral("      - DIRECT"),   QString()};
        lines += {QStringLiteral("rules:"), QStringLiteral("  - MATCH,GLOBAL")};
        co_return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[ProxyConfigManager] ❌ 生成最小配置失败: %1").arg(errorText(e)));
        appLog(QStringLiteral("[ProxyConfigManager] 堆栈: %1").arg(QString::fromUtf8(typeid(e).name())));
        co_return std::nullopt;
    }
}
