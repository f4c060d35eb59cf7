#include "net/UserAgentService.h"

#include "base/AppLog.h"
#include "platform/DeviceInfo.h"

UserAgentService::UserAgentService() : version([] { return appVersion(); }) {}

QString UserAgentService::userAgent() const {
    return m_cached ? *m_cached : fallbackUserAgent();
}

QCoro::Task<QString> UserAgentService::getUserAgent() {
    // Copies: QCoro moves a non-const lvalue that is co_returned.
    if (m_cached) {
        const QString cached = *m_cached;
        co_return cached;
    }
    QString text;
    try {
        DeviceInfo* device = DeviceInfo::instance();
        const QString model = co_await device->modelIdentifier();
        const QString ver = version();
        if (ver.isEmpty())
            throw std::runtime_error("no application version");
        text = appShortName() + QLatin1Char('/') + ver + QStringLiteral(" (") + device->osName() +
               QStringLiteral("; ") + model + QLatin1Char(')');
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[UserAgentService] Failed to get User-Agent: ") + errorText(e));
        const QString fallback = fallbackUserAgent();
        m_cached = fallback;
        co_return fallback;
    }
    const QString custom = customUserAgent ? customUserAgent() : QString();
    if (!custom.isEmpty())
        text += QLatin1Char(' ') + custom;
    m_cached = text;
    appLog(QStringLiteral("[UserAgentService] User-Agent: ") + text);
    co_return text; // a local: moving it is fine
}

QCoro::Task<> UserAgentService::warmUp() {
    if (!m_cached)
        co_await getUserAgent();
}
