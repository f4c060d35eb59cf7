#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>

class LogService;
class QWidget;

enum class LogExportOutcome { notReady, noLogFile, failed, cancelled, saved, screenClosed };

struct LogExportResult {
    LogExportOutcome outcome = LogExportOutcome::failed;
    QString detail; // the failure's text
    QString path;   // where the export was written
};

// The platform side of an export: the save dialog and the message the user sees.
class LogExportUi {
public:
    virtual ~LogExportUi() = default;
    // The chosen path, or nothing when the user cancelled; throws when the dialog itself fails.
    virtual std::optional<QString> getSaveLocation(QWidget* parent, const QString& suggestedName,
                                                   const std::optional<QString>& initialDirectory) = 0;
    virtual void showOutcome(QWidget* context, const LogExportResult& result) = 0;
};

// The platform's save dialog, with the file filter and confirm text in the current locale; the
// outcome only logged (start-up puts a UI in its place that shows it to the user).
class DialogLogExportUi : public LogExportUi {
public:
    std::optional<QString> getSaveLocation(QWidget* parent, const QString& suggestedName,
                                           const std::optional<QString>& initialDirectory) override;
    void showOutcome(QWidget* context, const LogExportResult& result) override;
};

// Exports the day's log (or the newest one) as one Base64 line of AES-256-CBC under the built-in
// key material: only a holder of that key can read it.
class LogExport {
public:
    // Every outcome is shown through the UI; a closed screen ends the export silently.
    static QCoro::Task<LogExportResult> exportLogs(QWidget* context);
    static QCoro::Task<LogExportResult> exportLogs(QWidget* context, LogService& service, LogExportUi& ui,
                                                   bool enableFileLog);
    static std::optional<QByteArray> buildExport(const QByteArray& logBytes);
    static LogExportResult saveExport(QWidget* context, const QByteArray& bytes, const QString& suggestedName,
                                      LogExportUi& ui);
    // "app_2024-03-01.log" -> "app_2024-03-01_export.txt".
    static QString exportFileName(const QString& logName);
    // The downloads folder, else $HOME/Downloads, when it exists.
    static std::optional<QString> initialDirectory();

    static LogExportUi& ui();
    // Installs the UI (nullptr restores the default dialog). The caller keeps ownership.
    static void setUi(LogExportUi* ui);
};
