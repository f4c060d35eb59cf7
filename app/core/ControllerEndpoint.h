#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>

// The one way every component addresses the core's controller: port, base address, headers.
namespace ControllerEndpoint {
using Headers = QList<QPair<QByteArray, QByteArray>>;

// 19000 + (h mod 500), h the 31-bit string hash of the bundle identifier; the override wins.
int controllerPort();
int defaultControllerPort(const QString& bundleId);
std::optional<int> controllerOverridePort();
// Set by a start that moved the controller; kept for the rest of the run (tests reset it).
void setControllerOverridePort(std::optional<int> port);

QString controllerBaseUrl();
// "Authorization: Bearer <secret>" (empty secret: "Bearer ") and the JSON content type.
Headers controllerHeaders();

// The controller secret of this run, empty before the first configuration was built. The
// configuration builder owns it; it installs the source that answers it.
QString controllerSecret();
void setControllerSecretSource(std::function<QString()> source);

// Percent-encoding of a URI component: everything but letters, digits and - _ . ! ~ * ' ( ).
QString encodeUriComponent(const QString& text);
} // namespace ControllerEndpoint
