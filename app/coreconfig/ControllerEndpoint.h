#pragma once

#include "coreconfig/ProxyPortService.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

// The rest of the one way every component addresses the core's controller (port and base
// address: ProxyPortService.h): the headers with the bearer secret, and path encoding.
namespace ControllerEndpoint {
using Headers = QList<QPair<QByteArray, QByteArray>>;

// "Authorization: Bearer <secret>" (empty secret: "Bearer ") and the JSON content type.
Headers controllerHeaders();

// The controller secret of this run (the configuration builder's), empty before the first
// configuration was built. A source installed here answers instead (tests, tools).
QString controllerSecret();
void setControllerSecretSource(std::function<QString()> source);

// Percent-encoding of a URI component: everything but letters, digits and - _ . ! ~ * ' ( ).
QString encodeUriComponent(const QString& text);
} // namespace ControllerEndpoint
