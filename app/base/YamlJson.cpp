#include "base/YamlJson.h"

#include <yaml-cpp/yaml.h>

#include <QRegularExpression>

namespace yamljson {

static Json scalarToJson(const YAML::Node& node) {
    const std::string& s = node.Scalar();
    if (node.Tag() == "!")
        return Json(s);
    static const QRegularExpression nullRe(QStringLiteral("^(~|null|Null|NULL|)$"));
    static const QRegularExpression trueRe(QStringLiteral("^(true|True|TRUE)$"));
    static const QRegularExpression falseRe(QStringLiteral("^(false|False|FALSE)$"));
    static const QRegularExpression intRe(QStringLiteral("^[-+]?[0-9]+$"));
    static const QRegularExpression realRe(
        QStringLiteral("^[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?$"));
    const QString q = QString::fromStdString(s);
    if (nullRe.match(q).hasMatch())
        return Json(nullptr);
    if (trueRe.match(q).hasMatch())
        return Json(true);
    if (falseRe.match(q).hasMatch())
        return Json(false);
    if (intRe.match(q).hasMatch()) {
        bool ok = false;
        const long long n = q.toLongLong(&ok);
        if (ok)
            return Json(n);
    }
    if (realRe.match(q).hasMatch()) {
        bool ok = false;
        const double d = q.toDouble(&ok);
        if (ok)
            return Json(d);
    }
    return Json(s);
}

template <typename ScalarFn> static Json convert(const YAML::Node& node, ScalarFn scalar) {
    switch (node.Type()) {
    case YAML::NodeType::Map: {
        Json o = Json::object();
        for (const auto& kv : node)
            o[kv.first.IsScalar() ? kv.first.Scalar() : YAML::Dump(kv.first)] = convert(kv.second, scalar);
        return o;
    }
    case YAML::NodeType::Sequence: {
        Json a = Json::array();
        for (const auto& e : node)
            a.push_back(convert(e, scalar));
        return a;
    }
    case YAML::NodeType::Scalar:
        return scalar(node);
    default:
        return Json(nullptr);
    }
}

Json toJson(const YAML::Node& node) {
    return convert(node, scalarToJson);
}

Json toTextJson(const YAML::Node& node) {
    return convert(node, [](const YAML::Node& n) { return Json(n.Scalar()); });
}

Json parse(const QString& text) {
    return toJson(YAML::Load(text.toStdString()));
}

} // namespace yamljson
