#pragma once

#include "base/AppWide.h"
#include "config/VersionService.h"
#include "net/HttpTransport.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

// Downloads an update's installer into the downloads folder and shows it in the file manager, where
// the user installs it by hand. Nothing here opens or runs the downloaded file.
class UpdateManager : public AppWide<UpdateManager> {
public:
    static inline const QString kDefaultFileName = QStringLiteral("update.dmg");
    // Until the request is written, and silence inside the reply.
    int connectTimeoutMs = 30000;
    int receiveTimeoutMs = 60000;
    // Tests point this at a temporary folder.
    QString directoryOverride;
    // Tests trust their loopback server's certificate.
    bool acceptLoopbackCertificates = false;

    // The path written, or none; progress is received / total, only with a known total.
    QCoro::Task<std::optional<QString>> download(AvailableUpdate update,
                                                 std::function<void(double)> onProgress);
    QCoro::Task<bool> revealInFinder(QString path);
    QString downloadDirectory() const;
    // The URL's last path segment, without separators or "..": never a path of its own.
    static QString fileNameFor(const QString& url);
    // `name` in `directory`, or "<base> (n)<suffix>" for the first n that names no file.
    static QString freePath(const QString& directory, const QString& name);
};
