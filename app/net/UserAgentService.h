#pragma once

#include "base/AppIdentity.h"
#include "base/AppWide.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

// The one User-Agent text of this run for every request to the provider:
// "<short name>/<version> (<OS>; <model>)" plus the configuration's customUserAgent.
class UserAgentService : public AppWide<UserAgentService> {
public:
    UserAgentService();

    // Builds and caches the text on first use.
    QCoro::Task<QString> getUserAgent();
    // The cached text, or "<short name>/1.0.0"; caches nothing.
    QString userAgent() const;
    QCoro::Task<> warmUp();
    const std::optional<QString>& cachedUserAgent() const { return m_cached; }

    // Seams: the application version and the configuration's customUserAgent (start-up hands
    // in the configuration's; none until then).
    std::function<QString()> version;
    std::function<QString()> customUserAgent;

private:
    std::optional<QString> m_cached;
};
