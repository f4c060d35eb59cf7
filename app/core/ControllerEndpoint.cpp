#include "ControllerEndpoint.h"

#include <BuildSettings.h>

#include <QUrl>

namespace {
std::optional<int> overridePort;
std::function<QString()> secretSource;
} // namespace

int ControllerEndpoint::defaultControllerPort(const QString& bundleId) {
    quint32 h = 0;
    for (const QChar c : bundleId)
        h = (h * 31 + c.unicode()) & 0x7fffffffu;
    return 19000 + int(h % 500);
}

int ControllerEndpoint::controllerPort() {
    if (overridePort)
        return *overridePort;
    static const int port = defaultControllerPort(QString::fromLatin1(BuildSettings::bundleId));
    return port;
}

std::optional<int> ControllerEndpoint::controllerOverridePort() { return overridePort; }
void ControllerEndpoint::setControllerOverridePort(std::optional<int> port) { overridePort = port; }

QString ControllerEndpoint::controllerBaseUrl() {
    return QStringLiteral("http://127.0.0.1:") + QString::number(controllerPort());
}

ControllerEndpoint::Headers ControllerEndpoint::controllerHeaders() {
    return {{"Authorization", "Bearer " + controllerSecret().toUtf8()}, {"Content-Type", "application/json"}};
}

QString ControllerEndpoint::controllerSecret() { return secretSource ? secretSource() : QString(); }
void ControllerEndpoint::setControllerSecretSource(std::function<QString()> source) {
    secretSource = std::move(source);
}

QString ControllerEndpoint::encodeUriComponent(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "-_.!~*'()"));
}
