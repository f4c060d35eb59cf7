#pragma once

#include "base/Json.h"
#include "models/NodeOptions.h"

#include <QString>

#include <optional>
#include <string>
#include <string_view>

// Text helpers of the subscription parsers. Share links are read as UTF-8 bytes: most of a large
// list is ASCII, and the option map wants UTF-8 keys and values anyway.
namespace parsertext {

using Sv = std::string_view;

// A line of the parsers' log, behind their common prefix.
void log(const QString& line);

inline std::string utf8(const QString& s) {
    return s.toStdString();
}
inline QString qstr(Sv s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Percent escapes as UTF-8 bytes; malformed escapes stay as they are. With `form`, "+" is a blank.
std::string percentDecode(Sv s, bool form = false);
// The same as a view: `s` itself when it holds no escapes, else its decoding kept in `storage`.
Sv percentDecoded(Sv s, std::string& storage, bool form = false);
// A query of form-encoded pairs as options of texts; a repeated key keeps its last value.
void formQuery(Sv query, NodeOptionsBuilder& params);
std::optional<QString> queryText(const NodeOptionsBuilder& query, const char* key);
bool queryIs(const NodeOptionsBuilder& query, const char* key, Sv value);
// "1", "true", "True" or "TRUE".
bool isTrueWord(Sv v);
bool queryIsTrue(const NodeOptionsBuilder& query, const char* key);

bool isAsciiSpace(char c);
Sv trimmed(Sv s);
bool validUtf8(Sv s);
// Base64 in the standard or URL-safe alphabet, padding optional, strict UTF-8 result; throws
// std::runtime_error.
std::string decodeBase64Utf8(Sv text);
// The same into `out`, whose room is reused.
void decodeBase64Utf8(Sv text, std::string& out);
// Up to five digits; false for anything else.
bool parsePort(Sv text, int* port);

// Scalar of a parsed YAML entry or a JSON body as text; none when absent, null or nested.
std::optional<QString> scalarText(const Json& obj, const char* key);
std::optional<QString> scalarText(const NodeOptionsBuilder& obj, const char* key);

} // namespace parsertext
