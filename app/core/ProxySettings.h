#pragma once

#include "base/AppWide.h"

#include <QObject>

#include <QCoroTask>
#include <QString>

#include <optional>

// Two switches of the settings screen: fetch the subscription through the local proxy, and
// restore the last node when the subscription loads.
class ProxySettings : public QObject, public AppWide<ProxySettings> {
    Q_OBJECT
public:
    // Remembering the last node is what users expect of a client they reopen every day.
    static constexpr bool kRememberLastNodeDefault = true;

    bool fetchSubscriptionViaProxy() const { return m_fetchSubscriptionViaProxy; }
    bool rememberLastNode() const { return m_rememberLastNode; }

    QCoro::Task<> load();
    // Turns fetching through the proxy on or off at once, then stores the switch.
    QCoro::Task<> saveFetchSubscriptionViaProxy(bool on);
    // Sets the flag first, then stores it as "true" or "false".
    QCoro::Task<> saveRememberLastNode(bool value);

signals:
    void changed();

private:
    bool m_fetchSubscriptionViaProxy = false;
    bool m_rememberLastNode = kRememberLastNodeDefault;
};

// Stored switches are on only when the text is exactly "true".
inline bool isStoredSwitchOn(const std::optional<QString>& value) {
    return value == QStringLiteral("true");
}
