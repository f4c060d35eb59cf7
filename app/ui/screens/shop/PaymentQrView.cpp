/*
 * Shows a payment's QR code as a card with save, open-link, paid and close buttons. The widget
 * holds no payment logic: clicks go to the PaymentQrState, and its changed signal runs sync(),
 * which brings texts, styles and busy marks back in line with it. The constructor builds the
 * buttons without labels and ends with a first sync() that fills them in. The state's request
 * supplies the code's content, the amount and whether the link button appears.
 */
#include "ui/screens/shop/PaymentViews.h"

#include "auth/AuthService.h"
#include "auth/UserProvider.h"
#include "base/Async.h"
#include "config/AppConfigService.h"
#include "l10n/Localizations.h"
#include "models/AccountRecords.h"
#include "panel/ApiRegistry.h"
#include "panel/PlanApi.h"
#include "panel/ppanel/PpanelPlanApi.h"
#include "panel/ppanel/PpanelSiteConfig.h"
#include "panel/sspanel/SSPanelMetronShopApi.h"
#include "session/SubscriptionEventBus.h"
#include "shell/AppServices.h"
#include "subscription/SubscriptionService.h"
#include "ui/common/Colors.h"
#include "ui/common/QrCode.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/Spinner.h"
#include "ui/kit/Surfaces.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/desktop/SettingsRow.h"
#include "ui/screens/shop/PaymentParts.h"
#include "ui/state/shop/DepositStates.h"
#include "ui/state/shop/PaymentStates.h"
#include "ui/theme/AppTheme.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStandardPaths>

using namespace paymentparts;

PaymentQrView::PaymentQrView(PaymentQrState& state, QWidget* parent) : View(parent), m_state(state) {
    setObjectName(QStringLiteral("paymentQr"));
    setMaximumWidth(360);
    setFixedWidth(340);
    auto* column = new QVBoxLayout(this);
    const Spacing& gap = spacing();
    column->setContentsMargins(gap.page, gap.page, gap.page, gap.wide);
    column->setSpacing(0);
    m_title = plainLabel(this, QStringLiteral("paymentQr.title"));
    m_subtitle = plainLabel(this, QStringLiteral("paymentQr.subtitle"));
    m_amount = plainLabel(this, QStringLiteral("paymentQr.amount"));
    for (QLabel* l : {m_title, m_subtitle, m_amount})
        l->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_title);
    column->addSpacing(gap.tight);
    column->addWidget(m_subtitle);
    column->addSpacing(gap.small);
    column->addWidget(m_amount);
    column->addSpacing(gap.wide);
    // The content is encoded once, here. sync() refreshes the amount but not the code, so other
    // content needs a new view. The box is 220 + 24 + 2 = 246 wide, which leaves 94 of the card's
    // 340 for the two side margins together.
    column->addWidget(new QrBox(m_state.request().content, this), 0, Qt::AlignHCenter);
    column->addSpacing(gap.roomy);
    auto* row = new QHBoxLayout;
    row->setSpacing(gap.compact);
    m_save = new ActionButton(Icon::download, QString(), ActionButton::Style::outlined, this);
    m_save->setObjectName(QStringLiteral("paymentQr.save"));
    row->addWidget(m_save, 1);
    m_open = new ActionButton(Icon::openExternal, QString(), ActionButton::Style::outlined, this);
    m_open->setObjectName(QStringLiteral("paymentQr.open"));
    // A hidden widget takes no room in a Qt layout, so without payApp the save button fills the
    // whole row.
    m_open->setVisible(m_state.request().payApp);
    row->addWidget(m_open, 1);
    column->addLayout(row);
    column->addSpacing(gap.compact);
    m_paid = new PrimaryButton(QString(), 44, this);
    m_paid->setObjectName(QStringLiteral("paymentQr.paid"));
    m_paid->setRadius(radii().control);
    column->addWidget(m_paid);
    column->addSpacing(gap.tight);
    auto* close = new TextButton(QStringLiteral("paymentQr.close"), this);
    m_close = close;
    column->addWidget(close);

    // Saving and checking return tasks and go through run(); opening the link and closing are
    // plain calls. With the view as context object, the connections end when it is destroyed.
    PaymentQrState* s = &m_state;
    connect(m_save, &QAbstractButton::clicked, this, [s] { run("saveQr", [s] { return s->saveQr(); }); });
    connect(m_open, &QAbstractButton::clicked, this, [s] { s->openLink(); });
    connect(m_paid, &QAbstractButton::clicked, this,
            [s] { run("checkPaid", [s] { return s->checkPaid(); }); });
    connect(m_close, &QAbstractButton::clicked, this, [s] { s->close(); });
    connect(&m_state, &PaymentQrState::changed, this, &PaymentQrView::sync);
    sync();
}

// Sets everything again from the state instead of tracking what changed, so it can be called at
// any time after the constructor has made the widgets.
void PaymentQrView::sync() {
    const S& s = textsFor(this);
    m_title->setText(s.scanToPay());
    m_subtitle->setText(s.scanToPayHint());
    m_amount->setText(m_state.request().amountText);
    styleLabel(m_title, textSize().subheadline, 600, strongText());
    styleLabel(m_subtitle, textSize().bodySmall, 400, greyText());
    styleLabel(m_amount, textSize().titleLarge, 700, primary());
    m_save->setText(s.save());
    m_save->setBusy(m_state.isSaving());
    m_open->setText(s.openPayLink());
    m_paid->setText(s.iHavePaid());
    m_paid->setLoading(m_state.isChecking());
    // Disabled while a check is running, so a second click can't start another checkPaid() beside
    // it.
    m_paid->setEnabled(!m_state.isChecking());
    // The waiting dialogs' cancel text: the dialog closes unpaid.
    m_close->setText(s.cancel());
    update();
}

// Paints the rounded card behind the child widgets. The fill is read at each paint, so a theme
// change needs no more than the update() at the end of sync().
void PaymentQrView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(dialogFill());
    p.drawRoundedRect(QRectF(rect()), radii().card, radii().card);
}
