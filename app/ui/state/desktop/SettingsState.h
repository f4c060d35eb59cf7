#pragma once

#include "ui/state/Ports.h"

#include <QObject>

#include <functional>
#include <optional>

class ConnectionControl;
class CustomRulesService;
class ProxyPortService;
class ProxySettings;

namespace settingsroutes {
inline constexpr auto settings = "/settings";
} // namespace settingsroutes

// The proxy settings page: the mixed port with its dialog, the proxy address, the way into the
// custom rules and three switches. It keeps nothing of its own; every read goes to the services.
class SettingsState : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinPort = 1024;
    static constexpr int kMaxPort = 65535;

    struct Ports {
        ProxyPortService& ports;
        ProxySettings& settings;
        CustomRulesService& rules;
        ConnectionControl& connection;
        NavigatorPort& navigator;
        ToastSink& toasts;
        ClipboardPort& clipboard;
    };
    explicit SettingsState(Ports ports, QObject* parent = nullptr);

    // A decimal port in range, else none (the dialog's "Invalid port").
    static std::optional<int> parsePort(const QString& text);
    // "<n> rules configured" with " (<m> remote sources)" when m > 0; the hint when no rule is merged.
    static QString customRulesSubtitle(int mergedRules, int remoteSources);

    int port() const;
    QString proxyAddress() const;
    QString customRulesSubtitle() const;
    bool subscriptionViaProxy() const;
    bool rememberLastNode() const;
    bool ipv6() const;

    void copyProxyAddress();
    // Validates and applies the dialog's text. A refusal leaves the dialog open with an error
    // toast; otherwise `closeDialog` runs, then the reconnect when the connection was running.
    QCoro::Task<> applyPort(QString text, std::function<void()> closeDialog);
    // Pushes the custom rules page; the counts are read again once it is closed.
    QCoro::Task<> openCustomRules();
    QCoro::Task<> setSubscriptionViaProxy(bool value);
    QCoro::Task<> setRememberLastNode(bool value);
    QCoro::Task<> setIpv6(bool value);

signals:
    // Rebuild: any row may show something new.
    void changed();
    // Only the IPv6 row follows the connection while the page is shown.
    void ipv6Changed();

private:
    Ports m_p;
};
