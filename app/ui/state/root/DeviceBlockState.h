#pragma once

#include "config/GeneralSections.h"
#include "config/ServiceSections.h"
#include "l10n/AppLocale.h"
#include "panel/device/DeviceReport.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class ClipboardPort;
class ClockTimer;
class Clock;

// One piece of the body: plain text, or the account's e-mail shown emphasised.
struct DeviceBlockPiece {
    QString text;
    bool email = false;
    bool operator==(const DeviceBlockPiece&) const = default;
};

struct DeviceBlockAction {
    enum class Kind { contact, website };
    Kind kind = Kind::contact;
    QString label;
    QString url; // website only
};

// What the block page reaches; start-up and tests hand these in.
struct DeviceBlockPorts {
    std::function<QCoro::Task<>()> probe; // the report's refresh
    std::function<QString()> email;       // the signed-in user's, "" when none
    std::function<AppLocale()> locale;    // the app locale
    std::function<DeviceLimitConfig()> deviceLimit;
    std::function<bool()> hasCustomerService;
    std::function<QList<OfficialWebsite>()> websites;
    // Opens the configured customer service; completes when it is closed again.
    std::function<QCoro::Task<>()> contactSupport;
    std::function<bool(const QUrl&)> canOpenUrl;
    std::function<void(const QUrl&)> openUrl;
    std::function<QCoro::Task<>()> signOut; // signs out and leads to the sign-in screen
    ClipboardPort* clipboard = nullptr;
    Clock* clock = nullptr; // the copied flag's reset (none: no flag)
};

// The page laid over the whole window while the provider restricts this device: why, which
// account, and the ways out (refresh, support, website, sign out).
class DeviceBlockState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
    Q_PROPERTY(bool copied READ copied NOTIFY changed)
public:
    static constexpr int kCopiedMs = 3000;

    explicit DeviceBlockState(DeviceBlockPorts ports, QObject* parent = nullptr);
    ~DeviceBlockState() override;

    void setReportState(const DeviceReportState& state);
    const DeviceReportState& reportState() const { return m_report; }

    bool refreshing() const { return m_refreshing; }
    bool copied() const { return m_copied; }

    QString title() const;
    // The body with its placeholders filled: pieces with the e-mail between them when it is known.
    QList<DeviceBlockPiece> body() const;
    QString refreshLabel() const;
    QString signOutLabel() const;
    QList<DeviceBlockAction> actions() const;
    AppLocale locale() const;

    static QString titleFor(DeviceRestrictionKind kind, const AppLocale& locale);
    // The body shown for the state, with the counts filled and the e-mail (when known) in place.
    static QList<DeviceBlockPiece> bodyFor(const DeviceReportState& state, const QString& email,
                                           const AppLocale& locale);

public slots:
    // Reports again now; a second call while one runs does nothing.
    QCoro::Task<> refresh();
    void copyEmail();
    void runAction(int index);
    QCoro::Task<> signOut();

signals:
    void changed();

private:
    DeviceBlockPorts m_ports;
    DeviceReportState m_report;
    bool m_refreshing = false;
    bool m_copied = false;
    std::unique_ptr<ClockTimer> m_copyReset;
};
