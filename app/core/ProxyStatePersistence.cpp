/*
 * Rebuilds the connection choices from secure storage key by key, fills absent entries with
 * defaults, then initialises the custom rules and DNS overrides before handing the state back. The
 * IPv6 default comes through a replaceable provider, asked when the user has stored no choice. A
 * standard exception along the way discards what was read so far and yields plain defaults.
 */
#include "core/ProxyStatePersistence.h"

#include "base/AppLog.h"
#include "config/AppConfigService.h"
#include "core/ProxySettings.h"
#include "coreconfig/CustomRulesService.h"
#include "coreconfig/DnsOverridesService.h"
#include "storage/SecureStorage.h"

namespace {
// Built on first use and returned by reference, so setDefaultIpv6Provider() can assign a
// replacement that later restores will ask.
ProxyStatePersistence::DefaultIpv6& defaultIpv6() {
    static ProxyStatePersistence::DefaultIpv6 provider = [] {
        return AppConfigService::instance()->features().defaultIpv6Enabled;
    };
    return provider;
}
QString boolText(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}
// A service that fails to start is logged and the restore goes on without it.
QCoro::Task<> initLogged(const QString& name, std::function<QCoro::Task<>()> init) {
    // Catches exceptions of every type, because one that reached restore() would make it throw
    // away the choices already read.
    std::exception_ptr failure;
    try {
        co_await init();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        appLog(QStringLiteral("[ProxyStatePersistence] ⚠️ %1 初始化失败: %2")
                   .arg(name, errorText(failure)));
}
} // namespace

void ProxyStatePersistence::setDefaultIpv6Provider(DefaultIpv6 provider) {
    defaultIpv6() = std::move(provider);
}

QCoro::Task<RestoredProxyState> ProxyStatePersistence::restore() {
    RestoredProxyState state;
    try {
        state.node = (co_await SecureStorage::read(QStringLiteral("selected_node"))).value_or(kAutoNode);
        state.mode = (co_await SecureStorage::read(QStringLiteral("selected_mode"))).value_or(kRuleMode);
        state.tun = isStoredSwitchOn(co_await SecureStorage::read(QStringLiteral("proxy_tun_enabled")));
        state.tunInterfaceName =
            (co_await SecureStorage::read(QStringLiteral("tun_interface_name"))).value_or(QString());
        const auto ipv6 = co_await SecureStorage::read(QStringLiteral("proxy_ipv6_enabled"));
        // A stored choice wins even when it is "false": with "false" stored and a provider
        // answering true, IPv6 stays off. No answer from the provider counts as off.
        state.ipv6 = ipv6 ? isStoredSwitchOn(ipv6) : defaultIpv6()().value_or(false);

        co_await initLogged(QStringLiteral("CustomRulesService"),
                            [] { return CustomRulesService::instance()->init(); });
        co_await initLogged(QStringLiteral("DnsOverridesService"),
                            [] { return DnsOverridesService::instance()->init(); });

        appLog(
            QStringLiteral(
                "[ProxyStatePersistence] 🔄 状态已恢复: 节点=%1, 模式=%2, TUN=%3, IPv6=%4, interfaceName=%5")
                .arg(state.node, state.mode, boolText(state.tun), boolText(state.ipv6),
                     state.tunInterfaceName.isEmpty() ? QStringLiteral("(auto)") : state.tunInterfaceName));
        co_return state;
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[ProxyStatePersistence] ❌ 恢复状态失败: ") + errorText(e));
    }
    co_return RestoredProxyState{kAutoNode, kRuleMode, false, QString(), false};
}
