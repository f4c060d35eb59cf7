/*
 * Loads two stored switches into memory and writes them back. Both savers change the field and
 * emit changed() before the storage write, so listeners see the new value without waiting for
 * storage.
 */
#include "core/ProxySettings.h"

#include "storage/SecureStorage.h"

QCoro::Task<> ProxySettings::load() {
    m_fetchSubscriptionViaProxy =
        isStoredSwitchOn(co_await SecureStorage::read(QStringLiteral("proxy_update_subscription")));
    const auto remember = co_await SecureStorage::read(QStringLiteral("remember_last_node"));
    // An absent entry keeps the current value, true by default, whereas the proxy switch above
    // reads an absent entry as off.
    if (remember)
        m_rememberLastNode = isStoredSwitchOn(remember);
    emit changed();
}

QCoro::Task<> ProxySettings::saveFetchSubscriptionViaProxy(bool on) {
    m_fetchSubscriptionViaProxy = on;
    emit changed();
    co_await SecureStorage::write(QStringLiteral("proxy_update_subscription"),
                                  on ? QStringLiteral("true") : QStringLiteral("false"));
}

QCoro::Task<> ProxySettings::saveRememberLastNode(bool value) {
    m_rememberLastNode = value;
    emit changed();
    co_await SecureStorage::write(QStringLiteral("remember_last_node"),
                                  value ? QStringLiteral("true") : QStringLiteral("false"));
}
