#pragma once

#include "base/Json.h"

#include <QByteArray>
#include <QString>

// Readers of the core controller's replies, kept apart from the requests so each can be checked on
// any body. None raises except where it says so.
namespace coreReply {
// GET /proxies: its "proxies" map, the document itself when it has none, an empty object when the
// document is not an object. Raises for a body that is not JSON or nests too deep.
Json proxiesOf(const QByteArray& body);
// GET /proxies/<name>/delay: the delay in ms, or -1 when the reply names none that fits.
int delayOf(const Json& doc);
// GET /version: the version text ("unknown" without one; another value in its JSON form).
QString versionOf(const Json& doc);
} // namespace coreReply
