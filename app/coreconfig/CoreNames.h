#pragma once

#include "base/Json.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

// The core keeps its built-in policies, the proxies and the groups in one namespace and refuses
// the whole configuration when a name appears twice in it. Subscriptions often repeat a node
// name, or name a node like a group, so the builder gives every proxy a name of its own.
namespace CoreNames {
// The names the core defines itself: the built-in policies and GLOBAL.
const QSet<QString>& builtins();

// Names for a list of proxies, in list order: the first of equal names keeps it; a later one,
// or one that a reserved name already holds, gets " 2", " 3", ..., never a name that another
// proxy of the list has as its own.
QStringList unique(const QStringList& names, const QSet<QString>& reserved);

// The names of the map entries of a group list (groups without a text name are left out).
QSet<QString> groupNames(const Json& groups);

struct Rename {
    qsizetype index; // in the proxy list
    QString from;
    QString to;
};

// Renames the proxies of the list where `unique` says so, logging each rename, and returns the
// renames (none in the usual case). "$app_name" in a name counts as `appWord`, which it becomes.
QList<Rename> makeUnique(Json& proxies, const QSet<QString>& reserved, const QString& appWord);
// The same over the names alone, changed in place.
QList<Rename> makeUnique(std::vector<std::string>& names, const QSet<QString>& reserved,
                         const QString& appWord);

// Group members that named one of several equal proxies: the n-th time a group lists such a
// name it gets the n-th proxy of that name, as renamed. Members that are reserved names (groups,
// built-ins) keep meaning those.
void remapGroupMembers(Json& groups, const Json& proxies, const QList<Rename>& renames,
                       const QSet<QString>& reserved);
} // namespace CoreNames
