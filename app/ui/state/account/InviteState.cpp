/*
 * Turns a panel's referral data into what the invite page shows and runs its requests: load,
 * generate a code, withdraw, transfer. The free functions convert amounts, links and method names,
 * with money held as whole cents. InviteState reaches the outside through its ports and the toast
 * sink. Each request sets its own busy flag, emits changed(), awaits the port, checks that the
 * state still exists, handles the result and clears the flag. A successful withdrawal or transfer
 * also starts a detached reload, so the amounts shown follow the panel.
 */
#include "ui/state/account/InviteState.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "l10n/Localizations.h"

#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {
const QString kLog = QStringLiteral("[InviteScreen] ");
void log(const QString& line) {
    appLog(kLog + line);
}

QString nonBlank(const std::optional<QString>& text) {
    return text && !text->trimmed().isEmpty() ? text->trimmed() : QString();
}

// The code goes in as a query at the very end, which for a path such as "/#/register" lies inside
// the fragment. Example: base "site//", path "//join", no param and code "A1" on a v2board panel:
// the base is cut to "site", the path to "/join", the key falls back to "code", and the result is
// "site/join?code=A1".
QString joinInviteLink(QString base, const std::optional<QString>& registerPath,
                       const std::optional<QString>& param, const QString& code, PanelType panel) {
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const bool ppanel = panel == PanelType::ppanel;
    QString path = nonBlank(registerPath);
    if (path.isEmpty())
        path = ppanel ? QStringLiteral("/#/auth") : QStringLiteral("/#/register");
    // Exactly one "/" between the site and its path.
    if (path.startsWith(QLatin1Char('/'))) {
        while (path.startsWith(QLatin1String("//")))
            path.remove(0, 1);
    } else if (!path.startsWith(QLatin1Char('#'))) {
        path.prepend(QLatin1Char('/'));
    }
    QString key = nonBlank(param);
    if (key.isEmpty())
        key = ppanel ? QStringLiteral("invite") : QStringLiteral("code");
    return base + path + QLatin1Char('?') + key + QLatin1Char('=') + code;
}
} // namespace

QString formatCommissionAmount(std::optional<qint64> cents, const QString& symbol) {
    if (!cents || *cents == 0)
        return symbol + QStringLiteral("0.00");
    return symbol + QString::number(double(*cents) / 100.0, 'f', 2);
}

QString formatMinimumAmount(qint64 cents) {
    if (cents % 100 == 0)
        return QString::number(cents / 100);
    return QString::number(double(cents) / 100.0, 'f', 2);
}

int shownCommissionRate(const std::optional<InviteInfo>& info) {
    if (!info)
        return 0;
    return int(std::clamp<qint64>(info->commissionRate, 0, 100));
}

InviteInfo inviteInfoFromSspanel(const SspanelInviteInfo& info) {
    InviteInfo out;
    if (info.code && !info.code->isEmpty())
        out.codes.append(InviteCode{*info.code, std::nullopt});
    out.commissionRate = info.codePayback;
    out.invitedCount = info.inviteNum;
    InviteStat stat;
    // Rounded, not truncated: 19.99 * 100.0 comes out slightly below 1999 as a double, and a plain
    // cast would lose a cent. The panel's one sum fills both total and available, with nothing
    // pending.
    const qint64 cents = qint64(std::llround(info.paybacksSum * 100.0));
    stat.totalCommission = cents;
    stat.availableCommission = cents;
    stat.pendingCommission = 0;
    out.stat = stat;
    return out;
}

// Only a name equal to "USDT" in some case moves up; "USDT-TRC20" stays among the rest. Both lists
// keep their order: Alipay, usdt, Bank becomes usdt, Alipay, Bank.
QStringList sortWithdrawMethods(const QStringList& methods) {
    QStringList first, rest;
    for (const QString& m : methods)
        (m.compare(QLatin1String("USDT"), Qt::CaseInsensitive) == 0 ? first : rest).append(m);
    return first + rest;
}

// Here a part of the name is enough, and the first match wins: "usdt-trc20" is raised to upper
// case and gives usdt. A name that matches nothing gives other.
WithdrawHint withdrawAccountHint(const QString& method) {
    const QString m = method.toUpper();
    if (m.contains(QLatin1String("USDT")))
        return WithdrawHint::usdt;
    if (m.contains(QStringLiteral("支付宝")) || m.contains(QLatin1String("ALIPAY")))
        return WithdrawHint::alipay;
    if (m.contains(QStringLiteral("微信")) || m.contains(QLatin1String("WECHAT")))
        return WithdrawHint::wechat;
    if (m.contains(QStringLiteral("银行卡")) || m.contains(QLatin1String("BANK")))
        return WithdrawHint::bank;
    return WithdrawHint::other;
}

// With 2000 cents available, "20.01" becomes 2001 and gives exceeds, "20" passes with 2000, and
// "0.004" is above 0 but rounds to 0 cents and gives invalid. The cents field stays 0 whenever an
// error is set.
TransferCheck checkTransferAmount(const QString& text, qint64 availableCents) {
    TransferCheck check;
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0) {
        check.error = TransferCheck::Error::invalid;
        return check;
    }
    // Compared in cents: 20.01 against 20.00 must not pass through a rounding of the yuan.
    const qint64 cents = qint64(std::llround(value * 100.0));
    if (cents > availableCents) {
        check.error = TransferCheck::Error::exceeds;
        return check;
    }
    if (cents < 1) {
        check.error = TransferCheck::Error::invalid;
        return check;
    }
    check.cents = cents;
    return check;
}

QString inviteLink(const InviteUrlConfig& entry, const QString& code, PanelType panel) {
    // An entry without a url gives an empty link, which shareLink() ignores.
    if (entry.url.isEmpty())
        return QString();
    return joinInviteLink(entry.url, entry.registerPath, entry.param, code, panel);
}

QString inviteLink(const OfficialWebsite& site, const QString& code, PanelType panel) {
    return joinInviteLink(site.url, site.registerPath, site.param, code, panel);
}

QString inviteEntryName(const InviteUrlConfig& entry) {
    if (entry.name && !entry.name->isEmpty())
        return *entry.name;
    const QString host = QUrl(entry.url).host();
    return host.isEmpty() ? entry.url : host;
}

// The toast sink is kept by reference and must outlive this object. Ports with a default in
// InvitePorts are called without a check, so they must not be set to an empty function; the others
// are tested before use.
InviteState::InviteState(InvitePorts ports, ToastSink& toasts, QObject* parent)
    : QObject(parent), m_ports(std::move(ports)), m_toasts(toasts) {}

void InviteState::toast(ToastKind kind, const QString& text) {
    m_toasts.showToast(kind, text);
}

// The figure directly in the info wins, even when it is 0. The one in stat is used only when the
// first is absent, as for SSPanel-Metron, where inviteInfoFromSspanel() fills just stat.
qint64 InviteState::availableCommission() const {
    if (!m_info)
        return 0;
    if (m_info->availableCommission)
        return *m_info->availableCommission;
    if (m_info->stat && m_info->stat->availableCommission)
        return *m_info->stat->availableCommission;
    return 0;
}

// PPanel has no commission settings: any commission can be withdrawn, to an account the user types,
// but never nothing (the panel would record an empty withdrawal).
bool InviteState::withdrawAllowed() const {
    if (panelType() == PanelType::ppanel)
        return true;
    const std::optional<UserCommConfig> config = m_ports.commConfig();
    return config && !config->withdrawClose && !config->withdrawMethods.isEmpty();
}

// On PPanel the minimum is 1 cent, which keeps canWithdraw() false at a balance of 0. Elsewhere
// 10000 cents is returned until the settings are loaded, though withdrawAllowed() is false during
// that time anyway.
qint64 InviteState::minimumWithdrawal() const {
    if (panelType() == PanelType::ppanel)
        return 1;
    const std::optional<UserCommConfig> config = m_ports.commConfig();
    return config ? config->withdrawLimit : 10000;
}

QStringList InviteState::withdrawMethods() const {
    if (panelType() == PanelType::ppanel)
        return {};
    const std::optional<UserCommConfig> config = m_ports.commConfig();
    return config ? sortWithdrawMethods(config->withdrawMethods) : QStringList();
}

// Checked in this order so that a panel which takes no withdrawals does not name a minimum. With
// 950 cents available and a limit of 1000, the text names "10".
QString InviteState::withdrawSubtitle() const {
    const S& s = currentMessages();
    if (!withdrawAllowed())
        return s.withdrawalUnsupported();
    if (availableCommission() < minimumWithdrawal())
        return s.minimumAmount(formatMinimumAmount(minimumWithdrawal()));
    return s.withdrawToExternalHint();
}

QList<InviteLinkEntry> InviteState::linksFor(const QString& code) const {
    QList<InviteLinkEntry> out;
    const PanelType panel = panelType();
    const QList<InviteUrlConfig> entries = m_ports.inviteUrlEntries();
    if (!entries.isEmpty()) {
        for (const InviteUrlConfig& e : entries)
            out.append({inviteEntryName(e), inviteLink(e, code, panel)});
        return out;
    }
    for (const OfficialWebsite& site : m_ports.inviteWebsites())
        out.append({site.name, inviteLink(site, code, panel)});
    return out;
}

// Each action awaits a copy of its port: the copy lives in the action's frame, so a page closed
// while a request is out does not free the call it is suspended in.
QCoro::Task<> InviteState::load() {
    // Turns null when the state is destroyed during an await; after each await it has to be tested
    // before a member is touched.
    QPointer<InviteState> self(this);
    m_loading = true;
    emit changed();
    // Becomes true only when the call succeeded and carried data. An exception, a refused call,
    // missing data and an unset port all end in the same error toast. m_info is replaced only on
    // success, so after a failed reload the page keeps its earlier figures.
    bool ok = false;
    try {
        if (isSspanelMetron()) {
            if (m_ports.sspanelInvite) {
                const auto call = m_ports.sspanelInvite;
                QCoro::Task<SspanelResult<SspanelInviteInfo>> reading = call();
                const SspanelResult<SspanelInviteInfo> r = co_await std::move(reading);
                if (!self)
                    co_return;
                if (r.success && r.data) {
                    m_info = inviteInfoFromSspanel(*r.data);
                    m_sspanel = *r.data;
                    ok = true;
                }
            }
        } else if (m_ports.fetch) {
            const auto call = m_ports.fetch;
            QCoro::Task<ApiResult<InviteInfo>> reading = call();
            const ApiResult<InviteInfo> r = co_await std::move(reading);
            if (!self)
                co_return;
            if (r.isSuccess() && r.data()) {
                m_info = *r.data();
                ok = true;
            }
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("加载邀请信息失败: ") + errorText(e));
    }
    if (!self)
        co_return;
    m_loading = false;
    if (!ok)
        toast(ToastKind::error, currentMessages().operationFailedRetry());
    emit changed();
}

// Callers do not await this, so their busy flag clears without waiting for the reload. The weak
// pointer covers a page closed before the task runs.
void InviteState::startReload() {
    QPointer<InviteState> self(this);
    startDetached(kLog + QStringLiteral("刷新失败: "), [self]() -> QCoro::Task<> {
        if (self)
            co_await self->load();
    });
}

QCoro::Task<> InviteState::generateCode() {
    if (m_generating)
        co_return;
    QPointer<InviteState> self(this);
    m_generating = true;
    emit changed();
    const S& s = currentMessages();
    if (isSspanelMetron()) {
        toast(ToastKind::plain, s.generateCodeUnavailable());
    } else if (m_ports.generate) {
        try {
            const auto call = m_ports.generate;
            QCoro::Task<ApiResult<QString>> making = call();
            const ApiResult<QString> r = co_await std::move(making);
            if (!self)
                co_return;
            if (r.isSuccess()) {
                toast(ToastKind::success, currentMessages().inviteCodeGenerated());
                // Awaited, not detached: m_generating stays set until the reload that brings in
                // the new code has ended. The page may close during it, so self is tested again.
                co_await load();
                if (!self)
                    co_return;
            } else {
                toast(ToastKind::error, r.message().value_or(QString()).isEmpty()
                                            ? currentMessages().generationFailed()
                                            : *r.message());
            }
        } catch (const std::exception& e) {
            log(QStringLiteral("生成邀请码失败: ") + errorText(e));
            if (!self)
                co_return;
            toast(ToastKind::error, currentMessages().generationFailed());
        }
    }
    m_generating = false;
    emit changed();
}

// The method and account are held by value in the coroutine frame, so they stay valid while the
// request is out, whatever the dialog does with its own strings.
QCoro::Task<> InviteState::submitWithdraw(QString method, QString account) {
    if (m_withdrawBusy || !m_ports.withdraw)
        co_return;
    QPointer<InviteState> self(this);
    m_withdrawBusy = true;
    emit changed();
    try {
        const auto call = m_ports.withdraw;
        QCoro::Task<ApiResult<bool>> sending = call(method, account);
        const ApiResult<bool> r = co_await std::move(sending);
        if (!self)
            co_return;
        const S& s = currentMessages();
        if (r.isSuccess()) {
            toast(ToastKind::success, s.withdrawalSubmitted());
            startReload();
        } else {
            toast(ToastKind::error,
                  r.message().value_or(QString()).isEmpty() ? s.withdrawalFailed() : *r.message());
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("提现失败: ") + errorText(e));
        if (!self)
            co_return;
        toast(ToastKind::error, currentMessages().operationFailedRetry());
    }
    m_withdrawBusy = false;
    emit changed();
}

// Has its own flag, so a transfer and a withdrawal do not block each other. The amount goes to the
// port as given, in whole cents as checkTransferAmount() returns them.
QCoro::Task<> InviteState::submitTransfer(qint64 cents) {
    if (m_transferBusy || !m_ports.transfer)
        co_return;
    QPointer<InviteState> self(this);
    m_transferBusy = true;
    emit changed();
    try {
        const auto call = m_ports.transfer;
        QCoro::Task<ApiResult<bool>> sending = call(cents);
        const ApiResult<bool> r = co_await std::move(sending);
        if (!self)
            co_return;
        const S& s = currentMessages();
        if (r.isSuccess()) {
            toast(ToastKind::success, s.transferSuccessful());
            startReload();
            // The reload above covers the invite data, this one the user. It is not awaited
            // either, so m_transferBusy clears without it.
            if (m_ports.refreshUser) {
                auto refresh = m_ports.refreshUser;
                startDetached(kLog + QStringLiteral("刷新用户失败: "), refresh);
            }
        } else {
            toast(ToastKind::error,
                  r.message().value_or(QString()).isEmpty() ? s.transferFailed() : *r.message());
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("划转失败: ") + errorText(e));
        if (!self)
            co_return;
        toast(ToastKind::error, currentMessages().operationFailedRetry());
    }
    m_transferBusy = false;
    emit changed();
}

void InviteState::copyText(const QString& text) {
    if (m_ports.clipboard)
        m_ports.clipboard->setText(text);
    toast(ToastKind::success, currentMessages().copied());
}

void InviteState::shareLink(const QString& link) {
    // The share sheet refuses an empty text.
    if (link.isEmpty() || !m_ports.share)
        return;
    m_ports.share(currentMessages().inviteShareText(link));
}
