/*
 * Asks the user how much commission to move to the balance and gives the answer back in cents. A
 * caller awaits askTransfer, which presents the dialog through the navigator and suspends until a
 * result is popped. The dialog checks the typed text against the available amount and pops either
 * the checked cents or an empty QVariant, which askTransfer turns into an optional. Nothing here
 * carries out the transfer itself; the caller acts on the returned amount.
 */
#include "ui/kit/Palette.h"
#include "ui/screens/account/InviteViews.h"

#include "auth/UserProvider.h"
#include "config/AppConfigService.h"
#include "l10n/Localizations.h"
#include "models/AccountRecords.h"
#include "panel/ApiRegistry.h"
#include "panel/InviteApi.h"
#include "panel/sspanel/SSPanelMetronUserApi.h"
#include "shell/AppServices.h"
#include "ui/common/Colors.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Controls.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/Pill.h"
#include "ui/kit/RefreshList.h"
#include "ui/kit/Spinner.h"
#include "ui/kit/Surfaces.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/account/AccountRows.h"
#include "ui/screens/account/InviteParts.h"
#include "ui/state/account/InviteState.h"
#include "ui/state/account/ProfileState.h"
#include "ui/theme/AppTheme.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace inviteparts;

// The navigator is kept as a pointer and used by later clicks, so it must outlive the dialog. The
// available cents are kept for the check in confirm, while the symbol is needed only to build the
// labels here.
TransferDialog::TransferDialog(Navigator& navigator, qint64 availableCents, const QString& symbol)
    : m_nav(&navigator), m_available(availableCents) {
    setObjectName(QStringLiteral("transfer"));
    setFixedWidth(348);
    const S& s = currentMessages();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(spacing().section, spacing().section, spacing().section, spacing().wide);
    column->setSpacing(spacing().regular);
    column->addWidget(styledLabel(s.commissionTransferTitle(), textSize().heading, 700, palette::mainText()));
    auto* intro = styledLabel(s.transferToBalanceHint(), textSize().bodyMedium, 400, palette::greyText());
    intro->setWordWrap(true);
    column->addWidget(intro);
    column->addWidget(wrapping(styledLabel(s.transferableAmount(formatCommissionAmount(m_available, symbol)),
                                           textSize().bodyMedium, 600, palette::primary(),
                                           QStringLiteral("transfer.available"))));
    // The label names the panel's currency, not a fixed yuan sign.
    QString caption = s.transferAmountYuan();
    // Text without this exact sign passes through unchanged, so a translation that leaves it out
    // shows no currency in the caption.
    caption.replace(QStringLiteral("¥"), symbol);
    column->addWidget(styledLabel(caption, textSize().footnote, 500, palette::greyText(),
                                  QStringLiteral("transfer.caption")));
    m_amount = new TextField(QStringLiteral("transfer.amount"));
    m_amount->setPlaceholder(s.enterAmount());
    // This is only a hint to input methods and does not filter what is typed or pasted, so confirm
    // still has to validate the text.
    m_amount->edit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    column->addWidget(m_amount);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* cancel = new QPushButton(s.cancel());
    cancel->setObjectName(QStringLiteral("transfer.cancel"));
    styleDialogButton(cancel);
    row->addWidget(cancel);
    // The full height leaves room for a second line where the label is long (ru).
    auto* confirmButton = new PrimaryButton(s.confirmTransfer());
    confirmButton->setObjectName(QStringLiteral("transfer.confirm"));
    confirmButton->setMinimumWidth(130);
    confirmButton->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    row->addWidget(confirmButton);
    column->addLayout(row);
    // The empty QVariant marks a cancel, and askTransfer relies on it being invalid to tell it
    // from an amount.
    connect(cancel, &QAbstractButton::clicked, this, [this] { m_nav->pop(QVariant()); });
    connect(confirmButton, &QAbstractButton::clicked, this, &TransferDialog::confirm);
    connect(m_amount, &TextField::submitted, this, &TransferDialog::confirm);
}

// Both the button and the field's submitted signal end up here. A rejected amount shows a toast
// and returns without popping, so the dialog stays open with the text still in place for
// correction.
void TransferDialog::confirm() {
    const TransferCheck check = checkTransferAmount(m_amount->text(), m_available);
    const S& s = currentMessages();
    switch (check.error) {
    case TransferCheck::Error::invalid:
        m_nav->toast().showToast(ToastKind::error, s.enterValidAmount());
        return;
    case TransferCheck::Error::exceeds:
        m_nav->toast().showToast(ToastKind::error, s.amountExceedsCommission());
        return;
    case TransferCheck::Error::none:
        break;
    }
    m_nav->pop(QVariant::fromValue(check.cents));
}

void TransferDialog::paintEvent(QPaintEvent*) {
    paintDialogCard(this);
}

// The symbol is taken by value so that the coroutine frame holds its own copy, and the navigator
// reference is not used after the co_await.
QCoro::Task<std::optional<qint64>> askTransfer(Navigator& navigator, qint64 availableCents, QString symbol) {
    auto* dialog = new TransferDialog(navigator, availableCents, symbol);
    QCoro::Task<QVariant> shown = navigator.presentDialog(dialog, QStringLiteral("transfer"));
    const QVariant result = co_await std::move(shown);
    // This test must come before the conversion, because toLongLong turns an invalid QVariant into
    // 0 and a cancel would then read as an amount of zero. A popped 1250 comes back as an optional
    // holding 1250.
    if (!result.isValid() || result.isNull())
        co_return std::nullopt;
    co_return std::optional<qint64>(result.toLongLong());
}
