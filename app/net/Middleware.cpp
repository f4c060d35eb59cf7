#include "net/Middleware.h"

#include "net/NetworkEnvironment.h"
#include "net/Redaction.h"
#include "shell/AppLog.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace {

// AES-256-CBC with PKCS7 padding, ciphertext in standard Base64; key = the first 32 UTF-8 bytes of
// the key text, IV = the 16 bytes of the IV text itself.
QString cbcEncryptToBase64(const QString& plain, const QString& keyText, const QString& ivText) {
    const QByteArray key = keyText.toUtf8().left(32);
    const QByteArray iv = ivText.toLatin1();
    if (key.size() != 32 || iv.size() != 16)
        throw std::runtime_error("middleware key must be 32 bytes and IV 16 bytes");
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    const QByteArray in = plain.toUtf8();
    QByteArray out(in.size() + 16, '\0');
    int len = 0;
    int total = 0;
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.constData()),
                           reinterpret_cast<const unsigned char*>(iv.constData())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                          reinterpret_cast<const unsigned char*>(in.constData()), int(in.size())) != 1)
        throw std::runtime_error("AES encryption failed");
    total = len;
    if (EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + total, &len) != 1)
        throw std::runtime_error("AES encryption failed");
    total += len;
    out.truncate(total);
    return QString::fromLatin1(out.toBase64());
}

} // namespace

namespace Middleware {

bool isEnabled(const QString& key) {
    return key.size() == 32;
}

QString toWebPath(const QString& apiPath) {
    QString path = apiPath;
    for (const char* prefix : {"api/v1/", "/api/v1/", "v1/", "/v1/"}) {
        if (path.startsWith(QLatin1String(prefix))) {
            path = path.mid(int(qstrlen(prefix)));
            break;
        }
    }
    if (!path.startsWith('/'))
        path.prepend('/');
    return path;
}

QString randomIv() {
    unsigned char bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("secure random source failed");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
}

std::pair<QString, QString> encryptPath(const QString& path, const QString& key, const QString& prefix) {
    const QString iv = randomIv();
    const QString inner = cbcEncryptToBase64(path, key, iv);
    const QString outer = QString::fromLatin1(inner.toUtf8().toBase64());
    return {iv, prefix + '/' + outer};
}

PreparedPath preparePath(const QString& apiPath) {
    NetworkConfig* config = NetworkConfig::instance();
    const QString key = config->middlewareKey();
    if (!isEnabled(key))
        return {std::nullopt, apiPath};
    try {
        const QString webPath = toWebPath(apiPath);
        const QString configured = config->middlewarePath();
        const QString prefix = configured.isEmpty() ? kDefaultPrefix : configured;
        auto [iv, encrypted] = encryptPath(webPath, key, prefix);
        appLog(QStringLiteral("[Middleware] 原路径: ") + redactUrlSecrets(apiPath));
        appLog(QStringLiteral("[Middleware] Web路径: ") + redactUrlSecrets(webPath));
        appLog(QStringLiteral("[Middleware] 加密路径: ") + encrypted);
        return {iv, encrypted};
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[Middleware] 加密失败，使用原路径: ") + QString::fromUtf8(e.what()));
        return {std::nullopt, apiPath};
    }
}

} // namespace Middleware
