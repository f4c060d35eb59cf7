#include "coreconfig/PreProxyEntry.h"

#include "config/NetworkSections.h"
#include "coreconfig/Yaml.h"

#include <QStringList>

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
    Json clean = Json::object();
    for (auto it = map.begin(); it != map.end(); ++it)
        if (!it->is_null())
            clean[it.key()] = *it;
    QStringList lines = Yaml::writeText(clean).trimmed().split(QLatin1Char('\n'));
    for (qsizetype i = 1; i < lines.size(); ++i)
        lines[i].prepend(QStringLiteral("    "));
    return lines.join(QLatin1Char('\n'));
}
