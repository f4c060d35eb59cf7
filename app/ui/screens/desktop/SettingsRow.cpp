#include "ui/screens/desktop/SettingsRow.h"

#include "ui/common/Colors.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/View.h"
#include "ui/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
constexpr int kRowHeight = 72;
constexpr int kPad = 16;
} // namespace

QVBoxLayout* pageWithHeader(View* view, PageHeader* header) {
    auto* background = new ThemedBackground(1, view);
    auto* root = new QVBoxLayout(view);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(background);
    QVBoxLayout* page = background->contentLayout();
    page->addSpacing(kTopInset);
    page->addWidget(header);
    return page;
}

void seeThroughScroll(QScrollArea* scroll, QWidget* page) {
    for (QWidget* w : {static_cast<QWidget*>(scroll), scroll->viewport(), page}) {
        QPalette p = w->palette();
        p.setColor(QPalette::Window, Qt::transparent);
        w->setPalette(p);
        w->setAutoFillBackground(false);
    }
}

SettingsRow::SettingsRow(const QString& name, Icon icon, QWidget* parent) : QAbstractButton(parent), m_icon(icon) {
    setObjectName(name);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kPad, 0, kPad, 0);
    row->addStretch(1);
}

void SettingsRow::setTexts(const QString& title, const QString& subtitle) {
    setText(title);
    m_subtitle = subtitle;
    update();
}

void SettingsRow::setTrailing(QWidget* widget) {
    m_trailing = widget;
    layout()->addWidget(widget);
    setCursor(Qt::ArrowCursor);
    setEnabled(true);
    setCheckable(false);
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

QSize SettingsRow::sizeHint() const { return {360, kRowHeight}; }

void SettingsRow::paintEvent(QPaintEvent*) {
    const AppTheme& t = AppTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    if (isDown() && !m_trailing)
        p.fillRect(rect(), withAlpha(t.colors.primary, 0.06));
    const int w = width();
    QRectF square(kPad, (height() - 40) / 2.0, 40, 40);
    if (rtl)
        square.moveLeft(w - kPad - 40);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(t.colors.primary, 0.12));
    p.drawRoundedRect(square, 10, 10);
    paintIcon(p, square, m_icon, t.colors.primary, 22, rtl);

    const int trailing = m_trailing ? m_trailing->sizeHint().width() + 8 : 28;
    const int start = kPad + 40 + 14;
    const int textWidth = std::max(0, w - start - kPad - trailing);
    QRect textBox(rtl ? w - start - textWidth : start, 0, textWidth, height());
    const QFont title = appFont(15, 500);
    const QFont sub = appFont(13, 400);
    const QFontMetrics tm(title), sm(sub);
    const int total = tm.height() + 2 + sm.height();
    const int top = (height() - total) / 2;
    const auto align = Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft);
    p.setFont(title);
    p.setPen(t.colors.textA);
    p.drawText(QRect(textBox.left(), top, textBox.width(), tm.height()), align,
               tm.elidedText(text(), Qt::ElideRight, textBox.width()));
    p.setFont(sub);
    p.setPen(withAlpha(t.colors.textA, 0.55));
    p.drawText(QRect(textBox.left(), top + tm.height() + 2, textBox.width(), sm.height()), align,
               sm.elidedText(m_subtitle, Qt::ElideRight, textBox.width()));
    if (!m_trailing) {
        const QRectF chevron(rtl ? kPad : w - kPad - 20, (height() - 20) / 2.0, 20, 20);
        paintIcon(p, chevron, Icon::chevronEnd, withAlpha(t.colors.textA, 0.4), 20, rtl);
    }
}

RowDivider::RowDivider(int inset, QWidget* parent) : QWidget(parent), m_inset(inset) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RowDivider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect().adjusted(m_inset, 0, -m_inset, 0), AppTheme::current().colors.divider);
}
