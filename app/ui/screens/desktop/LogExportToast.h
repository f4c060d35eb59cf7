#pragma once

#include "diagnostics/LogExport.h"

#include <QString>

class S;

// What the user reads after a log export: saved (and where), cancelled, or why not. Empty when
// the screen closed meanwhile and nothing is shown.
QString logExportText(const LogExportResult& result, const S& texts);

// The export's screen side: the platform's save dialog, and the outcome as a toast over the
// screen that asked, in the current locale.
class ScreenLogExportUi : public DialogLogExportUi {
public:
    void showOutcome(QWidget* context, const LogExportResult& result) override;
};
