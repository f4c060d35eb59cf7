#pragma once

#include "models/Json.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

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

// Renames the proxies of the list where `unique` says so (each rename is logged) and returns
// every entry's name in list order, empty for an entry without a name. `resolve` gives a name as
// it is finally written, so that "$app_name" counts as the word it becomes.
QStringList makeUnique(Json& proxies, const QSet<QString>& reserved,
                       const std::function<QString(const QString&)>& resolve);

// Group members that named one of several equal proxies: the n-th time a group lists such a
// name it gets the n-th proxy of that name, as renamed. Members that are reserved names (groups,
// built-ins) keep meaning those.
void remapGroupMembers(Json& groups, const QStringList& originalNames, const QStringList& finalNames,
                       const QSet<QString>& reserved);
} // namespace CoreNames
