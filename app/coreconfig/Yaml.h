#pragma once

#include "base/Json.h"

#include <QString>

#include <string>
#include <string_view>

// The configuration's YAML form. Reading goes through the libyaml reader into `Json`; writing is our own,
// because the core and the text patches rely on its exact form: block style, two-space indent,
// keys in insertion order, double quotes only where a plain scalar would be misread, "{}" and "[]"
// for empty collections, and a final line feed.
namespace Yaml {

// Parses one document (YAML 1.2 core schema for plain scalars). Throws yamlread::YamlError (a
// std::runtime_error) with the reader's message when the text is not YAML.
Json parse(const std::string& text);
inline Json parse(const QString& text) {
    return parse(text.toStdString());
}

// Writes a value; a map becomes a block document. The result ends with a line feed.
std::string write(const Json& value);
inline QString writeText(const Json& value) {
    return QString::fromStdString(write(value));
}

// Whether a text needs double quotes to read back as the same text.
bool needsQuotes(std::string_view text);
// The text as a double-quoted scalar: backslash, quote and control characters escaped.
std::string doubleQuoted(std::string_view text);
// The text plain when that reads back unchanged, else double-quoted.
std::string scalar(const std::string& text);
// Appends the text as `scalar` writes it.
void appendScalarText(std::string& out, std::string_view text);
// Appends a scalar (or an empty collection, "{}" or "[]") as a map's or list's writer writes it.
void appendScalarValue(std::string& out, const Json& value);

// A list of texts written ahead of time, one written scalar a line (see `appendScalarText`). Held in a
// document in the place of a list, it is written as that list would be: a group naming ten
// thousand nodes is one text, made once and shared by every group that names them all, instead of
// ten thousand values each. Nothing but the writer reads it; an empty text is an empty list.
Json writtenList(std::string lines);
bool isWrittenList(const Json& value);

// Appends a value as one item of a block list at `indent` ("- " after `indent` spaces), as the
// list's writer writes it.
void appendItem(std::string& out, const Json& item, int indent);
// Items written ahead of time by `appendItem` at `indent`, held in a document in the place of the
// list they make: ten thousand proxy entries are written on the workers that map them, and no
// document of them is built, kept or torn down. It can only stand where its items' indent is the
// list's (the writer refuses it elsewhere); an empty text is an empty list.
Json writtenItems(std::string text, int indent);
// Written items whose text is kept apart: as the only text of `writtenItems`, it marks where the
// caller puts them in the written document. No written value holds it (a control character is
// always escaped).
inline constexpr std::string_view kItemsSlot = "\x01";

} // namespace Yaml
