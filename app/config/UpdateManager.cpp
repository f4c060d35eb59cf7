#include "config/UpdateManager.h"

#include "base/AppLog.h"
#include "net/UserAgentService.h"
#include "platform/ToolRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <stdexcept>

namespace {
// Splits "name.tar.gz" into "name" and ".tar.gz" so a numbered copy keeps its suffix.
QPair<QString, QString> splitName(const QString& name) {
    const qsizetype dot = name.indexOf(QLatin1Char('.'), 1);
    if (dot < 0)
        return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}
} // namespace

QString UpdateManager::fileNameFor(const QString& url) {
    const QString path = QUrl(url).path(QUrl::FullyDecoded);
    QString name = path.section(QLatin1Char('/'), -1);
    // A decoded segment may still hold separators ("%2F", "%5C") or "..".
    name.remove(QLatin1Char('/'));
    name.remove(QLatin1Char('\\'));
    name.remove(QStringLiteral(".."));
    QString clean;
    for (const QChar c : name)
        if (c.isPrint())
            clean += c;
    clean = clean.trimmed();
    if (clean.isEmpty() || clean == QLatin1String("."))
        return kDefaultFileName;
    return clean;
}

QString UpdateManager::freePath(const QString& directory, const QString& name) {
    const QString first = QDir(directory).filePath(name);
    if (!QFileInfo::exists(first))
        return first;
    const auto [base, suffix] = splitName(name);
    for (int n = 1;; ++n) {
        const QString candidate =
            QDir(directory).filePath(QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix));
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

QString UpdateManager::downloadDirectory() const {
    if (!directoryOverride.isEmpty())
        return directoryOverride;
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return downloads.isEmpty() ? QDir::tempPath() : downloads;
}

QCoro::Task<std::optional<QString>> UpdateManager::download(AvailableUpdate update,
                                                            std::function<void(double)> onProgress) {
    const QString url = update.downloadUrl;
    if (url.isEmpty()) {
        appLog(QStringLiteral("[UpdateManager] Download URL is empty"));
        co_return std::nullopt;
    }
    QString error;
    try {
        const QUrl parsed(url);
        // An installer over plain HTTP could be swapped on the way.
        if (!parsed.isValid() || parsed.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 ||
            parsed.host().isEmpty())
            throw std::runtime_error("only https downloads are accepted");
        const QString directory = downloadDirectory();
        QDir().mkpath(directory);
        const QString name = fileNameFor(url);
        appLog(QStringLiteral("[UpdateManager] Download URL: ") + url);
        appLog(QStringLiteral("[UpdateManager] Downloading to: ") + freePath(directory, name));

        HttpTransport::Options options;
        options.connectTimeoutMs = connectTimeoutMs;
        options.receiveTimeoutMs = receiveTimeoutMs;
        options.acceptLoopbackCertificates = acceptLoopbackCertificates;
        options.defaultHeaders.set(QStringLiteral("User-Agent"), UserAgentService::instance()->userAgent());
        HttpTransport transport(options);
        HttpTransport::Request request;
        request.url = url;
        const HttpTransport::Progress progress = [onProgress](qint64 received, qint64 total) {
            if (onProgress && total > 0)
                onProgress(double(received) / double(total));
        };
        QCoro::Task<HttpTransport::Outcome> sent = transport.send(request, progress);
        const HttpTransport::Outcome outcome = co_await std::move(sent);
        if (outcome.error)
            throw std::runtime_error(outcome.error->message.toStdString());
        if (!outcome.response)
            throw std::runtime_error("no reply");
        if (!outcome.response->isSuccess())
            throw std::runtime_error(
                QStringLiteral("HTTP %1").arg(outcome.response->statusCode).toStdString());
        if (outcome.response->url.isValid() &&
            outcome.response->url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
            throw std::runtime_error("redirected away from https");

        // Chosen again now: a file of that name may have appeared meanwhile; NewOnly never replaces one.
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QString target = freePath(directory, name);
            QFile file(target);
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                if (QFileInfo::exists(target))
                    continue;
                throw std::runtime_error(file.errorString().toStdString());
            }
            if (file.write(outcome.response->body) != outcome.response->body.size() || !file.flush()) {
                const QString reason = file.errorString();
                file.close();
                file.remove();
                throw std::runtime_error(reason.toStdString());
            }
            file.close();
            appLog(QStringLiteral("[UpdateManager] Download completed: ") + target);
            co_return target;
        }
        throw std::runtime_error("no free file name");
    } catch (const std::exception& e) {
        error = errorText(e);
    }
    appLog(QStringLiteral("[UpdateManager] Download failed: ") + error);
    co_return std::nullopt;
}

QCoro::Task<bool> UpdateManager::revealInFinder(QString path) {
    appLog(QStringLiteral("[UpdateManager] Revealing file: ") + path);
    try {
#ifdef Q_OS_MACOS
        const QString program = QStringLiteral("open");
        const QStringList arguments{QStringLiteral("-R"), path};
#else
        // The folder, never the file: opening the file could start its installer.
        const QString program = QStringLiteral("xdg-open");
        const QStringList arguments{QFileInfo(path).absolutePath()};
#endif
        QCoro::Task<ToolResult> run = ToolRunner::instance()->run(program, arguments);
        const ToolResult result = co_await std::move(run);
        if (!result.started)
            throw std::runtime_error("the file manager could not be started");
        co_return result.ok();
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[UpdateManager] Reveal failed: ") + errorText(e));
    }
    co_return false;
}
