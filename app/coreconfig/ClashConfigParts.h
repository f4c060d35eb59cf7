/*
 * Gives the configuration builder's files one set of IPv6 switches, a port check for proxy
 * entries, and the names that proxies must not take.
 */
#pragma once

#include "coreconfig/ClashConfigService.h"

#include "base/AppIdentity.h"
#include "base/AppLog.h"
#include "base/Async.h"
#include "coreconfig/CampusTargets.h"
#include "coreconfig/ClashProxyMapper.h"
#include "coreconfig/ClashRulesManager.h"
#include "coreconfig/ConfigDns.h"
#include "coreconfig/ConfigLog.h"
#include "coreconfig/ControllerEndpoint.h"
#include "coreconfig/ControllerSecret.h"
#include "coreconfig/CoreNames.h"
#include "coreconfig/CustomRulesService.h"
#include "coreconfig/DnsOverridesService.h"
#include "coreconfig/JsonText.h"
#include "coreconfig/ProxyPortService.h"
#include "coreconfig/Yaml.h"

#include <QRegularExpression>

#include <QUrl>
#include <QUrlQuery>

#include <BuildSettings.h>

#include <QStringList>

#include <functional>
#include <stdexcept>
#include <string_view>

// What the configuration builder's files share.
namespace clashconfigparts {
using namespace configtext;

// Being inline, both flags are a single variable across all files that include this header.
// patchClashConfig copies them before its worker starts, so a later change does not affect a run
// in progress.
inline bool g_userIpv6 = false;
inline bool g_tunAutoIpv6 = false;

// An entry whose port the core would refuse, which would cost the whole configuration; logged,
// and the caller leaves it out.
inline bool portOutOfRange(const Json& entry, const QString& name) {
    const auto port = portNumber(field(entry, "port"));
    // An entry without a readable port number is not rejected here; only a number outside the
    // range is.
    if (!port || isPortInRange(*port))
        return false;
    appLog(QStringLiteral("[ClashConfigService] ⏭️ 跳过端口超出范围的节点: %1 (port=%2)")
               .arg(name)
               .arg(*port));
    return true;
}

// Group names are added in their resolved form. The result must be computed from the current
// groups, as a group added later would not be covered.
inline QSet<QString> reservedNames(const Json& groups, bool withPreProxyGroup) {
    QSet<QString> reserved = CoreNames::builtins();
    for (const QString& g : CoreNames::groupNames(groups))
        reserved.insert(ClashConfigService::resolvedName(g));
    if (withPreProxyGroup)
        reserved.insert(ClashRulesManager::kPreProxyGroup);
    return reserved;
}
} // namespace clashconfigparts
