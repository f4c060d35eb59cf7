#pragma once

#include <QString>

// A text as a double-quoted YAML scalar: backslash, double quote, control characters and the
// Unicode line separators escaped, so nothing outside can end the scalar or the line early.
QString quoteYamlString(const QString& text);
