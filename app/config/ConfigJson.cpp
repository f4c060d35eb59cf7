#include "config/ConfigJson.h"

#include <cmath>

namespace cfg {

QString typeName(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null:
        return QStringLiteral("Null");
    case Json::value_t::boolean:
        return QStringLiteral("bool");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return QStringLiteral("int");
    case Json::value_t::number_float:
        return QStringLiteral("double");
    case Json::value_t::string:
        return QStringLiteral("String");
    case Json::value_t::array:
        return QStringLiteral("List");
    case Json::value_t::object:
        return QStringLiteral("Map");
    default:
        return QStringLiteral("Object");
    }
}

QString textForm(const Json& v) {
    if (v.is_string())
        return fromJson(v);
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15)
            return QString::number(static_cast<long long>(d)) + QStringLiteral(".0");
        return QString::number(d, 'g', 17);
    }
    return json::dump(v);
}

const Json* member(const Json& obj, const char* key) {
    if (!obj.is_object())
        return nullptr;
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return nullptr;
    return &*it;
}

bool has(const Json& obj, const char* key) {
    return obj.is_object() && obj.contains(key);
}

static ConfigTypeError typeError(const char* key, const Json& v, const char* expected) {
    return ConfigTypeError(std::string("\"") + key + "\" is " + typeName(v).toStdString() + ", expected " +
                           expected);
}

std::optional<QString> text(const Json& obj, const char* key) {
    const Json* v = member(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        throw typeError(key, *v, "String");
    return fromJson(*v);
}

QString text(const Json& obj, const char* key, const QString& fallback) {
    return text(obj, key).value_or(fallback);
}

std::optional<bool> flag(const Json& obj, const char* key) {
    const Json* v = member(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_boolean())
        throw typeError(key, *v, "bool");
    return v->get<bool>();
}

bool flag(const Json& obj, const char* key, bool fallback) {
    return flag(obj, key).value_or(fallback);
}

std::optional<long long> whole(const Json& obj, const char* key) {
    const Json* v = member(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_number_integer())
        throw typeError(key, *v, "int");
    return v->get<long long>();
}

std::optional<double> number(const Json& obj, const char* key) {
    const Json* v = member(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_number())
        throw typeError(key, *v, "num");
    return v->get<double>();
}

const Json* list(const Json& obj, const char* key) {
    const Json* v = member(obj, key);
    if (v && !v->is_array())
        throw typeError(key, *v, "List");
    return v;
}

const Json* object(const Json& obj, const char* key) {
    const Json* v = member(obj, key);
    if (v && !v->is_object())
        throw typeError(key, *v, "Map");
    return v;
}

QStringList textList(const Json& list) {
    QStringList out;
    for (const auto& e : list) {
        if (!e.is_string())
            throw ConfigTypeError("list element is " + typeName(e).toStdString() + ", expected String");
        out.append(fromJson(e));
    }
    return out;
}

QStringList textFormList(const Json& list) {
    QStringList out;
    for (const auto& e : list)
        out.append(textForm(e));
    return out;
}

QString fromJson(const Json& v) {
    return QString::fromStdString(v.get_ref<const std::string&>());
}

Json toJson(const QStringList& list) {
    Json out = Json::array();
    for (const auto& s : list)
        out.push_back(s.toStdString());
    return out;
}

bool isBlank(const QString& s) {
    return s.trimmed().isEmpty();
}

QString removeTrailingSlashes(QString s) {
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return s;
}

std::optional<QString> nonBlankText(const Json& obj, const char* key) {
    const Json* v = member(obj, key);
    if (!v || !v->is_string())
        return std::nullopt;
    QString s = fromJson(*v);
    if (isBlank(s))
        return std::nullopt;
    return s;
}

long long tolerantWhole(const Json* v, long long fallback) {
    if (!v)
        return fallback;
    if (v->is_number_integer())
        return v->get<long long>();
    if (v->is_number_float()) {
        const double d = v->get<double>();
        return std::isfinite(d) ? static_cast<long long>(std::trunc(d)) : fallback;
    }
    if (v->is_string()) {
        bool ok = false;
        const long long n = fromJson(*v).trimmed().toLongLong(&ok);
        return ok ? n : fallback;
    }
    return fallback;
}

std::optional<double> parseReal(const QString& text) {
    const QString t = text.trimmed();
    if (t == QLatin1String("NaN"))
        return std::nan("");
    if (t == QLatin1String("Infinity") || t == QLatin1String("+Infinity"))
        return INFINITY;
    if (t == QLatin1String("-Infinity"))
        return -INFINITY;
    bool ok = false;
    const double d = t.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return d;
}

QString listNotation(const QStringList& items) {
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace cfg
