#pragma once

#include "base/Json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

// Readers shared by the section parsers of the remote app configuration.
// Strict readers accept the named JSON type, absent or null, and raise ConfigTypeError for any
// other type, which fails the whole section under its guard. Tolerant readers never raise.
namespace cfg {

struct ConfigTypeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Dart-like type names used in log lines and error texts.
QString typeName(const Json& v);
// The text form of any JSON value: texts unchanged, numbers and flags as written, others as JSON.
QString textForm(const Json& v);

// The member, or nullptr when it is absent, null, or `obj` is not an object.
const Json* member(const Json& obj, const char* key);
// True when the object has the member, whatever its value (null included).
bool has(const Json& obj, const char* key);

std::optional<QString> text(const Json& obj, const char* key);
QString text(const Json& obj, const char* key, const QString& fallback);
std::optional<bool> flag(const Json& obj, const char* key);
bool flag(const Json& obj, const char* key, bool fallback);
// A whole number; a real number raises.
std::optional<long long> whole(const Json& obj, const char* key);
// Any JSON number.
std::optional<double> number(const Json& obj, const char* key);
// A list or an object; nullptr when absent or null.
const Json* list(const Json& obj, const char* key);
const Json* object(const Json& obj, const char* key);
// A list whose elements must all be texts.
QStringList textList(const Json& list);
// A list whose elements are turned into their text form.
QStringList textFormList(const Json& list);

QString fromJson(const Json& v); // a JSON text as QString (v must be a string)
inline Json toJson(const QString& s) {
    return Json(s.toStdString());
}
Json toJson(const QStringList& list);
inline Json toJson(const std::optional<QString>& s) {
    return s ? toJson(*s) : Json(nullptr);
}

bool isBlank(const QString& s);
QString removeTrailingSlashes(QString s);
// Non-blank text or nothing (tolerant, untrimmed).
std::optional<QString> nonBlankText(const Json& obj, const char* key);

// Tolerant whole number: integer unchanged, real truncated, text read as an integer, else fallback.
long long tolerantWhole(const Json* v, long long fallback);

// A text read as a real number ("NaN" and "Infinity" included); nullopt when it is none.
std::optional<double> parseReal(const QString& text);

// "[a, b]" list notation of log lines.
QString listNotation(const QStringList& items);

// Sections are kept as whole values; lists of records use QList.
template <typename T, typename F> QList<T> objectsOf(const Json& list, F parse) {
    QList<T> out;
    for (const auto& e : list) {
        if (!e.is_object())
            throw ConfigTypeError("element is " + typeName(e).toStdString() + ", expected Map");
        out.append(parse(e));
    }
    return out;
}
template <typename T> Json listToJson(const QList<T>& items) {
    Json out = Json::array();
    for (const auto& i : items)
        out.push_back(i.toJson());
    return out;
}

} // namespace cfg
