/*
 * Gives every named proxy a name that is free among the proxies and the reserved names, then
 * points group members at the new names. The makeUnique overloads and unique() all end in
 * renamesFor, which works on string views and returns only the positions that change.
 * remapGroupMembers needs the list after makeUnique has renamed it, together with the renames that
 * call returned, because it rebuilds the original names from the two.
 */
#include "coreconfig/CoreNames.h"

#include "base/AppLog.h"
#include "coreconfig/JsonText.h"

#include <QHash>

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace CoreNames {

namespace {
// The position and new name of every name that must change. Views only: a configuration of
// ten thousand nodes without a repeated name copies none of them.
std::vector<std::pair<size_t, std::string>> renamesFor(const std::vector<std::string_view>& names,
                                                       std::unordered_set<std::string_view> taken) {
    // The usual case, no name twice and none reserved, told by one sort without a set.
    {
        // Names and reserved names are sorted together, so any clash puts two equal views side by
        // side. Without one, the function returns before it builds a set or copies a text.
        std::vector<std::string_view> sorted(names);
        sorted.insert(sorted.end(), taken.begin(), taken.end());
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end())
            return {};
    }
    // Holds all names of the list, including those still to come. For "A", "A", "A 2" the second
    // "A" skips "A 2", which the third proxy owns, and becomes "A 3".
    const std::unordered_set<std::string_view> own(names.begin(), names.end());
    // It has to be a deque: appending leaves earlier strings where they are, whereas a growing
    // vector would move them and leave the views dangling.
    std::deque<std::string> chosen; // backs the views of new names in `taken`
    std::vector<std::pair<size_t, std::string>> out;
    for (size_t i = 0; i < names.size(); ++i) {
        // A successful insert means nobody holds the name yet, so its first owner keeps it.
        // Reserved names are in the set from the start, so even the first proxy called like one
        // falls through to the renaming.
        if (taken.insert(names[i]).second)
            continue;
        for (int n = 2;; ++n) {
            std::string candidate = std::string(names[i]) + ' ' + std::to_string(n);
            if (own.count(candidate) || taken.count(candidate))
                continue;
            // The view must point at the copy in `chosen`, since the candidate itself is moved
            // into the result on the next line.
            taken.insert(chosen.emplace_back(candidate));
            out.emplace_back(i, std::move(candidate));
            break;
        }
    }
    return out;
}

// The views point into `store`, which the caller must keep alive as long as the set is used.
std::unordered_set<std::string_view> viewsOf(const QSet<QString>& reserved, std::deque<std::string>& store) {
    std::unordered_set<std::string_view> views;
    for (const QString& r : reserved)
        views.insert(store.emplace_back(r.toStdString()));
    return views;
}
} // namespace

const QSet<QString>& builtins() {
    static const QSet<QString> names = {QStringLiteral("DIRECT"),      QStringLiteral("REJECT"),
                                        QStringLiteral("REJECT-DROP"), QStringLiteral("PASS"),
                                        QStringLiteral("PASS-RULE"),   QStringLiteral("COMPATIBLE"),
                                        QStringLiteral("GLOBAL")};
    return names;
}

QStringList unique(const QStringList& names, const QSet<QString>& reserved) {
    std::deque<std::string> store;
    std::vector<std::string_view> views;
    for (const QString& n : names)
        views.push_back(store.emplace_back(n.toStdString()));
    QStringList out = names;
    for (const auto& [i, name] : renamesFor(views, viewsOf(reserved, store)))
        out[qsizetype(i)] = QString::fromStdString(name);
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

namespace {
// The renames of `names` (views into the caller's texts), with "$app_name" counted as `word`.
std::vector<std::pair<size_t, std::string>>
renamesResolved(std::vector<std::string_view> names, const QSet<QString>& reserved, const QString& appWord) {
    static const std::string kToken = "$app_name";
    const std::string word = appWord.toStdString();
    std::deque<std::string> store;
    for (std::string_view& view : names) {
        if (view.find(kToken) == std::string_view::npos)
            continue;
        std::string resolved(view);
        // The search resumes behind the inserted word, so a word that itself contains "$app_name"
        // cannot make this loop forever. With the word "X", "$app_name 1" is compared as "X 1" and
        // clashes with a proxy of that name.
        for (size_t at = resolved.find(kToken); at != std::string::npos;
             at = resolved.find(kToken, at + word.size()))
            resolved.replace(at, kToken.size(), word);
        view = store.emplace_back(std::move(resolved));
    }
    return renamesFor(names, viewsOf(reserved, store));
}

void logRename(const QString& from, const QString& to) {
    appLog(
        QStringLiteral("[ClashConfigService] ⚠️ 节点名称重复，改名: %1 → %2").arg(from, to));
}
} // namespace

QList<Rename> makeUnique(Json& proxies, const QSet<QString>& reserved, const QString& appWord) {
    QList<Rename> out;
    if (!proxies.is_array())
        return out;
    std::deque<std::string> store;
    std::vector<std::string_view> names;
    // Maps an index in `names` back to one in the proxy list, because entries without a usable
    // name are skipped: if proxy 0 has none, names[0] belongs to proxy 1.
    std::vector<size_t> positions;
    for (size_t i = 0; i < proxies.size(); ++i) {
        const Json& p = proxies[i];
        const auto name = p.is_object() ? p.find("name") : p.end();
        if (!p.is_object() || name == p.end() || name->is_null())
            continue;
        // A name that is not a text is compared by its JSON form, so the number 5 clashes with the
        // text "5".
        names.push_back(name->is_string() ? std::string_view(name->get_ref<const std::string&>())
                                          : std::string_view(store.emplace_back(name->dump())));
        positions.push_back(i);
    }
    const auto renames = renamesResolved(std::move(names), reserved, appWord);
    for (const auto& [k, name] : renames) {
        Rename r{qsizetype(positions[k]), jsonText(proxies[positions[k]]["name"]),
                 QString::fromStdString(name)};
        logRename(r.from, r.to);
        out.append(std::move(r));
    }
    // Written last: the views above point into the names.
    for (const auto& [k, name] : renames)
        proxies[positions[k]]["name"] = name;
    return out;
}

QList<Rename> makeUnique(std::vector<std::string>& names, const QSet<QString>& reserved,
                         const QString& appWord) {
    const auto renames =
        renamesResolved(std::vector<std::string_view>(names.begin(), names.end()), reserved, appWord);
    QList<Rename> out;
    for (const auto& [k, name] : renames) {
        Rename r{qsizetype(k), QString::fromStdString(names[k]), QString::fromStdString(name)};
        logRename(r.from, r.to);
        out.append(std::move(r));
    }
    // The new names are written after the loop above, so each Rename still records the old text in
    // `from`.
    for (const auto& [k, name] : renames)
        names[k] = name;
    return out;
}

void remapGroupMembers(Json& groups, const Json& proxies, const QList<Rename>& renames,
                       const QSet<QString>& reserved) {
    if (renames.isEmpty() || !groups.is_array() || !proxies.is_array())
        return;
    // A group that lists a proxy named like the group itself means that proxy: the group cannot
    // contain itself, and the core would refuse the loop.
    QSet<QString> groupNames;
    for (const auto& g : groups)
        if (g.is_object() && g.contains("name") && g["name"].is_string())
            groupNames.insert(QString::fromStdString(g["name"].get<std::string>()));
    QHash<qsizetype, QString> from;
    QSet<QString> involved;
    for (const Rename& r : renames) {
        from.insert(r.index, r.from);
        // A name that is reserved but belongs to no group, such as a built-in, is left out, so
        // members with that name keep meaning the built-in. Group names stay in, for the case of a
        // group listing a proxy named like itself.
        if (!reserved.contains(r.from) || groupNames.contains(r.from))
            involved.insert(r.from);
    }
    // Original name -> the final names of the proxies that had it, in list order.
    QHash<QString, QStringList> finals;
    for (qsizetype i = 0; i < qsizetype(proxies.size()); ++i) {
        const Json& p = proxies[size_t(i)];
        if (!p.is_object() || !p.contains("name"))
            continue;
        const QString now = jsonText(p["name"]);
        // A proxy that was not renamed counts under its current name. Two proxies "A", now "A" and
        // "A 2", therefore give finals["A"] = ["A", "A 2"].
        const QString original = from.value(i, now);
        if (involved.contains(original))
            finals[original].append(now);
    }
    for (auto& g : groups) {
        if (!g.is_object() || !g.contains("proxies") || !g["proxies"].is_array())
            continue;
        const QString self = g.contains("name") ? jsonText(g["name"]) : QString();
        QHash<QString, int> seen;
        for (auto& m : g["proxies"]) {
            if (!m.is_string())
                continue;
            const QString member = QString::fromStdString(m.get<std::string>());
            const auto it = finals.constFind(member);
            if (it == finals.constEnd())
                continue;
            // Another group's name elsewhere still means that group.
            if (groupNames.contains(member) && member != self)
                continue;
            // Counted per group: with those finals, members "A", "A" become "A", "A 2". A third
            // "A" finds no further proxy and stays as it is.
            const int n = seen[member]++;
            if (n < it->size())
                m = (*it)[n].toStdString();
        }
    }
}

} // namespace CoreNames
