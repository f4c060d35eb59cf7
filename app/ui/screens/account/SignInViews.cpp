#include "ui/screens/account/SignInViews.h"

#include "ui/common/Colors.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Shadow.h"
#include "ui/kit/Spinner.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/OrvaneTheme.h"
#include "ui/theme/ThemeProvider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

QColor signInColor(const std::optional<QString>& key, QRgb fallback) {
    return colorOr(key, fallback);
}

QColor signInAccent(bool dark) {
    const auto& c = OrvaneTheme::current();
    return dark ? signInColor(c.primary, 0xFF4ADE80) : signInColor(c.primaryDark, 0xFF22C55E);
}

namespace {
void glow(QPainter& p, const QRectF& box, const QColor& first, const QColor& second) {
    QRadialGradient g(box.center(), box.width() / 2);
    g.setColorAt(0, first);
    g.setColorAt(0.5, second);
    g.setColorAt(1, Qt::transparent);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(box);
}
} // namespace

void SignInBackground::paintEvent(QPaintEvent*) {
    const auto& c = OrvaneTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = width(), h = height();
    if (AppTheme::current().dark) {
        QLinearGradient g(0, 0, w, h);
        g.setColorAt(0, signInColor(c.darkBackground, 0xFF0F0F1A));
        g.setColorAt(0.5, signInColor(c.darkSurface, 0xFF1A1A2E));
        g.setColorAt(1, signInColor(c.darkSurfaceVariant, 0xFF16213E));
        p.fillRect(rect(), g);
        const QColor purple = signInColor(c.decorPurple, 0xFF6366F1);
        const QColor cyan = signInColor(c.decorCyan, 0xFF06B6D4);
        const QColor blue = signInColor(c.decorBlue, 0xFF3B82F6);
        const QColor pink = signInColor(c.decorPink, 0xFFEC4899);
        glow(p, QRectF(-100, -100, 400, 400), withAlpha(purple, 0.3), withAlpha(purple, 0.1));
        glow(p, QRectF(w + 150 - 350, h * 0.3, 350, 350), withAlpha(cyan, 0.25), withAlpha(blue, 0.1));
        glow(p, QRectF(w * 0.2, h + 100 - 300, 300, 300), withAlpha(pink, 0.2), withAlpha(pink, 0.1));
    } else {
        QLinearGradient g(0, 0, 0, h);
        g.setColorAt(0, signInColor(c.lightBackground, 0xFFF8FAFC));
        g.setColorAt(0.5, signInColor(c.lightSurfaceVariant, 0xFFEEF2FF));
        g.setColorAt(1, signInColor(c.lightSurface, 0xFFFFFFFF));
        p.fillRect(rect(), g);
        const QColor primary = signInColor(c.primary, 0xFF4ADE80);
        const QColor blue = signInColor(c.decorBlue, 0xFF3B82F6);
        glow(p, QRectF(w + 80 - 300, -80, 300, 300), withAlpha(primary, 0.15), withAlpha(primary, 0.05));
        glow(p, QRectF(-100, h + 100 - 350, 350, 350), withAlpha(blue, 0.1), withAlpha(blue, 0.05));
    }
}

ThemeModeButton::ThemeModeButton(ThemeProvider& theme, QWidget* parent)
    : IconButton(Icon::systemMode, 24, parent), m_theme(theme), m_press(new QTimer(this)) {
    setObjectName(QStringLiteral("signin.themeMode"));
    m_press->setSingleShot(true);
    m_press->setInterval(longPressMs);
    connect(m_press, &QTimer::timeout, this, &ThemeModeButton::longPressed);
    connect(this, &QAbstractButton::clicked, this, [this] { m_theme.cycleThemeMode(); });
    connect(&m_theme, &ThemeProvider::changed, this, &ThemeModeButton::sync);
    sync();
}

void ThemeModeButton::sync() {
    switch (m_theme.themeMode().value_or(ThemeMode::system)) {
    case ThemeMode::dark:
        setIcon(Icon::darkMode);
        break;
    case ThemeMode::light:
        setIcon(Icon::lightMode);
        break;
    case ThemeMode::system:
        setIcon(Icon::systemMode);
        break;
    }
}

void ThemeModeButton::mousePressEvent(QMouseEvent* event) {
    m_press->start();
    IconButton::mousePressEvent(event);
}

void ThemeModeButton::mouseReleaseEvent(QMouseEvent* event) {
    m_press->stop();
    IconButton::mouseReleaseEvent(event);
}

SignInSubmitButton::SignInSubmitButton(QWidget* parent)
    : QAbstractButton(parent), m_spinner(new Spinner(24, 2.5, this)) {
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(52);
    m_spinner->setColorFunction([] { return QColor(Qt::white); });
    m_spinner->hide();
}

void SignInSubmitButton::setBusy(bool busy) {
    m_busy = busy;
    setEnabled(!busy);
    m_spinner->setVisible(busy);
    update();
}

void SignInSubmitButton::resizeEvent(QResizeEvent*) {
    m_spinner->move((width() - 24) / 2, (height() - 24) / 2);
}

void SignInSubmitButton::paintEvent(QPaintEvent*) {
    const auto& c = OrvaneTheme::current();
    const QColor primary = signInColor(c.primary, 0xFF4ADE80);
    const QColor lighter = signInColor(c.primaryLight, 0xFF86EFAC);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    if (!AppTheme::current().dark)
        paintShadow(p, box, 14, withAlpha(primary, 0.3), 12, 0, QPointF(0, 4));
    QLinearGradient g(box.topLeft(), box.topRight());
    g.setColorAt(layoutDirection() == Qt::RightToLeft ? 1 : 0, primary);
    g.setColorAt(layoutDirection() == Qt::RightToLeft ? 0 : 1, lighter);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(box, 14, 14);
    if (m_busy)
        return;
    QFont f = appFont(17, 600);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, text());
}

SignInLinkLine::SignInLinkLine(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
}

void SignInLinkLine::setTexts(const QString& prompt, const QString& link) {
    m_prompt = prompt;
    setText(link);
    updateGeometry();
    update();
}

QSize SignInLinkLine::sizeHint() const {
    QFont f = appFont(14, 400);
    const QFontMetrics m(f);
    return {m.horizontalAdvance(m_prompt + text()) + 8, m.height() + 12};
}

void SignInLinkLine::paintEvent(QPaintEvent*) {
    const bool dark = AppTheme::current().dark;
    QPainter p(this);
    QFont f = appFont(14, 400);
    const QFont bold = appFont(14, 600);
    const int promptWidth = QFontMetrics(f).horizontalAdvance(m_prompt);
    const int linkWidth = QFontMetrics(bold).horizontalAdvance(text());
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int start = (width() - promptWidth - linkWidth) / 2;
    const QRect promptBox(rtl ? start + linkWidth : start, 0, promptWidth, height());
    const QRect linkBox(rtl ? start : start + promptWidth, 0, linkWidth, height());
    p.setFont(f);
    p.setPen(dark ? withAlpha(Qt::white, 0.6) : QColor(0xFF757575));
    p.drawText(promptBox, Qt::AlignCenter, m_prompt);
    p.setFont(bold);
    p.setPen(signInAccent(dark));
    p.drawText(linkBox, Qt::AlignCenter, text());
}

RememberBox::RememberBox(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
}

QSize RememberBox::sizeHint() const {
    QFont f = appFont(14, 400);
    return {20 + 8 + QFontMetrics(f).horizontalAdvance(text()) + 2, 28};
}

void RememberBox::paintEvent(QPaintEvent*) {
    const bool dark = AppTheme::current().dark;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rtl ? width() - 20 : 0, (height() - 20) / 2.0, 20, 20);
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(signInColor(OrvaneTheme::current().primary, 0xFF4ADE80));
        p.drawRoundedRect(box, 4, 4);
        paintIcon(p, box, Icon::check, Qt::white, 14, false);
    } else {
        p.setPen(QPen(dark ? withAlpha(Qt::white, 0.3) : QColor(0xFFBDBDBD), 1));
        p.setBrush(dark ? withAlpha(Qt::white, 0.1) : QColor(0xFFEEEEEE));
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
    QFont f = appFont(14, 400);
    p.setFont(f);
    p.setPen(dark ? withAlpha(Qt::white, 0.7) : QColor(0xFF616161));
    const QRectF label = rtl ? QRectF(0, 0, width() - 28, height()) : QRectF(28, 0, width() - 28, height());
    p.drawText(label, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft), text());
}
