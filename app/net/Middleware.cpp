#include "net/Middleware.h"

#include "base/AesUtil.h"
#include "base/AppLog.h"
#include "base/Redaction.h"
#include "net/NetworkEnvironment.h"

#include <openssl/rand.h>

#include <stdexcept>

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
    const QString inner = AesUtil::encrypt(path, key, iv);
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
        appLog(QStringLiteral("[Middleware] 加密失败，使用原路径: ") + errorText(e));
        return {std::nullopt, apiPath};
    }
}

} // namespace Middleware
