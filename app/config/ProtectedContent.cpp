#include "config/ProtectedContent.h"

#include "base/AesUtil.h"
#include "base/AppLog.h"
#include "base/AppPaths.h"

#include <BuildSettings.h>

#include <QFile>
#include <QHash>

#include <stdexcept>

namespace protectedcontent {

template <size_t N> static QString join(const char* const (&pieces)[N]) {
    QString out;
    for (const char* p : pieces)
        out += QString::fromLatin1(p);
    return out;
}

QString fallbackKey() {
    return join(BuildSettings::fallbackContentKeyPieces);
}
QString fallbackIv() {
    return join(BuildSettings::fallbackContentIvPieces);
}
bool customKeyConfigured() {
    return QLatin1String(BuildSettings::customContentKey) == QLatin1String("true");
}

std::optional<QString> tryDecrypt(const QString& text, const QString& keyText, const QString& ivText,
                                  bool logFailure) {
    try {
        const AesCipher cipher{keyText.toUtf8(), AesCipher::Mode::cbc};
        return AesUtil::decryptBase64(cipher, text.trimmed(), ivText.toUtf8());
    } catch (const std::exception& e) {
        if (logFailure)
            appLog(QStringLiteral("[Config] ⚠️ 解密尝试失败: ") + errorText(e).left(50) +
                   QStringLiteral("..."));
        return std::nullopt;
    }
}

} // namespace protectedcontent

using namespace protectedcontent;

std::optional<QString> decodeProtectedConfig(const QString& text) {
    appLog(QStringLiteral("[Config] 🔐 开始处理受保护的配置内容..."));
    const bool custom = customKeyConfigured();
    const QString key = AesUtil::builtinAesKey();
    appLog(QStringLiteral("[Config] 🔑 使用%1 key (长度: %2)")
               .arg(custom ? QStringLiteral("自定义") : QStringLiteral("默认"))
               .arg(key.size()));
    if (auto plain = tryDecrypt(text, key, AesUtil::builtinAesIv())) {
        appLog(
            QStringLiteral("[Config] ✅ 解密成功！原始: %1 → 解密后: %2").arg(text.size()).arg(plain->size()));
        return plain;
    }
    if (custom) {
        appLog(QStringLiteral("[Config] 🔄 自定义 key 解密失败，回退尝试默认 key..."));
        if (auto plain = tryDecrypt(text, fallbackKey(), fallbackIv())) {
            appLog(QStringLiteral("[Config] ✅ 使用默认 key/iv 解密成功！原始: %1 → 解密后: %2")
                       .arg(text.size())
                       .arg(plain->size()));
            return plain;
        }
        appLog(QStringLiteral("[Config] ❌ 默认 key/iv 也无法解密"));
    }
    appLog(QStringLiteral("[Config] ❌ 所有 key/iv 都无法解密，将降级到本地配置"));
    return std::nullopt;
}

QString AssetDecoder::readAssetText(const QString& assetPath) {
    // Keyed by the file, so another assets directory never sees the text of the first one.
    static QHash<QString, QString> cache;
    const QString file = AppPaths::assetPath(assetPath);
    const auto it = cache.constFind(file);
    if (it != cache.constEnd())
        return *it;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("Unable to load asset: " + assetPath.toStdString());
    const QString text = QString::fromUtf8(f.readAll());
    cache.insert(file, text);
    return text;
}

QString AssetDecoder::loadText(const QString& assetPath) {
    return decodeIfProtected(readAssetText(assetPath));
}

QString AssetDecoder::decodeIfProtected(const QString& text) {
    const QString trimmed = text.trimmed();
    return looksPlain(trimmed) ? text : decrypt(trimmed);
}

bool AssetDecoder::looksPlain(const QString& t) {
    if (t.isEmpty())
        return true;
    const QChar first = t.front();
    if (first == QLatin1Char('{') || first == QLatin1Char('[') || first == QLatin1Char('<') ||
        first == QLatin1Char('#'))
        return true;
    for (const char* prefix : {"---", "proxies:", "mixed-port:", "port:", "dns:", "rules:"})
        if (t.startsWith(QLatin1String(prefix)))
            return true;
    return false;
}

QString AssetDecoder::decrypt(const QString& trimmed) {
    appLog(QStringLiteral("[AssetDecoder] 🔑 使用自定义 key 解密 (长度: %1)")
               .arg(AesUtil::builtinAesKey().size()));
    if (auto plain = decryptWith(trimmed, AesUtil::builtinAesKey(), AesUtil::builtinAesIv())) {
        appLog(QStringLiteral("[AssetDecoder] ✅ 解密成功，结果长度=%1").arg(plain->size()));
        return *plain;
    }
    appLog(QStringLiteral("[AssetDecoder] 🔄 自定义 key 解密失败，回退尝试默认 key..."));
    if (auto plain = decryptWith(trimmed, fallbackKey(), fallbackIv())) {
        appLog(QStringLiteral("[AssetDecoder] ✅ 使用默认 key 解密成功"));
        return *plain;
    }
    appLog(QStringLiteral("[AssetDecoder] ❌ 所有 key 都无法解密，返回原内容"));
    return trimmed;
}
