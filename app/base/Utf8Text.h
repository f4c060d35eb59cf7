#pragma once

#include <QString>

#include <string_view>

// A UTF-8 text as a QString, the same as QString::fromUtf8. A text of megabytes (a configuration of
// ten thousand nodes) is converted in slices on several workers at once, each written straight to
// its place in the result.
QString textFromUtf8(std::string_view utf8);
