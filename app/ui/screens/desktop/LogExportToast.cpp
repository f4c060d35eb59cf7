#include "ui/screens/desktop/LogExportToast.h"

#include "base/AppLog.h"
#include "l10n/Localizations.h"
#include "ui/kit/Overlay.h"
#include "ui/nav/Navigator.h"

#include <QDir>

namespace {
// The home folder as "~", so the toast has room for the rest of the path.
QString shownPath(const QString& path) {
    const QString home = QDir::homePath();
    if (!home.isEmpty() && path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}
} // namespace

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
    case LogExportOutcome::saved:
        return s.logExportedTo(shownPath(result.path));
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
    // The plain toast; a long path loses its middle, keeping where it starts and the file's name.
    if (result.outcome == LogExportOutcome::saved)
        navigator->toast().showWithPath(text, shownPath(result.path));
    else
        navigator->toast().show(text);
}
