#pragma once

#include "config/GeneralSections.h"
#include "config/PanelType.h"
#include "models/PanelRecords.h"
#include "models/SupportRecords.h"
#include "net/ApiResult.h"
#include "panel/sspanel/SSPanelMetronUserApi.h"
#include "panel/sspanel/SspanelResult.h"
#include "ui/state/Ports.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

// The amount of `cents` after `symbol` with two decimals ("¥12.50"); none and 0 give "¥0.00".
QString formatCommissionAmount(std::optional<qint64> cents, const QString& symbol);
// A minimum in whole units when it is whole ("10"), else with its two decimals ("10.01").
QString formatMinimumAmount(qint64 cents);
// The commission rate as shown: clamped to 0..100, 0 without data.
int shownCommissionRate(const std::optional<InviteInfo>& info);
// The invite data of an SSPanel-Metron panel in the common form (yuan rounded to whole cents).
InviteInfo inviteInfoFromSspanel(const SspanelInviteInfo& info);

// The withdraw dialog: the methods with any "USDT" (any case) first, the rest in their order.
QStringList sortWithdrawMethods(const QStringList& methods);
enum class WithdrawHint { usdt, alipay, wechat, bank, other };
WithdrawHint withdrawAccountHint(const QString& method);

// The transfer dialog's check of the typed amount against what is available.
struct TransferCheck {
    enum class Error { none, invalid, exceeds };
    Error error = Error::none;
    qint64 cents = 0;
};
TransferCheck checkTransferAmount(const QString& text, qint64 availableCents);

// The invite link of a configured invite URL entry and of an official website marked for invites.
// Both join the site and the register path with exactly one "/" (a path starting with "#" is
// appended as it is).
QString inviteLink(const InviteUrlConfig& entry, const QString& code, PanelType panel);
QString inviteLink(const OfficialWebsite& site, const QString& code, PanelType panel);
// The name a link card shows for an invite URL entry: its name, else its host, else its url.
QString inviteEntryName(const InviteUrlConfig& entry);

struct InvitePorts {
    std::function<PanelType()> panelType = [] { return PanelType::v2board; };
    std::function<bool()> commissionTransfer = [] { return false; };
    std::function<QCoro::Task<ApiResult<InviteInfo>>()> fetch;
    std::function<QCoro::Task<ApiResult<QString>>()> generate;
    std::function<QCoro::Task<ApiResult<bool>>(QString method, QString account)> withdraw;
    std::function<QCoro::Task<ApiResult<bool>>(qint64 cents)> transfer;
    std::function<QCoro::Task<SspanelResult<SspanelInviteInfo>>()> sspanelInvite;
    // The user's commission settings, none while not loaded.
    std::function<std::optional<UserCommConfig>()> commConfig = [] {
        return std::optional<UserCommConfig>();
    };
    std::function<QCoro::Task<>()> refreshUser;
    std::function<QString()> currencySymbol = [] { return QStringLiteral("¥"); };
    // The link lists: configured invite URL entries (usable ones), else official websites for invites.
    std::function<QList<InviteUrlConfig>()> inviteUrlEntries = [] { return QList<InviteUrlConfig>(); };
    std::function<QList<OfficialWebsite>()> inviteWebsites = [] { return QList<OfficialWebsite>(); };
    ClipboardPort* clipboard = nullptr;
    // The system share sheet with a text.
    std::function<void(QString)> share;
};

// One link under an invite code: its card name and the link.
struct InviteLinkEntry {
    QString name;
    QString link;
};

// The invite page: the referral data, code generation, withdrawal and transfer.
class InviteState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
public:
    InviteState(InvitePorts ports, ToastSink& toasts, QObject* parent = nullptr);

    bool loading() const { return m_loading; }
    bool generating() const { return m_generating; }
    bool transferBusy() const { return m_transferBusy; }
    bool withdrawBusy() const { return m_withdrawBusy; }
    const std::optional<InviteInfo>& inviteInfo() const { return m_info; }
    const std::optional<SspanelInviteInfo>& sspanelInviteInfo() const { return m_sspanel; }
    PanelType panelType() const { return m_ports.panelType(); }
    bool isSspanelMetron() const { return panelType() == PanelType::sspanelMetron; }
    bool isPpanel() const { return panelType() == PanelType::ppanel; }
    bool showsCommissionCard() const { return m_ports.commissionTransfer(); }
    QString symbol() const { return m_ports.currencySymbol(); }
    QString amount(std::optional<qint64> cents) const { return formatCommissionAmount(cents, symbol()); }

    qint64 availableCommission() const;
    bool withdrawAllowed() const;
    qint64 minimumWithdrawal() const;
    QStringList withdrawMethods() const;
    bool canTransfer() const { return availableCommission() >= 1; }
    bool canWithdraw() const { return withdrawAllowed() && availableCommission() >= minimumWithdrawal(); }
    // The subtitle of the withdraw tile.
    QString withdrawSubtitle() const;
    // The links under `code`, in the configured order.
    QList<InviteLinkEntry> linksFor(const QString& code) const;

    QCoro::Task<> load();
    QCoro::Task<> generateCode();
    QCoro::Task<> submitWithdraw(QString method, QString account);
    QCoro::Task<> submitTransfer(qint64 cents);
    void copyText(const QString& text);
    void shareLink(const QString& link);

signals:
    void changed();

private:
    void toast(ToastKind kind, const QString& text);
    void startReload();

    InvitePorts m_ports;
    ToastSink& m_toasts;
    bool m_loading = true;
    bool m_generating = false;
    bool m_transferBusy = false;
    bool m_withdrawBusy = false;
    std::optional<InviteInfo> m_info;
    std::optional<SspanelInviteInfo> m_sspanel;
};
