#pragma once

#include <QCoroTask>
#include <QObject>

class ProxyService;

// What the settings and rule screens need of the connection: whether it runs, a reconnect, and the
// IPv6 switch. Tests put a recorder in its place.
class ConnectionControl : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool isRunning() const = 0;
    virtual QCoro::Task<bool> reconnect() = 0;
    virtual bool isIpv6Enabled() const = 0;
    // Raises the user's text when applying failed (the service has rolled the switch back).
    virtual QCoro::Task<> setIpv6Enabled(bool enable) = 0;

signals:
    void changed();
};

// The app's connection behind that port.
class ProxyConnectionControl : public ConnectionControl {
    Q_OBJECT
public:
    explicit ProxyConnectionControl(ProxyService& proxy, QObject* parent = nullptr);
    bool isRunning() const override;
    QCoro::Task<bool> reconnect() override;
    bool isIpv6Enabled() const override;
    QCoro::Task<> setIpv6Enabled(bool enable) override;

private:
    ProxyService& m_proxy;
};
