#include "CoreNames.h"

#include "JsonText.h"
#include "shell/AppLog.h"

#include <QHash>

#include <functional>

namespace CoreNames {

const QSet<QString>& builtins() {
    static const QSet<QString> names = {QStringLiteral("DIRECT"),      QStringLiteral("REJECT"),
                                        QStringLiteral("REJECT-DROP"), QStringLiteral("PASS"),
                                        QStringLiteral("PASS-RULE"),   QStringLiteral("COMPATIBLE"),
                                        QStringLiteral("GLOBAL")};
    return names;
}

QStringList unique(const QStringList& names, const QSet<QString>& reserved) {
    const QSet<QString> own(names.cbegin(), names.cend());
    QSet<QString> taken = reserved;
    taken.reserve(reserved.size() + names.size());
    QStringList out;
    out.reserve(names.size());
    for (const QString& name : names) {
        QString chosen = name;
        for (int n = 2; taken.contains(chosen); ++n) {
            chosen = name + QLatin1Char(' ') + QString::number(n);
            if (own.contains(chosen))
                chosen = name; // another proxy's own name: try the next number
        }
        taken.insert(chosen);
        out.append(chosen);
    }
    return out;
}

QSet<QString> groupNames(const Json& groups) {
    QSet<QString> names;
    if (!groups.is_array())
        return names;
    for (const auto& g : groups)
        if (g.is_object())
            if (const auto name = g.find("name"); name != g.end() && name->is_string())
                names.insert(QString::fromStdString(name->get<std::string>()));
    return names;
}

QStringList makeUnique(Json& proxies, const QSet<QString>& reserved,
                       const std::function<QString(const QString&)>& resolve) {
    QStringList out;
    QList<size_t> named;
    QStringList resolved;
    if (!proxies.is_array())
        return out;
    for (size_t i = 0; i < proxies.size(); ++i) {
        const Json& p = proxies[i];
        const auto name = p.is_object() ? p.find("name") : p.end();
        if (!p.is_object() || name == p.end() || name->is_null()) {
            out.append(QString());
            continue;
        }
        out.append(jsonText(*name));
        named.append(i);
        resolved.append(resolve(out.last()));
    }
    const QStringList chosen = unique(resolved, reserved);
    for (qsizetype k = 0; k < named.size(); ++k) {
        if (chosen[k] == resolved[k])
            continue;
        QString& name = out[qsizetype(named[k])];
        appLog(QStringLiteral("[ClashConfigService] ⚠️ 节点名称重复，改名: %1 → %2")
                   .arg(name, chosen[k]));
        proxies[named[k]]["name"] = chosen[k].toStdString();
        name = chosen[k];
    }
    return out;
}

void remapGroupMembers(Json& groups, const QStringList& originalNames, const QStringList& finalNames,
                       const QSet<QString>& reserved) {
    QHash<QString, QStringList> renamed;
    for (qsizetype i = 0; i < originalNames.size() && i < finalNames.size(); ++i)
        if (!originalNames[i].isEmpty())
            renamed[originalNames[i]].append(finalNames[i]);
    for (auto it = renamed.begin(); it != renamed.end();)
        it = (it->size() == 1 && it->first() == it.key()) || reserved.contains(it.key()) ? renamed.erase(it)
                                                                                         : std::next(it);
    if (renamed.isEmpty() || !groups.is_array())
        return;
    for (auto& g : groups) {
        if (!g.is_object() || !g.contains("proxies") || !g["proxies"].is_array())
            continue;
        QHash<QString, int> seen;
        for (auto& m : g["proxies"]) {
            if (!m.is_string())
                continue;
            const QString member = QString::fromStdString(m.get<std::string>());
            const auto it = renamed.constFind(member);
            if (it == renamed.constEnd())
                continue;
            const int n = seen[member]++;
            if (n < it->size())
                m = (*it)[n].toStdString();
        }
    }
}

} // namespace CoreNames
