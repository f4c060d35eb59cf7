#pragma once

#include "base/Json.h"

#include <QString>

// What the configuration builder logs of what it builds: never a credential, never a query value.
namespace configlog {

// A proxy map as "{key: value, ...}" with every credential masked, behind `prefix`.
QString proxyMap(const Json& proxy, const char* prefix = "");
// The closing lines of a finished configuration: its length, then the end marker.
void lengthAndEnd(const QString& text);
// An address with every query value replaced by "[REDACTED]".
QString redactQuery(const QString& address);

} // namespace configlog
