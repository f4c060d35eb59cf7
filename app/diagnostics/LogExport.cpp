/*
 * Turns a log file into an encrypted text file at a place the user picks. exportLogs() takes the
 * raw bytes from LogService, buildExport() decrypts them and encrypts the text again in the export
 * form, and saveExport() asks for a path and writes the result. The save dialog runs its own event
 * loop, so the calling widget can disappear meanwhile; a QPointer watches for that. Dialog and
 * outcome display go through a LogExportUi that setUi() can replace.
 */
#include "diagnostics/LogExport.h"

#include "base/AesUtil.h"
#include "base/AppLog.h"
#include "diagnostics/LogService.h"
#include "l10n/Localizations.h"

#include <BuildSettings.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QWidget>

namespace {

DialogLogExportUi g_defaultUi;
// Not owned. While it is null, ui() falls back to g_defaultUi.
LogExportUi* g_ui = nullptr;
} // namespace

std::optional<QString> DialogLogExportUi::getSaveLocation(QWidget* parent, const QString& suggestedName,
                                                          const std::optional<QString>& initialDirectory) {
    const S& s = currentMessages();
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(s.textFiles() + QStringLiteral(" (*.txt)"));
    dialog.setLabelText(QFileDialog::Accept, s.save());
    if (initialDirectory)
        dialog.setDirectory(*initialDirectory);
    dialog.selectFile(suggestedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

void DialogLogExportUi::showOutcome(QWidget*, const LogExportResult& result) {
    appLog(QStringLiteral("[LogExport] outcome=%1 %2").arg(int(result.outcome)).arg(result.detail));
}

LogExportUi& LogExport::ui() {
    return g_ui ? *g_ui : g_defaultUi;
}
void LogExport::setUi(LogExportUi* ui) {
    g_ui = ui;
}

QString LogExport::exportFileName(const QString& logName) {
    QString base = logName;
    if (base.endsWith(QStringLiteral(".log"), Qt::CaseInsensitive))
        base.chop(4);
    // Only a ".log" ending is cut off, so "notes" becomes "notes_export.txt".
    return base + QStringLiteral("_export.txt");
}

std::optional<QString> LogExport::initialDirectory() {
    try {
        QString dir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        if (dir.isEmpty()) {
            const QString home = qEnvironmentVariable("HOME");
            if (!home.isEmpty())
                dir = home + QStringLiteral("/Downloads");
        }
        // A folder that does not exist is not offered; the caller then gets nullopt and the dialog
        // keeps its own starting folder.
        if (!dir.isEmpty() && QFileInfo(dir).isDir())
            return dir;
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<QByteArray> LogExport::buildExport(const QByteArray& logBytes) {
    try {
        const QString text = logBytes.isEmpty() ? QString() : LogService::readDecrypted(logBytes);
        // readDecrypted() reports a failed decryption as text with this prefix, not by throwing.
        // The prefix has to stay the same as in LogService.cpp, or the error message would be
        // exported as if it were the log.
        if (text.startsWith(QStringLiteral("无法解密日志:")))
            return std::nullopt;
        return AesUtil::encrypt(text, AesUtil::builtinAesKey(), AesUtil::builtinAesIv()).toLatin1();
    } catch (...) {
        return std::nullopt;
    }
}

LogExportResult LogExport::saveExport(QWidget* context, const QByteArray& bytes, const QString& suggestedName,
                                      LogExportUi& ui) {
    const QPointer<QWidget> screen(context);
    std::optional<QString> chosen;
    try {
        chosen = ui.getSaveLocation(context, suggestedName, initialDirectory());
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[LogExport] getSaveLocation failed: ") + errorText(e));
        return {LogExportOutcome::failed, errorText(e), {}};
    }
    // A null context is allowed and means there is no screen to watch. Only a widget that existed
    // at the start and is gone now ends the export here, before anything is written.
    if (context && !screen)
        return {LogExportOutcome::screenClosed, {}, {}};
    if (!chosen)
        return {LogExportOutcome::cancelled, {}, {}};
    QString path = *chosen;
    if (!path.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive))
        path += QStringLiteral(".txt");
    QSaveFile file(path);
    // QSaveFile replaces the target only in commit(), so a failed or short write leaves an
    // existing file of that name as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return {LogExportOutcome::failed, file.errorString(), {}};
    return {LogExportOutcome::saved, {}, path};
}

QCoro::Task<LogExportResult> LogExport::exportLogs(QWidget* context) {
    // The build setting is text and compared exactly: "true" turns the export on, while "True" or
    // "1" counts as off.
    return exportLogs(context, *LogService::instance(), ui(),
                      QLatin1String(BuildSettings::enableFileLog) == QLatin1String("true"));
}

QCoro::Task<LogExportResult> LogExport::exportLogs(QWidget* context, LogService& service, LogExportUi& ui,
                                                   bool enableFileLog) {
    const QPointer<QWidget> screen(context);
    // Shows the result and passes it on, so each co_return stays one expression. screenClosed is
    // left out because the widget the message would belong to is gone.
    const auto finish = [&](LogExportResult result) {
        if (result.outcome != LogExportOutcome::screenClosed)
            ui.showOutcome(context, result);
        return result;
    };
    if (!enableFileLog || !service.isEnabled())
        co_return finish({LogExportOutcome::notReady, {}, {}});
    try {
        const auto source = service.exportSource();
        if (context && !screen)
            co_return LogExportResult{LogExportOutcome::screenClosed, {}, {}};
        // No file and a file of zero bytes end the same way. A file that holds just the magic is
        // not empty and goes on as an empty text.
        if (!source || source->second.isEmpty())
            co_return finish({LogExportOutcome::noLogFile, {}, {}});
        const auto bytes = buildExport(source->second);
        if (!bytes)
            co_return finish({LogExportOutcome::failed, QStringLiteral("decode error"), {}});
        co_return finish(saveExport(context, *bytes, exportFileName(source->first), ui));
    } catch (const std::exception& e) {
        co_return finish({LogExportOutcome::failed, errorText(e), {}});
    }
}
