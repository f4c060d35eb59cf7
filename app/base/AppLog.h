#pragma once

#include <QString>

#include <exception>
#include <functional>

// The one global log function. Every line starts with "[ClassName] ". LogService replaces the sink
// with the encrypted file writer; until then the sink is whatever start-up installed.
using AppLogSink = std::function<void(const QString& line)>;

void appLog(const QString& line);
// Installs a sink and returns the previous one. An empty sink discards every line.
AppLogSink setAppLogSink(AppLogSink sink);
// Writes to standard error; used before the file writer is attached and by tools.
void stderrLogSink(const QString& line);

// The text of a caught error for a log line. A JSON parser's message quotes the text it was
// reading ("last read: '...'"), which may be configuration or a reply holding secrets; that quote
// is left out.
QString errorText(const std::exception& e);
QString errorText(std::exception_ptr error);
