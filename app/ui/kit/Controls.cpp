/*
 * Implements the kit's painted input controls: a switch, a segmented selector, a text field and a
 * row of page dots. The switch, selector and dots share one pattern: the logical state changes at
 * once, a Tween runs after it, and paintEvent() places things by the tween's value. The selector
 * and the dots use the same rectangles for painting and for hit tests, mirrored for right-to-left
 * layouts. The text field wraps a frameless QLineEdit and paints the box, border and hint behind
 * it. It watches the edit's events through a filter, because a change of its width, font or
 * visibility decides again where the hint goes.
 */
#include "ui/kit/Controls.h"

#include "ui/common/Colors.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Pill.h"
#include "ui/kit/TextFit.h"
#include "ui/theme/AppTheme.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

namespace {
bool rtl(const QWidget* w) {
    return w->layoutDirection() == Qt::RightToLeft;
}
} // namespace

Toggle::Toggle(QWidget* parent) : QAbstractButton(parent), m_slide(new Tween(this, 200, easeOutCubic())) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(52, 32);
    m_slide->onUpdate = [this](qreal) { update(); };
}

// Qt calls this when code sets the state, and the thumb then jumps to its end without sliding.
void Toggle::checkStateSet() {
    m_slide->setValue(isChecked() ? 1 : 0);
    update();
}

void Toggle::nextCheckState() {
    // The base call flips the checked state, so it must come before isChecked() is read. During a
    // click Qt holds checkStateSet() back, which leaves the thumb at its old end for retarget() to
    // slide from.
    QAbstractButton::nextCheckState();
    m_slide->retarget(isChecked() ? 1 : 0);
}

void Toggle::paintEvent(QPaintEvent*) {
    const AppTheme& t = AppTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal v = m_slide->value();
    const QColor off = t.dark ? withAlpha(Qt::white, 0.15) : QColor(0xFFE2E8F0);
    const QColor on = t.colors.primary;
    QColor track;
    // Alpha is blended along with the colour, since the dark theme's off track is translucent:
    // halfway to an opaque primary it is 0.575.
    track.setRgbF(off.redF() + (on.redF() - off.redF()) * v, off.greenF() + (on.greenF() - off.greenF()) * v,
                  off.blueF() + (on.blueF() - off.blueF()) * v,
                  off.alphaF() + (on.alphaF() - off.alphaF()) * v);
    p.setPen(Qt::NoPen);
    p.setBrush(isEnabled() ? track : withAlpha(track, 0.4));
    p.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
    // At 52 x 32 the thumb is 24 px with 20 px of travel, so x runs from 4 to 24, and from 24 to 4
    // right to left.
    const qreal d = height() - 8;
    const qreal travel = width() - 8 - d;
    const qreal x = rtl(this) ? 4 + travel * (1 - v) : 4 + travel * v;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, 4, d, d));
}

SegmentedSelector::SegmentedSelector(QWidget* parent)
    : QWidget(parent), m_slide(new Tween(this, 200, easeOutCubic())) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(40);
    m_slide->onUpdate = [this](qreal) { update(); };
}

void SegmentedSelector::setItems(const QStringList& items) {
    m_items = items;
    // Keeps the choice within the new list: index 5 with three items becomes 2, and an empty list
    // gives 0. No currentIndexChanged is emitted for this, so a caller that cares must read
    // currentIndex() afterwards.
    m_current = std::clamp(m_current, 0, std::max(0, int(items.size()) - 1));
    // The tween holds a position in items, not a 0 to 1 progress; a value of 1.5 is halfway
    // between the second and third segments.
    m_slide->setValue(m_current);
    updateGeometry();
    update();
}

void SegmentedSelector::setCurrentIndex(int index) {
    // Out-of-range values are expected here: keyPressEvent() steps past either end and relies on
    // this check to stop.
    if (index < 0 || index >= m_items.size() || index == m_current)
        return;
    m_current = index;
    m_slide->retarget(index);
    emit currentIndexChanged(index);
}

QRectF SegmentedSelector::segmentRect(int index) const {
    // Counting at least one item avoids dividing by zero on an empty list. With three items in 240
    // px each is 77.3 wide; right to left, item 0 takes slot 2 and starts at about 158.7.
    const qreal w = (width() - 8.0) / std::max<qsizetype>(1, m_items.size());
    const qreal slot = rtl(this) ? m_items.size() - 1 - index : index;
    return QRectF(4 + slot * w, 4, w, height() - 8);
}

void SegmentedSelector::paintEvent(QPaintEvent*) {
    const AppTheme& t = AppTheme::current();
    TextPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(t.dark ? withAlpha(Qt::white, 0.08) : QColor(0xFFEEF2F7));
    p.drawRoundedRect(rect(), 12, 12);
    if (m_items.isEmpty())
        return;
    const qreal w = (width() - 8.0) / m_items.size();
    const qreal v = m_slide->value();
    // Repeats the geometry of segmentRect() because the sliding highlight needs a fractional slot,
    // while that method takes a whole index. The two must stay in step, or the highlight comes to
    // rest beside its label.
    const qreal slot = rtl(this) ? m_items.size() - 1 - v : v;
    p.setBrush(t.colors.primary);
    p.drawRoundedRect(QRectF(4 + slot * w, 4, w, height() - 8), 9, 9);
    for (int i = 0; i < m_items.size(); ++i)
        paintFittedLabel(p, segmentRect(i).toRect().adjusted(4, 0, -4, 0), m_items[i], textSize().bodyMedium,
                         textSize().labelSmall, 600, i == m_current ? QColor(Qt::white) : t.colors.textB);
    if (hasFocus()) {
        p.setPen(QPen(withAlpha(t.colors.primary, 0.6), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    }
}

// The point of release decides, not that of the press, so dragging to another segment before
// letting go picks that one. The 4 px margin belongs to no segment.
void SegmentedSelector::mouseReleaseEvent(QMouseEvent* e) {
    for (int i = 0; i < m_items.size(); ++i)
        if (segmentRect(i).contains(e->position()))
            setCurrentIndex(i);
}

void SegmentedSelector::keyPressEvent(QKeyEvent* e) {
    // The arrow keys follow the reading direction.
    const int step = rtl(this) ? -1 : 1;
    // An arrow key at the end of the row is consumed without effect; keys other than Left and
    // Right go to the base class.
    if (e->key() == Qt::Key_Right)
        setCurrentIndex(m_current + step);
    else if (e->key() == Qt::Key_Left)
        setCurrentIndex(m_current - step);
    else
        QWidget::keyPressEvent(e);
}

namespace {
// Hidden text shows one bullet per character on every platform, not the style's large disc.
class BulletEchoStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter)
            return 0x2022;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// QWidget::setStyle() doesn't take ownership, so one style is shared by the fields and parented to
// the application. The QPointer turns null when the application deletes it, and a later call then
// makes a new one.
QStyle* bulletEchoStyle() {
    static QPointer<QStyle> style;
    if (!style) {
        style = new BulletEchoStyle;
        style->setParent(qApp);
    }
    return style;
}
} // namespace

// Both fitHint() and paintEvent() take their width from here, so a hint judged to fit is painted
// in the same room. The result is in the edit's own coordinates.
QRect lineEditTextRect(const QLineEdit* edit) {
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->rect();
    option.lineWidth =
        edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    return edit->style()
        ->subElementRect(QStyle::SE_LineEditContents, &option, edit)
        .marginsRemoved(edit->textMargins())
        .adjusted(2, 0, -2, 0);
}

TextField::TextField(const QString& name, QWidget* parent)
    : View(parent), m_edit(new QLineEdit(this)), m_error(new QLabel(this)), m_caption(new QLabel(this)) {
    setObjectName(name);
    m_edit->setObjectName(name + QStringLiteral(".edit"));
    m_error->setObjectName(name + QStringLiteral(".error"));
    m_caption->setObjectName(name + QStringLiteral(".caption"));
    m_edit->setFrame(false);
    m_edit->setStyle(bulletEchoStyle());
    m_edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The hint is painted by the field (see paintEvent); the layout check of the gallery learns of
    // a cut from the field's note instead of measuring the edit's own placeholder.
    m_edit->setProperty("telvoPaintsPlaceholder", true);
    m_edit->installEventFilter(this);
    m_error->setWordWrap(true);
    m_error->hide();
    m_caption->setWordWrap(true);
    m_caption->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    m_caption->hide();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 0);
    layout->setSpacing(0);
    layout->addWidget(m_edit);
    // The first 16 is the box's bottom padding, matching the 16 above the edit; the 6 is the gap
    // to the text below. With a 24 px edit the box ends at 56 and the error line starts at 62.
    // paintEvent() counts on the same 32 in all.
    layout->addSpacing(16 + 6);
    layout->addWidget(m_error);
    layout->addWidget(m_caption);
    connect(m_edit, &QLineEdit::textChanged, this, &TextField::textChanged);
    // The hint belongs to the field's own painting, so the field must repaint when the first
    // character is typed or the last one removed.
    connect(m_edit, &QLineEdit::textChanged, this, qOverload<>(&QWidget::update));
    connect(m_edit, &QLineEdit::textChanged, this, &TextField::showCaption);
    connect(m_edit, &QLineEdit::returnPressed, this, &TextField::submitted);
    // Comes last because it styles all three children and fits the hint.
    restyle();
}

QString TextField::text() const {
    return m_edit->text();
}
void TextField::setText(const QString& text) {
    // QLineEdit::setText() moves the cursor to the end, so writing back the same text while
    // someone types would disturb them.
    if (text != m_edit->text())
        m_edit->setText(text);
}
void TextField::setPlaceholder(const QString& text) {
    m_edit->setPlaceholderText(text);
    fitHint();
}
void TextField::setError(const QString& text) {
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
    // Must follow setVisible(), as showCaption() gives way to an error line that isn't hidden.
    showCaption();
    update();
}
QString TextField::error() const {
    // isVisible() also depends on the parents, so this is empty while the field itself is off
    // screen, even if an error is set.
    return m_error->isVisible() ? m_error->text() : QString();
}
QString TextField::caption() const {
    return m_caption->text();
}
void TextField::setPassword(bool obscured) {
    m_edit->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
}

void TextField::setHintColor(std::function<QColor()> color) {
    m_hintColor = std::move(color);
    update();
}

// The hint under the field says what to type: once something is typed it only pushes the rest of the
// form down (in Arabic a page's main action went out of view under two lines of it).
void TextField::showCaption() {
    // isHidden() reads the label's own flag, so the choice is also right before the field is on
    // screen. The same goes for isVisibleTo() below.
    const bool helps = !m_caption->text().isEmpty() && m_error->isHidden() && m_edit->text().isEmpty();
    if (helps != m_caption->isVisibleTo(this))
        m_caption->setVisible(helps);
}

// Finds the largest size between the edit's font and the footnote size at which the hint fits on
// one line. If even the smallest is too wide, the hint moves to the caption and m_hintSize becomes
// 0, which tells paintEvent() to draw none. Runs again when the hint, theme, font, width or
// visibility changes.
void TextField::fitHint() {
    // Before it is shown the edit has a default width, not the one the page gives it: deciding then
    // would move the hint under the field and back, and the page would have to lay out again.
    if (!m_edit->isVisible())
        return;
    const QString hint = m_edit->placeholderText();
    const QFont face = m_edit->font();
    const int room = lineEditTextRect(m_edit).width();
    const auto fitsAt = [&](qreal size) {
        QFont f = face;
        f.setPointSizeF(size);
        // The exact width: a rounded one may fit where the painted text is still cut.
        return QFontMetricsF(f).horizontalAdvance(hint) <= room;
    };
    const qreal largest = face.pointSizeF();
    // qMin keeps the lower limit from rising above the starting size when the edit's font is
    // already smaller than the footnote.
    const qreal size = fittedTextSize(largest, qMin(largest, textSize().footnote), fitsAt);
    // Tested once more because the size that comes back may be the lower limit, at which the hint
    // can still be too wide.
    const bool inField = hint.isEmpty() || fitsAt(size);
    m_hintSize = inField ? size : 0;
    if (m_caption->text() != (inField ? QString() : hint))
        m_caption->setText(inField ? QString() : hint);
    showCaption();
    // A fixed-height field is sized from its parts' hints, which do not know the caption's lines:
    // the caption takes the height of its lines at the width it shares with the edit.
    if (const int lines = inField ? 0 : m_caption->heightForWidth(m_edit->width());
        m_caption->minimumHeight() != lines ||
        m_caption->maximumHeight() != (inField ? QWIDGETSIZE_MAX : lines)) {
        // Despite its name, lines is a height in pixels. With a caption, minimum and maximum are
        // both set to it; with the hint in the field they return to 0 and QWIDGETSIZE_MAX, which
        // lifts the earlier limit. The comparison above avoids a needless new layout.
        m_caption->setMinimumHeight(lines);
        m_caption->setMaximumHeight(inField ? QWIDGETSIZE_MAX : lines);
    }
    update();
}

void TextField::restyle() {
    const AppTheme& t = AppTheme::current();
    m_edit->setFont(t.font(TextRole::bodyLarge));
    QPalette p = m_edit->palette();
    // A clear base lets the field's box show through, and a clear placeholder colour keeps the
    // edit from drawing its own hint over the painted one.
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Text, t.colors.textA);
    p.setColor(QPalette::PlaceholderText, Qt::transparent);
    m_edit->setPalette(p);
    styleLabel(m_error, 12, 400, t.colors.error);
    styleLabel(m_caption, textSize().bodySmall, 400, t.colors.textB);
    // Needed after the caption's restyling, since its new font can change the height fitHint()
    // gives it.
    fitHint();
}

bool TextField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_edit) {
        switch (event->type()) {
        case QEvent::FocusIn:
        // The border colour depends on the edit's focus, and so does a centred hint, but it is the
        // field that paints them.
        case QEvent::FocusOut:
            update();
            break;
        case QEvent::Show:
        case QEvent::Resize:
        case QEvent::FontChange:
            fitHint();
            break;
        default:
            break;
        }
    }
    return View::eventFilter(watched, event);
}

void TextField::paintEvent(QPaintEvent*) {
    const AppTheme& t = AppTheme::current();
    TextPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal r = t.components.fieldRadius;
    // The half-pixel offset centres the 1 px border on whole pixels: with a 24 px edit the outline
    // runs from 0.5 to 55.5 and covers 56 rows.
    const QRectF box(0.5, 0.5, width() - 1, m_edit->height() + 32 - 1);
    p.setBrush(t.colors.fieldFill);
    QColor line = t.colors.fieldBorder.value_or(Qt::transparent);
    // An error outranks focus, and focus outranks the theme's border. A theme without a border
    // gives a transparent line, which becomes no pen at all.
    if (!error().isEmpty())
        line = t.colors.error;
    else if (m_edit->hasFocus())
        line = t.colors.primary;
    p.setPen(line.alpha() ? QPen(line, 1) : Qt::NoPen);
    p.drawRoundedRect(box, r, r);
    // The hint shows through the edit's clear background where the edit would put it: in the
    // direction of the hint's own text, and not while a centred field has the focus.
    const QString hint = m_edit->placeholderText();
    const bool centred = m_edit->alignment() & Qt::AlignHCenter;
    if (m_hintSize <= 0 || hint.isEmpty() || !m_edit->text().isEmpty() || (centred && m_edit->hasFocus()))
        return;
    QFont face = m_edit->font();
    face.setPointSizeF(m_hintSize);
    // Resolves leading alignment by the hint's script instead of the layout: an Arabic hint sits
    // on the right even in a left-to-right page.
    const Qt::Alignment align =
        QStyle::visualAlignment(hint.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight,
                                m_edit->alignment() & Qt::AlignHorizontal_Mask) |
        Qt::AlignVCenter;
    const QColor color =
        m_hintColor ? m_hintColor() : (t.dark ? withAlpha(Qt::white, 0.38) : QColor(0xFF94A3B8));
    // Moves the rectangle from the edit's coordinates into the field's, where this painter works.
    paintElided(p, lineEditTextRect(m_edit).translated(m_edit->pos()), hint, face, color, align);
}

DotPager::DotPager(QWidget* parent) : QWidget(parent), m_move(new Tween(this, 250, easeOutCubic())) {
    setCursor(Qt::PointingHandCursor);
    // Starts with the move finished; at 0 the current dot would be painted as narrow as the
    // others.
    m_move->setValue(1);
    m_move->onUpdate = [this](qreal) { update(); };
}

void DotPager::setCount(int count) {
    m_count = std::max(0, count);
    // Dropping from five dots to three moves current 4 to 2, without emitting currentChanged.
    m_current = std::clamp(m_current, 0, std::max(0, m_count - 1));
    updateGeometry();
    update();
}

void DotPager::setCurrent(int index) {
    if (index < 0 || index >= m_count || index == m_current)
        return;
    // Remembered so that dotRect() can shrink the old dot while the new one grows.
    m_previous = m_current;
    m_current = index;
    m_move->start(0, 1);
    emit currentChanged(index);
}

QSize DotPager::sizeHint() const {
    // Three dots take 20 + 8 + 8 and two 6 px gaps, 48 in all; the hint of 54 leaves 3 px at each
    // end.
    return {std::max(0, m_count * 14 + 12), 16};
}

QRectF DotPager::dotRect(int index) const {
    // Widths: 8 for a dot, 20 for the current one, growing and shrinking as the current moves.
    const qreal v = m_move->value();
    const auto widthOf = [&](int i) {
        if (i == m_current)
            return 8 + 12 * v;
        if (i == m_previous && m_previous != m_current)
            return 8 + 12 * (1 - v);
        return 8.0;
    };
    // What one dot gains the other loses, so the total stays the same during a move and the row
    // doesn't shift as a whole.
    qreal total = 0;
    for (int i = 0; i < m_count; ++i)
        total += widthOf(i) + (i ? 6 : 0);
    qreal x = (width() - total) / 2;
    const bool mirrored = layoutDirection() == Qt::RightToLeft;
    // k counts places from the left, i is the dot standing there. An index outside the row matches
    // none and gets an empty rectangle.
    for (int k = 0; k < m_count; ++k) {
        const int i = mirrored ? m_count - 1 - k : k;
        const qreal w = widthOf(i);
        if (i == index)
            return QRectF(x, (height() - 8) / 2.0, w, 8);
        x += w + 6;
    }
    return {};
}

void DotPager::paintEvent(QPaintEvent*) {
    const AppTheme& t = AppTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < m_count; ++i) {
        p.setBrush(i == m_current ? t.colors.primary : withAlpha(t.colors.textB, 0.35));
        p.drawRoundedRect(dotRect(i), 4, 4);
    }
}

void DotPager::mouseReleaseEvent(QMouseEvent* e) {
    for (int i = 0; i < m_count; ++i)
        if (dotRect(i).adjusted(-3, -4, 3, 4).contains(e->position()))
            setCurrent(i);
}
