/*
 * Paints the kit's push buttons by hand: a plain icon button with refresh and copy variants, a
 * full-width primary button, and an icon-and-label action button. State setters store a flag,
 * start or stop a Tween and ask for a repaint; each paintEvent then derives the whole look from
 * the flags, the tween's value and the current theme. Colours held as functions are called again
 * at each paint, so a theme change needs a repaint and no setter calls. The loading and busy
 * setters also disable the button, which is why painting checks those flags apart from
 * isEnabled().
 */
#include "ui/kit/Buttons.h"

#include "ui/common/Colors.h"
#include "ui/common/LocaleText.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Pill.h"
#include "ui/kit/Shadow.h"
#include "ui/kit/Spinner.h"
#include "ui/theme/AppTheme.h"

#include "l10n/Localizations.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

IconButton::IconButton(Icon icon, qreal iconSize, QWidget* parent)
    : QAbstractButton(parent), m_iconSize(iconSize), m_icon(icon) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    m_iconColor = [] { return AppTheme::current().colors.icon; };
}

QSize IconButton::sizeHint() const {
    // Leaves 8 px around the icon on each side: a 24 px icon asks for 40 x 40. A fraction in the
    // icon size is dropped.
    const int side = int(m_iconSize) + 16;
    return {side, side};
}

void IconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_background) {
        p.setPen(Qt::NoPen);
        p.setBrush(m_background());
        p.drawRoundedRect(rect(), m_radius, m_radius);
    }
    if (hasFocus()) {
        p.setPen(QPen(withAlpha(AppTheme::current().colors.primary, 0.6), 1.5));
        p.setBrush(Qt::NoBrush);
        // The ring is inset by 1 px so that its 1.5 px stroke stays inside the widget, where it
        // would otherwise be clipped.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), m_radius, m_radius);
    }
    QColor color = m_iconColor();
    // Scales the colour's own alpha instead of replacing it, so a translucent icon still dims:
    // 0.70 becomes about 0.27.
    if (!isEnabled())
        color = withAlpha(color, color.alphaF() * 0.38);
    paintIcon(p, rect(), m_icon, color, m_iconSize * m_scale, layoutDirection() == Qt::RightToLeft);
}

PrimaryButton::PrimaryButton(const QString& label, int height, QWidget* parent)
    : QAbstractButton(parent), m_height(height), m_spin(new Tween(this, 1000)) {
    setText(label);
    setCursor(Qt::PointingHandCursor);
    // m_height is the painted box, not the widget: a height of 52 gives a 68 px widget with the
    // box at y 2 to 54 and 14 px below it. sizeHint() adds the same 16.
    setFixedHeight(height + 16); // room for the light theme's shadow
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_fill = [] { return AppTheme::current().colors.primary; };
    m_spin->setLooping(true);
    m_spin->onUpdate = [this](qreal) { update(); };
}

namespace {
// The room a button's label keeps from its edges.
constexpr int kPrimaryPadding = 12;
constexpr int kActionPadding = 8;
// Shared by ActionButton's sizeHint() and paintEvent(), so the measured and the painted layout
// change together.
constexpr qreal kActionIcon = 18, kActionGap = 8;
} // namespace

int PrimaryButton::labelWidth() const {
    const qreal text = QFontMetricsF(appFont(textSize().subheadline, 600)).horizontalAdvance(this->text());
    // Rounded up so that the label doesn't lose a fraction of a pixel: 180.2 gives 181 + 24 = 205.
    // The font must match the largest one paintEvent() passes to paintFittedLabel().
    return int(std::ceil(text)) + 2 * kPrimaryPadding;
}

QSize PrimaryButton::sizeHint() const {
    return {std::max(200, labelWidth()), m_height + 16};
}

// Ending the loading enables the button whatever its state was before, so a caller with its own
// reason to disable it must do so after this call.
void PrimaryButton::setLoading(bool loading) {
    m_loading = loading;
    setEnabled(!loading);
    // Loading set on a hidden button starts no animation here; showEvent() starts it once the
    // button appears.
    if (loading && isVisible())
        m_spin->start(0, 1);
    else if (!loading)
        m_spin->stop();
    update();
}

void PrimaryButton::showEvent(QShowEvent*) {
    // The running() check keeps a spin in progress from jumping back to 0 when the button is shown
    // again.
    if (m_loading && !m_spin->running())
        m_spin->start(0, 1);
}

void PrimaryButton::paintEvent(QPaintEvent*) {
    const AppTheme& t = AppTheme::current();
    TextPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 2, width(), m_height);
    const QColor fill = m_fill();
    if (!t.dark)
        paintShadow(p, box, m_radius, withAlpha(fill, 0.30), 12, 0, {0, 4});
    p.setPen(Qt::NoPen);
    // Loading disables the button, so isEnabled() alone would fade the fill under the spinner.
    p.setBrush(m_loading || isEnabled() ? fill : withAlpha(fill, 0.5));
    p.drawRoundedRect(box, m_radius, m_radius);
    if (hasFocus()) {
        p.setPen(QPen(withAlpha(Qt::white, 0.7), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(2, 2, -2, -2), m_radius - 2, m_radius - 2);
    }
    if (m_loading) {
        paintSpinnerArc(p, QRectF(box.center() - QPointF(12, 12), QSizeF(24, 24)), 2.5, Qt::white,
                        m_spin->value());
        return;
    }
    // A long label steps down the ramp, then takes two lines, before anything is cut.
    paintFittedLabel(p, box.toRect().adjusted(kPrimaryPadding, 2, -kPrimaryPadding, -2), text(),
                     textSize().subheadline, textSize().footnote, 600, Qt::white);
}

RefreshIconButton::RefreshIconButton(QWidget* parent)
    : IconButton(Icon::refresh, 24, parent), m_spin(new Tween(this, 1000)) {
    setFixedSize(40, 40);
    setIconColor([] { return AppTheme::current().dark ? withAlpha(Qt::white, 0.70) : QColor(0xFF616161); });
    m_spin->setLooping(true);
    m_spin->onUpdate = [this](qreal) { update(); };
}

void RefreshIconButton::setLoading(bool loading) {
    m_loading = loading;
    setEnabled(!loading);
    // Unlike PrimaryButton, this class has no showEvent() to catch up later, so the spin starts at
    // once even while the button is hidden.
    if (loading)
        m_spin->start(0, 1);
    else
        m_spin->stop();
    update();
}

void RefreshIconButton::paintEvent(QPaintEvent* e) {
    if (!m_loading) {
        IconButton::paintEvent(e);
        return;
    }
    QPainter p(this);
    paintSpinnerArc(p, QRectF(rect().center() - QPointF(9, 9), QSizeF(18, 18)), 2,
                    AppTheme::current().colors.primary, m_spin->value());
}

CopyEmailButton::CopyEmailButton(QWidget* parent)
    : IconButton(Icon::copy, 16, parent), m_pop(new Tween(this, 180)) {
    setFixedSize(28, 28);
    // Reads m_copied at paint time, so setCopied() needn't set the colour again.
    setIconColor([this] { return m_copied ? QColor(0xFF4CAF50) : AppTheme::current().colors.primary; });
    // The pop grows the new icon from nothing to full size: at v = 0.5 the 16 px icon is painted
    // at 8 px.
    m_pop->onUpdate = [this](qreal v) {
        m_scale = v;
        update();
    };
    retranslate();
}

void CopyEmailButton::setCopied(bool copied) {
    // Repeating the same state must not replay the pop.
    if (copied == m_copied)
        return;
    // Set before retranslate(), which picks its text by this flag.
    m_copied = copied;
    setIcon(copied ? Icon::check : Icon::copy);
    m_pop->start(0, 1);
    retranslate();
}

// The tooltip is stored as a finished string, so this has to run again after a change of locale as
// well as of m_copied. The tables are built once, on the first call.
void CopyEmailButton::retranslate() {
    static const LocalizedTexts copiedTexts{
        {"zh-CN", "已复制"},      {"zh-TW", "已複製"}, {"en", "Copied"},
        {"ja", "コピーしました"}, {"ko", "복사됨"},    {"ru", "Скопировано"},
        {"vi", "Đã sao chép"},    {"ar", "تم النسخ"},  {"fa", "کپی شد"}};
    static const LocalizedTexts copyTexts{{"zh-CN", "复制邮箱"},    {"zh-TW", "複製信箱"},
                                          {"en", "Copy email"},     {"ja", "メールアドレスをコピー"},
                                          {"ko", "이메일 복사"},    {"ru", "Скопировать email"},
                                          {"vi", "Sao chép email"}, {"ar", "نسخ البريد الإلكتروني"},
                                          {"fa", "کپی ایمیل"}};
    setToolTip(pickLocalizedText(m_copied ? copiedTexts : copyTexts, currentAppLocale()));
}

ActionButton::ActionButton(Icon icon, const QString& label, Style style, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon), m_style(style), m_spin(new Tween(this, 1000)) {
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(44);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_spin->setLooping(true);
    m_spin->onUpdate = [this](qreal) { update(); };
}

QSize ActionButton::sizeHint() const {
    const qreal text = QFontMetricsF(appFont(textSize().callout, 600)).horizontalAdvance(this->text());
    return {std::max(200, int(std::ceil(kActionIcon + kActionGap + text)) + 2 * kActionPadding), 44};
}

// Follows PrimaryButton::setLoading(): a hidden button leaves the start of the spin to
// showEvent(), and ending the busy state enables the button.
void ActionButton::setBusy(bool busy) {
    m_busy = busy;
    setEnabled(!busy);
    if (busy && isVisible())
        m_spin->start(0, 1);
    else if (!busy)
        m_spin->stop();
    update();
}

void ActionButton::showEvent(QShowEvent*) {
    if (m_busy && !m_spin->running())
        m_spin->start(0, 1);
}

void ActionButton::paintEvent(QPaintEvent*) {
    const AppTheme& t = AppTheme::current();
    TextPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = 12;
    const bool filled = m_style == Style::filled;
    const QColor fill = t.colors.primary;
    const QColor ink = filled ? t.colors.onPrimary : t.colors.primary;
    // A busy button is disabled too, but keeps its label and outline at full strength; 0.5 is for
    // one that is disabled without being busy.
    const qreal alpha = isEnabled() || m_busy ? 1.0 : 0.5;
    if (filled) {
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(fill, m_busy ? 0.7 : alpha));
    } else {
        p.setPen(QPen(withAlpha(t.colors.outline, alpha), 1));
        p.setBrush(underMouse() ? withAlpha(fill, 0.06) : QColor(Qt::transparent));
    }
    p.drawRoundedRect(box, radius, radius);
    if (hasFocus()) {
        p.setPen(QPen(withAlpha(filled ? QColor(Qt::white) : fill, 0.7), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(2, 2, -2, -2), radius - 2, radius - 2);
    }
    const qreal iconSize = kActionIcon, gap = kActionGap, padding = kActionPadding;
    // What is left for the label beside the icon: a 200 px button has a 198 px box, less 16
    // padding, 18 icon and 8 gap, so 156.
    const QSize room(int(box.width() - 2 * padding - iconSize - gap), int(box.height()) - 2);
    const LabelFit fit = fitLabel(text(), textSize().callout, textSize().footnote, 600, room);
    // A wrapped label takes all the room; a single line takes its own width, so that icon and text
    // are centred as one group. A 60 px label makes a group of 86, starting at x = 57 in a 200 px
    // button.
    const qreal textWidth =
        fit.lines > 1 ? room.width()
                      : std::min<qreal>(room.width(), QFontMetricsF(fit.font).horizontalAdvance(text()));
    const qreal total = iconSize + gap + textWidth;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const qreal start = box.center().x() - total / 2;
    // Right to left the two swap ends within the same group: in that example the icon moves from x
    // = 57 to 125, and the text from 83 to 57.
    const QRectF iconBox(rtl ? start + total - iconSize : start, box.center().y() - iconSize / 2, iconSize,
                         iconSize);
    // The spare pixel keeps the rounding in toRect() from cutting a label that just fits.
    const QRectF textBox(rtl ? start : start + iconSize + gap, box.top(), textWidth + 1, box.height());
    if (m_busy)
        paintSpinnerArc(p, iconBox.adjusted(2, 2, -2, -2), 2, ink, m_spin->value());
    else
        paintIcon(p, iconBox, m_icon, withAlpha(ink, alpha), iconSize, rtl);
    if (fit.lines > 1)
        paintWrapped(p, textBox.toRect(), text(), fit.font, withAlpha(ink, alpha), Qt::AlignCenter,
                     fit.lines);
    else
        paintElided(p, textBox.toRect(), text(), fit.font, withAlpha(ink, alpha), Qt::AlignCenter);
}
