#include "PreProxyEntry.h"

#include "YamlQuote.h"
#include "config/NetworkSections.h"

#include <QRegularExpression>
#include <QStringList>

namespace {
QString scalarText(const Json& v) {
    if (v.is_string())
        return quoteYamlString(QString::fromStdString(v.get<std::string>()));
    if (v.is_boolean())
        return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return QString::fromStdString(v.dump());
}

void writeNode(const Json& v, const QString& indent, QStringList& lines);

void writeEntry(const QString& head, const Json& v, const QString& indent, QStringList& lines) {
    if (v.is_object() && !v.empty()) {
        lines.append(head);
        writeNode(v, indent + QStringLiteral("  "), lines);
    } else if (v.is_array() && !v.empty()) {
        lines.append(head);
        for (const Json& item : v) {
            if (item.is_object() && !item.empty()) {
                QStringList inner;
                writeNode(item, QString(), inner);
                lines.append(indent + QStringLiteral("  - ") + inner.first());
                for (qsizetype i = 1; i < inner.size(); ++i)
                    lines.append(indent + QStringLiteral("    ") + inner[i]);
            } else {
                lines.append(indent + QStringLiteral("  - ") + scalarText(item));
            }
        }
    } else if (v.is_object()) {
        lines.append(head + QStringLiteral(" {}"));
    } else if (v.is_array()) {
        lines.append(head + QStringLiteral(" []"));
    } else {
        lines.append(head + QLatin1Char(' ') + scalarText(v));
    }
}

void writeNode(const Json& v, const QString& indent, QStringList& lines) {
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it.value().is_null())
            continue;
        QString key = QString::fromStdString(it.key());
        static const QRegularExpression plainKey(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]*$"));
        if (!plainKey.match(key).hasMatch())
            key = quoteYamlString(key);
        writeEntry(indent + key + QLatin1Char(':'), it.value(), indent, lines);
    }
}
} // namespace

Json PreProxyEntry::build(const PreProxyNode& node) {
    Json map = Json::object();
    map["name"] = ("Orvane-Pre-" + node.name).toStdString();
    map["type"] = node.type.toStdString();
    map["server"] = node.server.toStdString();
    map["port"] = node.port;
    map["udp"] = node.udp;
    if (node.extra.is_object())
        for (auto it = node.extra.begin(); it != node.extra.end(); ++it)
            map[it.key()] = it.value();
    if (node.cipher)
        map["cipher"] = node.cipher->toStdString();
    if (node.password)
        map["password"] = node.password->toStdString();
    if (node.uuid)
        map["uuid"] = node.uuid->toStdString();
    return map;
}

QString PreProxyEntry::toListItemYaml(const Json& map) {
    QStringList lines;
    writeNode(map, QString(), lines);
    if (lines.size() < 2)
        return lines.join(QString());
    for (qsizetype i = 1; i < lines.size(); ++i)
        lines[i].prepend(QStringLiteral("    "));
    return lines.join(QLatin1Char('\n'));
}
