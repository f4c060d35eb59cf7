#pragma once

#include "ui/state/Ports.h"

#include <QObject>
#include <QStringList>

#include <functional>

class ProxyService;

// The TUN half of the connection settings card: the switch with its PPPoE check and the outbound
// interface. The mode half is the page's; the card only forwards the chosen mode.
class ConnectionSettingsState : public QObject {
    Q_OBJECT
public:
    struct Ports {
        // The PPPoE interface names, empty on any failure.
        std::function<QCoro::Task<QStringList>()> detectPppoe;
        // Asks whether to use the interface; false when skipped or dismissed.
        std::function<QCoro::Task<bool>(QString name)> askUsePppoe;
    };
    static inline const QStringList kModes = {QStringLiteral("智能"), QStringLiteral("全局")};

    // Null detectPppoe: the platform's ifconfig reading.
    ConnectionSettingsState(ProxyService& proxy, ToastSink& toasts, Ports ports, QObject* parent = nullptr);

    bool isTunEnabled() const;
    QString tunInterfaceName() const;
    bool isSwitching() const { return m_switching; }
    // The user's text for a failed TUN switch, in the current locale.
    static QString tunErrorText(const QString& error);

    // The switch's tap: returns the value the switch takes. A failure is shown as a toast and the
    // switch keeps the service's value.
    QCoro::Task<bool> toggleTun();
    QCoro::Task<> detectPppoe();
    void saveInterfaceName(const QString& text);
    void dispose() { m_disposed = true; }

signals:
    void changed();

private:
    ProxyService& m_proxy;
    ToastSink& m_toasts;
    Ports m_ports;
    bool m_switching = false;
    bool m_disposed = false;
};
