#pragma once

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
#include "ui/common/ScreenTasks.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Layouts.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/PaintedText.h"
#include "ui/kit/Palette.h"
#include "ui/kit/Pill.h"
#include "ui/kit/Spinner.h"
#include "ui/kit/Surfaces.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/desktop/SettingsRow.h"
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

// What the payment pages' files share: colours, the dialog frame, the QR box, the save dialog
// and the signed-in account.
namespace paymentparts {
inline const ScreenTasks run{QStringLiteral("[Payment]")};

using palette::dark;
using palette::greyText;
using palette::primary;
using palette::strongText;
inline QColor dialogFill() {
    return dark() ? swatches().nightRaised : QColor(Qt::white);
}

// A tappable painted widget; `painter` draws it.
class Painted : public QAbstractButton {
public:
    explicit Painted(QWidget* parent = nullptr) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
    }
    std::function<void(QPainter&, const QRect&, bool rightToLeft)> painter;
    QSize hint{320, 56};
    QSize sizeHint() const override { return hint; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The page's painters draw their texts into this widget's cut report.
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (painter)
            painter(p, rect(), layoutDirection() == Qt::RightToLeft);
    }
};

// The payment pages' painted texts keep the size they were drawn at, a step of the ramp in pixels:
// in points that is the step scaled by the device's resolution (the same value at 72 dots an inch).
inline qreal paintedTextPoints(qreal size, const QPaintDevice& device) {
    return size * 72.0 / device.logicalDpiY();
}

inline void drawText(QPainter& p, const QRect& box, const QString& text, qreal size, int weight,
                     const QColor& color, Qt::Alignment align) {
    QFont f = p.font();
    f.setPointSizeF(paintedTextPoints(size, *p.device()));
    f.setWeight(QFont::Weight(weight));
    p.setFont(f);
    p.setPen(color);
    drawPaintedText(p, box, int(align | Qt::TextSingleLine),
                    p.fontMetrics().elidedText(text, Qt::ElideRight, box.width()));
}

// A flat text button (the dialogs' cancel and close).
class TextButton : public QAbstractButton {
public:
    TextButton(const QString& name, QWidget* parent = nullptr) : QAbstractButton(parent) {
        setObjectName(name);
        setCursor(Qt::PointingHandCursor);
    }
    QColor color = QColor();
    // As wide as its label needs ("Tôi đã thanh toán" beside "Hủy"), at least 88.
    QSize sizeHint() const override {
        return {std::max(88, QFontMetrics(labelFont()).horizontalAdvance(text()) + 16), 40};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        TextPainter p(this);
        const QString shown = QFontMetrics(labelFont()).elidedText(text(), Qt::ElideRight, width());
        noteIfCut(p, text(), shown);
        drawText(p, rect(), shown, textSize().callout, 500, color.isValid() ? color : greyText(),
                 Qt::AlignCenter);
    }

private:
    QFont labelFont() const {
        QFont f = font();
        f.setPointSizeF(paintedTextPoints(textSize().callout, *this));
        f.setWeight(QFont::Weight(500));
        return f;
    }
};

// The payment pages' scroll column: page margins at the sides and the bottom.
inline QMargins pageMargins() {
    const Spacing& gap = spacing();
    return {gap.page, gap.regular, gap.page, gap.page};
}

// The rounded card of the payment dialogs.
class DialogFrame : public View {
public:
    explicit DialogFrame(qreal radius, QWidget* parent = nullptr) : View(parent), m_radius(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(dialogFill());
        p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }
    qreal m_radius;
};

// The waiting dialog while the user pays in the browser: title, spinner, text, hint, the cancel and
// paid buttons.
class WaitingCard : public DialogFrame {
public:
    WaitingCard(std::function<void()> cancel, std::function<void()> paid) : DialogFrame(radii().card) {
        setObjectName(QStringLiteral("paymentWaiting"));
        setFixedWidth(320);
        auto* column = new QVBoxLayout(this);
        const Spacing& gap = spacing();
        column->setContentsMargins(gap.section, gap.section, gap.section, gap.regular);
        column->setSpacing(gap.regular);
        const S& s = textsFor(this);
        m_title = plainLabel(this, QStringLiteral("paymentWaiting.title"));
        m_title->setText(s.waitingForPayment());
        auto* spinner = new Spinner(36, 3, this);
        spinner->setColorFunction(primary);
        m_text = plainLabel(this, QStringLiteral("paymentWaiting.text"));
        m_text->setText(s.waitingForPaymentComplete());
        m_hint = plainLabel(this, QStringLiteral("paymentWaiting.hint"));
        m_hint->setText(s.completePaymentInBrowser());
        for (QLabel* l : {m_title, m_text, m_hint})
            l->setAlignment(Qt::AlignHCenter);
        column->addWidget(m_title);
        column->addWidget(spinner, 0, Qt::AlignHCenter);
        column->addWidget(m_text);
        column->addWidget(m_hint);
        auto* row = new QHBoxLayout;
        auto* cancelButton = new TextButton(QStringLiteral("paymentWaiting.cancel"), this);
        cancelButton->setText(s.cancel());
        auto* paidButton = new TextButton(QStringLiteral("paymentWaiting.paid"), this);
        paidButton->setText(s.iHavePaid());
        paidButton->color = primary();
        row->addStretch(1);
        row->addWidget(cancelButton);
        row->addWidget(paidButton);
        column->addLayout(row);
        connect(cancelButton, &QAbstractButton::clicked, this, std::move(cancel));
        connect(paidButton, &QAbstractButton::clicked, this, std::move(paid));
        restyle();
    }
    void restyle() override {
        styleLabel(m_title, textSize().heading, 600, strongText());
        styleLabel(m_text, textSize().callout, 400, strongText());
        styleLabel(m_hint, textSize().footnote, 400, greyText());
        update();
    }

private:
    QLabel* m_title;
    QLabel* m_text;
    QLabel* m_hint;
};

// A dialog the barrier and the back key leave open.
inline QCoro::Task<QVariant> presentFixedDialog(Navigator& navigator, QWidget* card, QString id) {
    return navigator.presentDialog(
        card, std::move(id), [] {}, [] { return false; });
}

inline void popIfTop(Navigator* nav, const char* id, const QVariant& value = {}) {
    if (nav && nav->currentRoute() == QLatin1String(id))
        nav->pop(value);
}

// The QR code painted on white, in a box with a light border.
class QrBox : public QWidget {
public:
    explicit QrBox(const QString& content, QWidget* parent = nullptr)
        : QWidget(parent), m_qr(encodeQr(content)) {
        setObjectName(QStringLiteral("paymentQr.code"));
        setFixedSize(220 + 24 + 2, 220 + 24 + 2);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(swatches().grey200, 1));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radii().tile, radii().tile);
        if (m_qr.isEmpty())
            return;
        // 220 points, a 10-point quiet margin inside them.
        const QRectF code(13, 13, 220, 220);
        const QRectF modules = code.adjusted(10, 10, -10, -10);
        const qreal cell = modules.width() / m_qr.size;
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        for (int y = 0; y < m_qr.size; ++y)
            for (int x = 0; x < m_qr.size; ++x)
                if (m_qr.at(x, y))
                    p.fillRect(
                        QRectF(modules.left() + x * cell, modules.top() + y * cell, cell + 0.3, cell + 0.3),
                        Qt::black);
    }

private:
    QrMatrix m_qr;
};

// The desktop's save dialog, starting in the downloads folder.
class DesktopSaveDialog : public SaveFileDialog {
public:
    QCoro::Task<std::optional<QString>> askSavePath(QString suggestedName, QString typeLabel,
                                                    QString extension) override {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        const QString chosen =
            QFileDialog::getSaveFileName(nullptr, QString(), QDir(folder).filePath(suggestedName),
                                         QStringLiteral("%1 (*.%2)").arg(typeLabel, extension));
        if (chosen.isEmpty())
            co_return std::nullopt;
        co_return std::optional<QString>(chosen);
    }
};
inline SaveFileDialog* g_saveDialog = nullptr;
inline SaveFileDialog& saveDialog() {
    static DesktopSaveDialog desktop;
    return g_saveDialog ? *g_saveDialog : desktop;
}

// The user provider's reads, with the provider as an argument so that the task holds it.
inline QCoro::Task<> fetchUserOf(QPointer<UserProvider> user) {
    if (user)
        co_await user->fetchUserInfo();
}
inline QCoro::Task<GiftCardRedeemResult> redeemWith(QPointer<UserProvider> user, QString code) {
    if (!user)
        co_return GiftCardRedeemResult{};
    QCoro::Task<GiftCardRedeemResult> redeeming = user->redeemGiftCard(code);
    const GiftCardRedeemResult result = co_await std::move(redeeming);
    co_return result;
}

// The signed-in user and the configuration as the payment pages read them: one object for the
// payment page's account and the deposit and gift-card pages' ports.
struct AppPaymentAccount : PaymentAccount, DepositPorts {
    AppPaymentAccount(UserProvider* provider, AppConfigService* config) {
        QPointer<UserProvider> user(provider);
        planId = [user] { return user && user->user() ? user->user()->planId : std::nullopt; };
        const auto balance = [user] {
            if (user && user->user())
                return user->balanceText();
            return currencySymbol() + QStringLiteral("0.00");
        };
        PaymentAccount::balanceText = balance;
        DepositPorts::balanceText = balance;
        PaymentAccount::fetchUserInfo = [user] { return fetchUserOf(user); };
        DepositPorts::fetchUserInfo = [user] { return fetchUserOf(user); };
        panelType = [config] { return config ? config->panelType() : PanelType::v2board; };
        depositAmounts = [config] {
            return config ? config->features().depositAmounts.value_or(QList<long long>())
                          : QList<long long>();
        };
        sspanelPaymentMethods = [config] {
            return config ? config->sspanelPaymentMethods() : QList<SSPanelPaymentMethod>();
        };
        redeemGiftCard = [user](QString code) { return redeemWith(user, code); };
    }
    AppPaymentAccount(const AppPaymentAccount&) = delete;
};

// What a page owns besides its state.
struct PageOwned : QObject {
    std::unique_ptr<AppPaymentAccount> account;
};

inline AppConfigService* configOf(AppServices& services) {
    return services.config;
}
} // namespace paymentparts
