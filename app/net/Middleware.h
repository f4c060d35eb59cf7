#pragma once

#include <QString>

#include <optional>
#include <utility>

// Path encryption for a provider's middleware: the API path is sent AES-encrypted under the
// middleware path, with the IV in "X-IV". Off unless the configured key has exactly 32 characters.
namespace Middleware {

inline const QString kDefaultPrefix = QStringLiteral("/ez");

struct PreparedPath {
    std::optional<QString> iv; // none: the path goes out as it is, without "X-IV"
    QString path;
};

bool isEnabled(const QString& key);
PreparedPath preparePath(const QString& apiPath);
QString toWebPath(const QString& apiPath);
// 16 lower-case hexadecimal digits from 8 secure random bytes.
QString randomIv();
// (IV text, prefix + "/" + Base64(Base64(AES-256-CBC(path)))). Throws when the key is unusable.
std::pair<QString, QString> encryptPath(const QString& path, const QString& key, const QString& prefix);

} // namespace Middleware
