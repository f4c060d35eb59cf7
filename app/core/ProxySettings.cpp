#include "core/ProxySettings.h"

#include "storage/SecureStorage.h"

QCoro::Task<> ProxySettings::load() {
    m_fetchSubscriptionViaProxy =
        isStoredSwitchOn(co_await SecureStorage::read(QStringLiteral("proxy_update_subscription")));
    const auto remember = co_await SecureStorage::read(QStringLiteral("remember_last_node"));
    if (remember)
        m_rememberLastNode = isStoredSwitchOn(remember);
    emit changed();
}

namespace {
QString switchText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
} // namespace

QCoro::Task<> ProxySettings::saveFetchSubscriptionViaProxy(bool value) {
    m_fetchSubscriptionViaProxy = value;
    emit changed();
    co_await SecureStorage::write(QStringLiteral("proxy_update_subscription"), switchText(value));
}

QCoro::Task<> ProxySettings::saveRememberLastNode(bool value) {
    m_rememberLastNode = value;
    emit changed();
    co_await SecureStorage::write(QStringLiteral("remember_last_node"), switchText(value));
}
