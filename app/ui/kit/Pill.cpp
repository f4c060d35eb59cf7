#include "ui/kit/Pill.h"

#include "ui/common/Colors.h"
#include "ui/theme/AppTheme.h"

#include <QPainter>

Pill::Pill(const QString& name, const QString& text, std::optional<Icon> icon, std::function<QColor()> color,
           qreal fontSize, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon), m_color(std::move(color)), m_font(appFont(fontSize, 600)) {
    setObjectName(name);
    setText(text);
    setFixedSize(sizeHint());
}

QSize Pill::sizeHint() const {
    const int w = QFontMetrics(m_font).horizontalAdvance(text()) + 20 + (m_icon ? 20 : 0);
    return {w, 28};
}

void Pill::setOutlined(bool on) {
    m_outlined = on;
    update();
}

void Pill::setPaintOpacity(qreal opacity) {
    m_opacity = opacity;
    update();
}

void Pill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_opacity);
    const QColor c = m_color();
    p.setPen(m_outlined ? QPen(withAlpha(c, 0.6), 1) : Qt::NoPen);
    p.setBrush(withAlpha(c, 0.15));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    QRect inner = rect().adjusted(10, 0, -10, 0);
    if (m_icon) {
        const QRect box(rtl ? inner.right() - 16 : inner.left(), (height() - 16) / 2, 16, 16);
        paintIcon(p, box, *m_icon, c, 16, rtl);
        inner.adjust(rtl ? 0 : 20, 0, rtl ? -20 : 0, 0);
    }
    p.setFont(m_font);
    p.setPen(c);
    p.drawText(inner, Qt::AlignCenter, text());
}

TintedIcon::TintedIcon(Icon icon, std::function<QColor()> color, TintedIconLook look, QWidget* parent)
    : QWidget(parent), m_icon(icon), m_color(std::move(color)), m_look(look) {
    setFixedSize(look.side, look.side);
}

void TintedIcon::setSign(const QString& sign) {
    m_sign = sign;
    update();
}

void TintedIcon::setIcon(Icon icon) {
    m_icon = icon;
    m_sign.clear();
    update();
}

void TintedIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = m_color();
    if (m_look.tint > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(c, m_look.tint));
        p.drawRoundedRect(QRectF(rect()), m_look.radius, m_look.radius);
    }
    if (!m_sign.isEmpty()) {
        p.setFont(appFont(m_look.signSize, 400));
        p.setPen(c);
        p.drawText(rect(), Qt::AlignCenter, m_sign);
        return;
    }
    paintIcon(p, QRectF(rect()), m_icon, c, m_look.iconSize, layoutDirection() == Qt::RightToLeft);
}

void paintElided(QPainter& p, const QRect& box, const QString& text, const QFont& font, const QColor& color,
                 Qt::Alignment align) {
    p.setFont(font);
    p.setPen(color);
    p.drawText(box, int(align), QFontMetrics(font).elidedText(text, Qt::ElideRight, box.width()));
}

int chipWidth(const QString& text) {
    return QFontMetrics(appFont(12, 500)).horizontalAdvance(text) + 20;
}

int paintChip(QPainter& p, const QRect& box, const QString& text, const QColor& color, qreal radius,
              bool alignEnd) {
    const int w = chipWidth(text);
    QRect chip(alignEnd ? box.right() - w + 1 : box.left(), box.top() + (box.height() - 22) / 2, w, 22);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(color, 0.15));
    p.drawRoundedRect(chip, radius, radius);
    p.setFont(appFont(12, 500));
    p.setPen(color);
    p.drawText(chip, Qt::AlignCenter, text);
    return w;
}
