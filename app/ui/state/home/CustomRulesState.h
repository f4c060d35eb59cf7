#pragma once

#include "ui/state/Ports.h"

#include <QAbstractListModel>
#include <QColor>
#include <QList>
#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

class Clock;
class ClockTimer;
class ConnectionControl;
class CustomRulesService;
class DnsOverridesService;

namespace customrulesroutes {
inline constexpr auto rules = "/custom-rules";
// Argument: a QVariantMap with "url" (text) and "rules" (list of text).
inline constexpr auto viewer = "/custom-rules/rule-set";
} // namespace customrulesroutes

struct RuleTypeOption {
    QString value;
    QString hint;
};
struct PolicyOption {
    QString value;
    QColor color;
};
// The rule types and policies the editor offers, in order.
const QList<RuleTypeOption>& ruleTypeOptions();
const QList<PolicyOption>& policyOptions();

// One local line as shown: type, value and policy; "UNKNOWN" with the whole line when it has no comma.
struct RuleLineView {
    QString type;
    QString value;
    QString policy;
};
RuleLineView parseRuleLine(const QString& line);
// The label of an offered type (exact match); any other type unchanged.
QString ruleTypeLabel(const QString& type);
// DIRECT and REJECT by upper case; everything else is the proxy.
QString policyLabel(const QString& policy);
QColor policyColor(const QString& policy);
// The policy's upper-cased value among the offered ones (PROXY for any other).
QString policyKey(const QString& policy);

// A suffix value covers its subdomains in the nameserver policy: "+." in front unless it has a wildcard.
QString normalizeRuleValue(const QString& type, const QString& value);
// The host of a URL, or the whole text when it has none.
QString urlHostOrText(const QString& url);

// The custom rules page: the editor, the local lines, the DNS exceptions and the remote rule sets.
// It keeps no copy of the rules; every change goes through the two services, and while the
// connection runs a change schedules one reconnect 500 ms after the last.
class CustomRulesState : public QObject {
    Q_OBJECT
public:
    static constexpr int kReconnectDelayMs = 500;
    enum class ExceptionMode { ip, dns };

    struct Ports {
        CustomRulesService& rules;
        DnsOverridesService& dns;
        ConnectionControl& connection;
        NavigatorPort& navigator;
        ToastSink& toasts;
        Clock& clock;
    };
    explicit CustomRulesState(Ports ports, QObject* parent = nullptr);

    static bool isIpLiteral(const QString& text);
    // IP, IP:port, [IPv6]:port, "system", or a scheme URL (dhcp, udp, tcp, tls, quic, http, https;
    // any case) with a host.
    static bool isValidDnsServer(const QString& text);
    // A reconnect still pending runs now: the change reaches the running core without waiting.
    ~CustomRulesState() override;

    QString selectedType() const { return m_type; }
    QString selectedPolicy() const { return m_policy; }
    ExceptionMode exceptionMode() const { return m_mode; }
    bool isDirectDomainRule() const;
    QString valueHint() const;
    QString valueText() const { return m_value; }
    QString exceptionText() const { return m_exception; }
    QString remoteUrlText() const { return m_remoteUrl; }
    QString valueError() const { return m_valueError; }
    QString exceptionError() const { return m_exceptionError; }
    QString remoteUrlError() const { return m_remoteUrlError; }
    bool isAddingRemote() const { return m_addingRemote; }
    bool isRefreshing() const { return m_refreshing; }
    bool reconnectPending() const { return bool(m_reconnectTimer); }

    QStringList localRules() const;
    // (domain, target) pairs in their map's order.
    QList<std::pair<QString, QString>> hosts() const;
    QList<std::pair<QString, QString>> policies() const;
    QStringList remoteUrls() const;
    std::optional<QStringList> cachedRulesFor(const QString& url) const;

    void selectType(const QString& type);
    void selectPolicy(const QString& policy);
    void toggleExceptionMode();
    void setValueText(const QString& text);
    void setExceptionText(const QString& text);
    void setRemoteUrlText(const QString& text);

    QCoro::Task<> onAddEntry();
    QCoro::Task<> onAddRemoteUrl();
    QCoro::Task<> onRefreshRemote();
    QCoro::Task<> onClearLocalRules();
    QCoro::Task<> onRemoveRemoteUrl(QString url);
    // Also drops the DNS exception the rule brought, unless an equal direct rule remains.
    QCoro::Task<> onRemoveLocalRule(int index);
    QCoro::Task<> onRemoveHost(QString domain);
    QCoro::Task<> onRemovePolicy(QString domain);
    QCoro::Task<> openRuleSetViewer(QString url);

signals:
    void changed();
    // The value and exception fields were emptied after an add (the views clear their editors).
    void entryFieldsCleared();
    void remoteUrlFieldCleared();

private:
    void scheduleReconnect();

    Ports m_p;
    QString m_type;
    QString m_policy;
    ExceptionMode m_mode = ExceptionMode::ip;
    QString m_value;
    QString m_exception;
    QString m_remoteUrl;
    QString m_valueError;
    QString m_exceptionError;
    QString m_remoteUrlError;
    bool m_addingRemote = false;
    bool m_refreshing = false;
    std::unique_ptr<ClockTimer> m_reconnectTimer;
};

// The rule lines of one remote set with a search; the rows that pass the filter as a list model,
// so the view builds only the lines in view.
class RuleSetViewerState : public QAbstractListModel {
    Q_OBJECT
public:
    RuleSetViewerState(QString url, QStringList rules, ToastSink& toasts, ClipboardPort& clipboard,
                       QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    QString title() const { return urlHostOrText(m_url); }
    QString query() const { return m_query; }
    int shownCount() const { return int(m_shown.size()); }
    int totalCount() const { return int(m_rules.size()); }
    QString countLine() const;

    // The field's text in lower case, untrimmed.
    void setQuery(const QString& text);
    // Every line, not only the shown ones.
    void copyAll();

signals:
    void changed();

private:
    QString m_url;
    QStringList m_rules;
    QStringList m_lower;
    QList<int> m_shown;
    QString m_query;
    ToastSink& m_toasts;
    ClipboardPort& m_clipboard;
};
