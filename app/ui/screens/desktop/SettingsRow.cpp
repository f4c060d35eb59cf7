/*
 * Sets up a page under a header and paints settings rows and the dividers between them. A row
 * draws its icon, title, subtitle and chevron itself; only a trailing control is a real widget in
 * its layout. New texts, a new control or a new width lead to fitHeight, which measures the
 * wrapped subtitle and fixes the row's height. paintEvent wraps with the same subtitleLines, so
 * what is drawn matches the height that was measured.
 */
#include "ui/screens/desktop/SettingsRow.h"

#include "ui/common/Colors.h"
#include "ui/kit/PaintedText.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/View.h"
#include "ui/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

namespace {
// The least height; a row grows beyond it when its texts need more.
constexpr int kRowHeight = 72;
constexpr int kPad = 16;
constexpr int kVerticalPad = 12;
constexpr int kMaxSubtitleLines = 2;
} // namespace

// The background becomes the only item in the view's layout, and the header and content go into
// the background's own layout, which is returned. The view must not have a layout yet, as Qt does
// not replace an existing one.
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

SettingsRow::SettingsRow(const QString& name, Icon icon, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon) {
    setObjectName(name);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kPad, 0, kPad, 0);
    // The stretch pushes a trailing control to the far end, leaving the space where paintEvent
    // draws the icon and texts.
    row->addStretch(1);
}

void SettingsRow::setTexts(const QString& title, const QString& subtitle) {
    setText(title);
    m_subtitle = subtitle;
    // The subtitle may now need one line more or less, so the height is measured again before the
    // repaint.
    fitHeight();
    update();
}

void SettingsRow::setTrailing(QWidget* widget) {
    // Set before fitHeight, because textWidth gives the texts less or more room depending on this
    // control. With a control the row also paints no pressed state and no chevron.
    m_trailing = widget;
    layout()->addWidget(widget);
    setCursor(Qt::ArrowCursor);
    setEnabled(true);
    setCheckable(false);
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    fitHeight();
}

QSize SettingsRow::sizeHint() const {
    return {360, heightFor(width() > 0 ? width() : 360)};
}

void SettingsRow::fitHeight() {
    const int h = heightFor(width() > 0 ? width() : 360);
    // setFixedHeight causes another resize, and resizeEvent calls back into here. The comparison
    // ends that loop once the height fits the width.
    if (h != minimumHeight() || h != maximumHeight())
        setFixedHeight(h);
}

void SettingsRow::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    fitHeight();
}

int SettingsRow::textWidth(int rowWidth) const {
    // Without a control, 28 is the 20 px chevron and an 8 px gap. In a 360 px row that leaves 360
    // - 70 - 16 - 28 = 246 for the texts; a 50 px control leaves 216. A row too narrow for any
    // text gives 0.
    const int trailing = m_trailing ? m_trailing->sizeHint().width() + 8 : 28;
    return std::max(0, rowWidth - (kPad + 40 + 14) - kPad - trailing);
}

// Wraps the subtitle with QTextLayout and returns at least one entry, so an empty subtitle still
// takes up one line.
QStringList SettingsRow::subtitleLines(int rowWidth) const {
    const QFont font = appFont(textSize().footnote, 400);
    const QFontMetrics fm(font);
    const int width = std::max(1, textWidth(rowWidth));
    QTextLayout layout(m_subtitle, font);
    QStringList lines;
    int lastStart = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // The last allowed line takes all the remaining text and is elided to the width. If the
        // first line ends after 30 characters, the second is built from character 30 to the end.
        if (lines.size() == kMaxSubtitleLines - 1) {
            lastStart = line.textStart();
            lines.append(fm.elidedText(m_subtitle.mid(lastStart), Qt::ElideRight, width));
            break;
        }
        // A wrapped line includes the space it broke at, which would shift right-aligned text, so
        // it is trimmed.
        lines.append(m_subtitle.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    if (lines.isEmpty())
        lines.append(QString());
    return lines;
}

// With a title 20 px high and subtitle lines of 16, one line needs 24 + 20 + 2 + 16 = 62 and the
// row stays at 72; two lines need 78 and the row grows.
int SettingsRow::heightFor(int width) const {
    const QFontMetrics tm(appFont(textSize().callout, 500));
    return std::max(kRowHeight, 2 * kVerticalPad + tm.height() + 2 +
                                    int(subtitleLines(width).size()) *
                                        QFontMetrics(appFont(textSize().footnote, 400)).lineSpacing());
}

void SettingsRow::paintEvent(QPaintEvent*) {
    const AppTheme& t = AppTheme::current();
    QPainter p(this);
    PaintedTexts texts(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    if (isDown() && !m_trailing)
        p.fillRect(rect(), withAlpha(t.colors.primary, t.desktop.rowPressed));
    const int w = width();
    QRectF square(kPad, (height() - 40) / 2.0, 40, 40);
    if (rtl)
        square.moveLeft(w - kPad - 40);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(t.colors.primary, t.desktop.iconSquare));
    p.drawRoundedRect(square, radii().control, radii().control);
    paintIcon(p, square, m_icon, t.colors.primary, 22, rtl);

    const int start = kPad + 40 + 14;
    const int textWidth = this->textWidth(w);
    // From right to left the box starts at 360 - 70 - 246 = 44 in a 360 px row, just past the
    // padding, chevron and gap on the left.
    QRect textBox(rtl ? w - start - textWidth : start, 0, textWidth, height());
    const QFont title = appFont(textSize().callout, 500);
    const QFont sub = appFont(textSize().footnote, 400);
    const QFontMetrics tm(title), sm(sub);
    const QStringList lines = subtitleLines(w);
    const int subHeight = int(lines.size()) * sm.lineSpacing();
    const int total = tm.height() + 2 + subHeight;
    // Title and subtitle are centred as one block. In a 78 px row a block of 54 starts at 12,
    // which is the vertical padding that heightFor counted.
    const int top = (height() - total) / 2;
    const auto align = Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft);
    p.setFont(title);
    p.setPen(t.colors.textA);
    texts.draw(p, QRect(textBox.left(), top, textBox.width(), tm.height()), align,
               tm.elidedText(text(), Qt::ElideRight, textBox.width()));
    p.setFont(sub);
    p.setPen(withAlpha(t.colors.textA, t.desktop.rowSubtitle));
    for (int i = 0; i < lines.size(); ++i)
        texts.draw(p,
                   QRect(textBox.left(), top + tm.height() + 2 + i * sm.lineSpacing(), textBox.width(),
                         sm.lineSpacing()),
                   align, lines.at(i));
    if (!m_trailing) {
        const QRectF chevron(rtl ? kPad : w - kPad - 20, (height() - 20) / 2.0, 20, 20);
        paintIcon(p, chevron, Icon::chevronEnd, withAlpha(t.colors.textA, t.desktop.rowChevron), 20, rtl);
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
