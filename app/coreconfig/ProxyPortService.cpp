/*
 * Keeps the local proxy port in step with its default, the secure store and a running core, and
 * gives the controller's address. Both default ports come from one hash of the bundle identifier.
 * load() replaces the default with the stored number; setPort() checks a new port, stores it and
 * then adopts it, remembering the one used before.
 */
#include "coreconfig/ProxyPortService.h"

#include "base/AppLog.h"
#include "l10n/Localizations.h"
#include "storage/SecureStorage.h"

#include <BuildSettings.h>

#include <QHostAddress>
#include <QTcpServer>

#include <optional>

namespace {
const QString kPortKey = QStringLiteral("proxy_port");
std::optional<int> g_controllerOverride;
} // namespace

ProxyPortService::ProxyPortService() : m_mixedPort(defaultMixedPort()), m_portAtStart(m_mixedPort) {}

quint32 ProxyPortService::bundleIdHash(const QString& bundleId) {
    quint64 h = 0;
    // The modulo at each step keeps h below 2^31, so the product cannot overflow. "ab" gives 97 *
    // 31 + 98 = 3105.
    for (const QChar c : bundleId)
        h = (h * 31 + c.unicode()) % (quint64(1) << 31);
    return quint32(h);
}

int ProxyPortService::defaultMixedPort() {
    // An even port from 6000 to 6998: hash 3105 leaves 105 and gives 6210.
    return 6000 + 2 * int(bundleIdHash(QString::fromUtf8(BuildSettings::bundleId)) % 500);
}

QCoro::Task<> ProxyPortService::load() {
    if (m_loaded)
        co_return;
    const auto stored = co_await SecureStorage::read(kPortKey);
    bool ok = false;
    const int parsed = stored ? stored->toInt(&ok) : 0;
    m_mixedPort = ok ? parsed : defaultMixedPort();
    // A change made before loading has already recorded the start port, which must survive.
    if (!m_portChanged)
        m_portAtStart = m_mixedPort;
    m_loaded = true;
}

QCoro::Task<> ProxyPortService::setPort(int port) {
    if (port < 1024 || port > 65535)
        throw PortArgumentError(currentMessages().portOutOfRange().toStdString());
    // The result goes into a local: g++ 12 never frees this frame when the await sits in the condition.
    const bool available = co_await isPortFree(port);
    if (!available) {
        appLog(QStringLiteral("[ProxyPortService] ❌ 端口 %1 已被占用").arg(port));
        throw PortStateError(currentMessages().portTakenByOtherProgram(port).toStdString());
    }
    // Stored before any member changes, so a write that throws leaves the current port as it was.
    co_await SecureStorage::write(kPortKey, QString::number(port));
    // Only the first change records the old port: going 6210, 7000, 7100 keeps 6210 as the
    // listening one.
    if (port != m_mixedPort && !m_portChanged) {
        m_portChanged = true;
        m_portAtStart = m_mixedPort;
    }
    m_mixedPort = port;
}

QCoro::Task<bool> ProxyPortService::isPortFree(int port) {
    co_return isPortFreeNow(port);
}

bool ProxyPortService::isPortFreeNow(int port) {
    if (port < 1 || port > 65535)
        return false;
    QTcpServer server;
    // Binding the loopback address is the test; the port is released at once, so the answer holds
    // only for that moment.
    const bool ok = server.listen(QHostAddress::LocalHost, quint16(port));
    server.close();
    return ok;
}

namespace ControllerEndpoint {

int defaultPort() {
    return 19000 + int(ProxyPortService::bundleIdHash(QString::fromUtf8(BuildSettings::bundleId)) % 500);
}
int port() {
    return g_controllerOverride.value_or(defaultPort());
}
void setOverridePort(int p) {
    g_controllerOverride = p;
}
void clearOverridePort() {
    g_controllerOverride.reset();
}
QString baseUrl() {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

} // namespace ControllerEndpoint
