#pragma once

#include "base/Json.h"

#include <QByteArrayView>
#include <QString>

#include <string>

// What the configuration builder logs of what it builds: never a credential, never a query value.
namespace configlog {

// A proxy map as "{key: value, ...}" with every credential masked, behind `prefix`.
QString proxyMap(const Json& proxy, const char* prefix = "");
// One value of such a line, in UTF-8: texts bare, maps in braces, lists in brackets.
void appendLogValue(std::string& out, const Json& value);
// The closing lines of a finished configuration: its length, then the end marker.
void lengthAndEnd(QByteArrayView text);
// The length of a UTF-8 text as its lines have always given it: in UTF-16 units, as its QString
// counts them.
qsizetype textLength(QByteArrayView text);
// An address with every query value replaced by "[REDACTED]".
QString redactQuery(const QString& address);

} // namespace configlog
