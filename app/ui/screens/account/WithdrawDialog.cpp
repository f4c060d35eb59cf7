/*
 * Asks the user for a payout method and a payee account and hands both back to the caller that
 * awaits askWithdraw. The dialog lays out its fields once; picking a method remakes the chips and
 * renews the account field's placeholder. It ends through the navigator: confirm pops a two-item
 * list and cancel pops an empty value, which askWithdraw turns into a pair or nullopt. No
 * withdrawal is requested here; that is left to the caller.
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

// ---- dialogs -----------------------------------------------------------------------------------

WithdrawDialog::WithdrawDialog(Navigator& navigator, qint64 availableCents, const QStringList& methods)
    : m_nav(&navigator), m_available(availableCents), m_methods(sortWithdrawMethods(methods)) {
    setObjectName(QStringLiteral("withdraw"));
    setFixedWidth(348);
    // The account field's hint changes with the method and may move under the field.
    setProperty("telvoRefit", true);
    const S& s = currentMessages();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(spacing().section, spacing().section, spacing().section, spacing().wide);
    column->setSpacing(spacing().regular);
    column->addWidget(
        wrapping(styledLabel(s.applyForWithdrawal(), textSize().heading, 700, palette::mainText())));
    // Cents become a two-decimal amount for display only: 12345 gives 123.45. The amount is not
    // part of the dialog's result.
    column->addWidget(wrapping(
        styledLabel(s.withdrawableAmount(QString::number(double(m_available) / 100.0, 'f', 2)),
                    textSize().bodyMedium, 500, palette::primary(), QStringLiteral("withdraw.available"))));
    column->addWidget(styledLabel(s.withdrawMethod(), textSize().footnote, 500, palette::greyText()));
    m_chips = new QWidget;
    m_chips->setObjectName(QStringLiteral("withdraw.methods"));
    // The constructor argument installs the layout on m_chips, which then owns it; rebuildChips
    // reaches it through layout().
    new QHBoxLayout(m_chips);
    m_chips->layout()->setContentsMargins(0, 0, 0, 0);
    m_chips->layout()->setSpacing(spacing().small);
    column->addWidget(m_chips);
    m_account = new TextField(QStringLiteral("withdraw.account"));
    column->addWidget(styledLabel(s.payeeAccount(), textSize().footnote, 500, palette::greyText()));
    column->addWidget(m_account);
    auto* note = styledLabel(s.withdrawalProcessingTime(), textSize().bodySmall, 400, palette::greyText());
    note->setWordWrap(true);
    column->addWidget(note);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* cancel = new QPushButton(s.cancel());
    cancel->setObjectName(QStringLiteral("withdraw.cancel"));
    styleDialogButton(cancel);
    row->addWidget(cancel);
    auto* confirmButton = new PrimaryButton(s.withdraw(), 40);
    confirmButton->setObjectName(QStringLiteral("withdraw.confirm"));
    confirmButton->setMinimumWidth(110);
    confirmButton->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    row->addWidget(confirmButton);
    column->addLayout(row);
    // An invalid QVariant stands for no answer; askWithdraw reads it as an empty list.
    connect(cancel, &QAbstractButton::clicked, this, [this] { m_nav->pop(QVariant()); });
    connect(confirmButton, &QAbstractButton::clicked, this, &WithdrawDialog::confirm);
    connect(m_account, &TextField::submitted, this, &WithdrawDialog::confirm);
    // Comes last because it ends by setting m_account's placeholder and so needs the field to
    // exist.
    rebuildChips();
}

// The index refers to m_methods, the list as sortWithdrawMethods returned it, not to the caller's
// order. One out of range changes nothing.
void WithdrawDialog::select(int index) {
    if (index < 0 || index >= m_methods.size())
        return;
    m_selected = index;
    rebuildChips();
}

// Makes the buttons anew on each selection, since the selected look is written into each one's
// style sheet.
void WithdrawDialog::rebuildChips() {
    clearLayout(m_chips->layout());
    for (int i = 0; i < m_methods.size(); ++i) {
        auto* b = new QPushButton(m_methods[i]);
        b->setObjectName(QStringLiteral("withdraw.method.%1").arg(i));
        b->setFont(appFont(textSize().footnote, 600));
        b->setMinimumHeight(34);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        const bool on = i == m_selected;
        const QColor p = palette::primary();
        // name() gives #rrggbb without alpha. In the unselected style the two-argument arg fills
        // %1 and %2 together, and the next one fills %3, the radius.
        b->setStyleSheet(
            on ? QStringLiteral("QPushButton { background: %1; color: white; border: none; "
                                "border-radius: %2px; }")
                     .arg(p.name())
                     .arg(radii().control)
               : QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid "
                                "%2; border-radius: %3px; }")
                     .arg(palette::mainText().name(), accountDivider().name())
                     .arg(radii().control));
        // i is copied, so each button keeps its own index after the loop has moved on.
        connect(b, &QAbstractButton::clicked, this, [this, i] { select(i); });
        m_chips->layout()->addWidget(b);
    }
    retranslate();
}

// Chooses the placeholder by the kind of the selected method, which is why rebuildChips calls it
// after each selection. Text already typed into the field is left as it is.
void WithdrawDialog::retranslate() {
    const S& s = currentMessages();
    switch (withdrawAccountHint(selectedMethod())) {
    case WithdrawHint::usdt:
        m_account->setPlaceholder(s.enterUsdtAddress());
        break;
    case WithdrawHint::alipay:
        m_account->setPlaceholder(s.enterAlipayAccount());
        break;
    case WithdrawHint::wechat:
        m_account->setPlaceholder(s.enterWechatAccount());
        break;
    case WithdrawHint::bank:
        m_account->setPlaceholder(s.enterBankCardNumber());
        break;
    case WithdrawHint::other:
        m_account->setPlaceholder(s.enterPayeeAccount());
        break;
    }
}

// Runs from the button and from the field's submitted signal. The account is trimmed first, so one
// made of blanks counts as empty: the user gets a toast and the dialog stays open.
void WithdrawDialog::confirm() {
    const QString account = m_account->text().trimmed();
    if (account.isEmpty()) {
        m_nav->toast().showToast(ToastKind::error, currentMessages().enterPayeeAccountPlease());
        return;
    }
    // The order matters: askWithdraw reads item 0 as the method and item 1 as the account.
    m_nav->pop(QVariantList{selectedMethod(), account});
}

void WithdrawDialog::paintEvent(QPaintEvent*) {
    paintDialogCard(this);
}

// Completes when the dialog closes, with the method and the trimmed account, or with nullopt if
// the user backed out.
QCoro::Task<std::optional<std::pair<QString, QString>>>
askWithdraw(Navigator& navigator, qint64 availableCents, QStringList methods) {
    auto* dialog = new WithdrawDialog(navigator, availableCents, methods);
    QCoro::Task<QVariant> shown = navigator.presentDialog(dialog, QStringLiteral("withdraw"));
    const QVariant result = co_await std::move(shown);
    const QVariantList chosen = result.toList();
    // Two items are the mark of a confirmed dialog; cancel gives a list of size 0.
    if (chosen.size() != 2)
        co_return std::nullopt;
    co_return std::optional<std::pair<QString, QString>>(
        std::pair{chosen[0].toString(), chosen[1].toString()});
}
