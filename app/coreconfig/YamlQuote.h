#pragma once

#include <QString>

// A text as a double-quoted YAML scalar with backslash, double quote and control characters
// escaped, so nothing from outside can end the scalar or the line early.
QString quoteYamlString(const QString& text);
