#include "ConfigSchema.h"

#include <QLocale>
#include <QStringList>

#include <climits>
#include <cmath>

namespace schema {
namespace {
QString normalised(const QString& key, Keys keys) {
    if (keys == Keys::exact)
        return key;
    QString k = key.toLower();
    if (keys == Keys::proxy)
        k.replace(QLatin1Char('_'), QLatin1Char('-'));
    return k;
}

// A value's type as the core's weak decoder (Go) and its YAML decoder (tag) name it.
struct TypeNames {
    const char* go;
    const char* tag;
};
TypeNames typeNames(const Json& v) {
    switch (v.type()) {
    case Json::value_t::string:
        return {"string", "!!str"};
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return {"int", "!!int"};
    case Json::value_t::number_float:
        return {"float64", "!!float"};
    case Json::value_t::boolean:
        return {"bool", "!!bool"};
    case Json::value_t::array:
        return {"[]interface {}", "!!seq"};
    case Json::value_t::object:
        return {"map[string]interface {}", "!!map"};
    default:
        return {"<nil>", "!!null"};
    }
}

QString typeError(const QString& path, const char* want, const Json& v, Typing typing) {
    if (typing == Typing::strict) {
        const QString shown = v.is_primitive() ? QStringLiteral(" `%1`").arg(asText(v)) : QString();
        return QStringLiteral("yaml: unmarshal errors: %1: cannot unmarshal %2%3 into %4")
            .arg(path, QLatin1String(typeNames(v).tag), shown, QLatin1String(want));
    }
    return QStringLiteral("'%1' expected type '%2', got unconvertible type '%3'")
        .arg(path, QLatin1String(want), QLatin1String(typeNames(v).go));
}

bool isYaml11Bool(const Json& v) {
    static const QStringList words = {"y", "Y", "yes", "Yes", "YES", "on",  "On",  "ON",
                                      "n", "N", "no",  "No",  "NO",  "off", "Off", "OFF"};
    return v.is_string() && words.contains(QString::fromStdString(v.get<std::string>()));
}

QString join(const QString& path, const QString& key) {
    return path.isEmpty() ? key : path + QLatin1Char('.') + key;
}

QString checkValue(const Json& v, const Field& field, Keys keys, Typing typing, const QString& path);

QString checkText(const Json& v, Typing typing, const QString& path) {
    if (v.is_string() || v.is_number() || (typing == Typing::strict && v.is_boolean()))
        return {};
    return typeError(path, "string", v, typing);
}

QString checkList(const Json& v, Typing typing, const QString& path) {
    if (!v.is_array()) {
        if (typing == Typing::strict)
            return typeError(path, "[]string", v, typing);
        return QStringLiteral("'%1' is not a slice").arg(path);
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (QString why = checkText(v[i], typing, QStringLiteral("%1[%2]").arg(path).arg(i)); !why.isEmpty())
            return why;
    }
    return {};
}

QString checkMap(const Json& v, Typing typing, const QString& path) {
    if (v.is_object())
        return {};
    if (typing == Typing::strict)
        return typeError(path, "map", v, typing);
    return QStringLiteral("'%1' expected a map, got '%2'").arg(path, QLatin1String(typeNames(v).go));
}

QString checkValue(const Json& v, const Field& field, Keys keys, Typing typing, const QString& path) {
    switch (field.kind) {
    case Kind::text:
        return checkText(v, typing, path);
    case Kind::integer:
        if (v.is_number_integer() || v.is_number_unsigned())
            return {};
        if (v.is_number_float() && (typing == Typing::weak || v.get<double>() == double(asInteger(v))))
            return {};
        if (v.is_string() && typing == Typing::weak) {
            bool ok = false;
            QString::fromStdString(v.get<std::string>()).toLongLong(&ok, 0);
            if (ok)
                return {};
            return QStringLiteral(
                       "cannot parse '%1' as int: strconv.ParseInt: parsing \"%2\": invalid syntax")
                .arg(path, QString::fromStdString(v.get<std::string>()));
        }
        return typeError(path, "int", v, typing);
    case Kind::boolean:
        if (v.is_boolean() || (typing == Typing::weak && v.is_number_integer()) ||
            (typing == Typing::strict && isYaml11Bool(v)))
            return {};
        return typeError(path, "bool", v, typing);
    case Kind::list:
        return checkList(v, typing, path);
    case Kind::map:
        if (QString why = checkMap(v, typing, path); !why.isEmpty() || !field.nested)
            return why;
        return check(v, *field.nested, keys, typing, path);
    case Kind::textMap:
    case Kind::listMap:
        if (QString why = checkMap(v, typing, path); !why.isEmpty())
            return why;
        for (const auto& [key, item] : v.items()) {
            if (item.is_null())
                continue;
            const QString at = join(path, QString::fromStdString(key));
            const QString why =
                field.kind == Kind::textMap ? checkText(item, typing, at) : checkList(item, typing, at);
            if (!why.isEmpty())
                return why;
        }
        return {};
    case Kind::bytes:
        if (v.is_string())
            return {};
        if (!v.is_array())
            return QStringLiteral("'%1' is not a slice").arg(path);
        for (const Json& b : v) {
            if (!b.is_number_integer() || b.get<long long>() < 0 || b.get<long long>() > 255)
                return QStringLiteral("'%1' expected a list of bytes").arg(path);
        }
        return {};
    case Kind::mapList:
        if (!v.is_array())
            return QStringLiteral("'%1' is not a slice").arg(path);
        for (std::size_t i = 0; i < v.size(); ++i) {
            const QString at = QStringLiteral("%1[%2]").arg(path).arg(i);
            if (QString why = checkMap(v[i], typing, at); !why.isEmpty())
                return why;
            if (!field.nested)
                continue;
            if (QString why = check(v[i], *field.nested, keys, typing, at); !why.isEmpty())
                return why;
        }
        return {};
    case Kind::any:
        return {};
    }
    return {};
}
} // namespace

Block::Block(const Json& map, Keys keys) : m_keys(keys) {
    if (!map.is_object())
        return;
    for (const auto& [key, value] : map.items()) {
        const QString k = normalised(QString::fromStdString(key), keys);
        if (!m_values.contains(k))
            m_values.insert(k, &value);
    }
}

const Json* Block::find(const char* key) const {
    const Json* v = m_values.value(normalised(QLatin1String(key), m_keys));
    return v && !v->is_null() ? v : nullptr;
}

QString Block::text(const char* key, const QString& fallback) const {
    const Json* v = find(key);
    return v ? asText(*v) : fallback;
}

long long Block::integer(const char* key, long long fallback) const {
    const Json* v = find(key);
    return v ? asInteger(*v) : fallback;
}

bool Block::boolean(const char* key, bool fallback) const {
    const Json* v = find(key);
    return v ? asBoolean(*v) : fallback;
}

QString check(const Json& map, const Fields& fields, Keys keys, Typing typing, const QString& path) {
    const Block block(map, keys);
    for (const Field& field : fields) {
        const QString at = join(path, QLatin1String(field.key));
        const Json* v = block.find(field.key);
        if (!v) {
            if (field.required)
                return QStringLiteral("key '%1' missing").arg(at);
            continue;
        }
        if (QString why = checkValue(*v, field, keys, typing, at); !why.isEmpty())
            return why;
    }
    return {};
}

QString asText(const Json& v) {
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    if (v.is_number_integer())
        return QString::number(v.get<long long>());
    if (v.is_number_unsigned())
        return QString::number(v.get<unsigned long long>());
    // The core's weak decoder writes a real number in exponent form.
    if (v.is_number_float())
        return QString::number(v.get<double>(), 'E', QLocale::FloatingPointShortest);
    if (v.is_boolean())
        return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

long long asInteger(const Json& v) {
    if (v.is_number_integer())
        return v.get<long long>();
    if (v.is_number_unsigned()) {
        const unsigned long long u = v.get<unsigned long long>();
        return u > (unsigned long long)(LLONG_MAX) ? LLONG_MAX : (long long)(u);
    }
    if (v.is_number_float()) {
        // Out of range or not a number: clamp, so the range checks refuse it.
        const double d = v.get<double>();
        if (std::isnan(d))
            return 0;
        if (d >= 9.2e18)
            return LLONG_MAX;
        if (d <= -9.2e18)
            return LLONG_MIN;
        return (long long)(d);
    }
    if (v.is_boolean())
        return v.get<bool>() ? 1 : 0;
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>()).toLongLong(nullptr, 0);
    return 0;
}

bool asBoolean(const Json& v) {
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number())
        return asInteger(v) != 0;
    if (v.is_string()) {
        const QString s = QString::fromStdString(v.get<std::string>());
        return s == QLatin1String("true") || s.startsWith(QLatin1Char('y'), Qt::CaseInsensitive) ||
               s.compare(QLatin1String("on"), Qt::CaseInsensitive) == 0;
    }
    return false;
}
} // namespace schema
