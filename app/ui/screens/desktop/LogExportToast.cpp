#include "ui/screens/desktop/LogExportToast.h"

#include "base/AppLog.h"
#include "l10n/Localizations.h"
#include "ui/kit/Overlay.h"
#include "ui/nav/Navigator.h"

#include <QDir>

QString logExportText(const LogExportResult& result, const S& s) {
    switch (result.outcome) {
    case LogExportOutcome::notReady:
        return s.logServiceNotReady();
    case LogExportOutcome::noLogFile:
        return s.noLogFile();
    case LogExportOutcome::failed:
        return s.exportFailed(result.detail);
    case LogExportOutcome::cancelled:
        return s.logExportCancelled();
    case LogExportOutcome::saved: {
        // The home folder as "~", so the toast has room for the rest of the path.
        const QString home = QDir::homePath();
        QString shown = result.path;
        if (!home.isEmpty() && shown.startsWith(home + QLatin1Char('/')))
            shown = QLatin1Char('~') + shown.mid(home.size());
        return s.logExportedTo(shown);
    }
    case LogExportOutcome::screenClosed:
        break;
    }
    return {};
}

void ScreenLogExportUi::showOutcome(QWidget* context, const LogExportResult& result) {
    const QString text = logExportText(result, currentMessages());
    Navigator* navigator = context ? Navigator::of(context) : nullptr;
    if (text.isEmpty() || !navigator) {
        appLog(QStringLiteral("[LogExport] outcome=%1 %2").arg(int(result.outcome)).arg(result.detail));
        return;
    }
    // The plain toast: it has room for a path over its three lines.
    navigator->toast().show(text);
}
