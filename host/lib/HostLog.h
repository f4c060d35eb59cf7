#pragma once

#include <QString>

// The host's own lines go to the system log (standard error here); App keeps its log files itself.
void hostLog(const QString& line);
