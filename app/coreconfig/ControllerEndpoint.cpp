/*
 * Builds the controller's request headers and encodes URI text; the secret is looked up on each
 * call, so a source installed later takes effect at once.
 */
#include "coreconfig/ControllerEndpoint.h"

#include "coreconfig/ClashConfigService.h"

#include <QUrl>

namespace {
std::function<QString()> secretSource;
} // namespace

ControllerEndpoint::Headers ControllerEndpoint::controllerHeaders() {
    return {{"Authorization", "Bearer " + controllerSecret().toUtf8()}, {"Content-Type", "application/json"}};
}

QString ControllerEndpoint::controllerSecret() {
    return secretSource ? secretSource() : ClashConfigService::controllerSecret().value_or(QString());
}
void ControllerEndpoint::setControllerSecretSource(std::function<QString()> source) {
    secretSource = std::move(source);
}

QString ControllerEndpoint::encodeUriComponent(const QString& text) {
    // "/" is encoded as well: "a/b c" becomes "a%2Fb%20c", a single path segment.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "-_.!~*'()"));
}
