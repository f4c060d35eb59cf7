/*
 * Builds the check-in page: a banner for the outcome, a card for the daily check-in, a card with a
 * stake for the lucky one, and the wheel that reveals a lucky result. CheckinState holds the data;
 * its changed signal leads to sync, which either puts the wheel in place of the cards or rebuilds
 * the cards from the state. Because the cards are thrown away on each rebuild, whatever must
 * survive, such as the typed stake, lives in the state. The wheel knows its result from the start
 * and only plays an animation towards it, then reports back through a callback. The functions at
 * the end connect the state to the app's services and register the route.
 */
#include "ui/screens/account/CheckinViews.h"
#include "ui/kit/Layouts.h"
#include "ui/kit/PaintedText.h"
#include "ui/kit/Palette.h"

#include "auth/UserProvider.h"
#include "base/FormatBytes.h"
#include "config/AppConfigService.h"
#include "l10n/Localizations.h"
#include "shell/AppServices.h"
#include "ui/common/Colors.h"
#include "ui/common/LocaleText.h"
#include "ui/kit/ActionFooter.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Pill.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/TextFit.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/account/AccountRows.h"
#include "ui/state/account/CheckinState.h"
#include "ui/state/account/ProfileState.h"
#include "ui/theme/AppTheme.h"

#include <QApplication>
#include <QConicalGradient>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
constexpr double kPi = std::numbers::pi;

QColor decorPurple() {
    return AppTheme::current().configured(&ThemeConfig::decorPurple);
}

// A soft blurred disc: layered translucent discs stand in for a Gaussian blur of `sigma`.
void paintGlow(QPainter& p, const QPointF& c, qreal radius, QColor color, qreal sigma) {
    // Each layer carries a sixth of the alpha, so the colour is strongest where all the discs
    // overlap and fades in steps outwards. For a radius of 8 and a sigma of 6 the discs shrink
    // from 17 to 9.5. The caller sets the pen to none first, or each disc would get an outline.
    const int layers = 6;
    for (int i = layers; i >= 1; --i) {
        const qreal r = radius + sigma * qreal(i) / layers * 1.5;
        QColor layer = color;
        layer.setAlphaF(color.alphaF() / layers);
        p.setBrush(layer);
        p.drawEllipse(c, r, r);
    }
}

// The outcome and hint banners: an icon and a wrapping text on a tint of one colour.
class Banner : public QWidget {
public:
    Banner(const QString& name, const QString& text, Icon icon, QColor color) : m_icon(icon), m_color(color) {
        setObjectName(name);
        auto* row = new QHBoxLayout(this);
        // The icon is painted, not laid out, so the wider margin at the start keeps the text clear
        // of it. changeEvent swaps the margins when the reading direction changes.
        row->setContentsMargins(AppTheme::current().checkin.bannerIconInset, spacing().regular,
                                spacing().roomy, spacing().regular);
        m_label = new QLabel(text);
        m_label->setObjectName(name + QStringLiteral(".text"));
        m_label->setWordWrap(true);
        styleLabel(m_label, textSize().footnote, 500, color);
        row->addWidget(m_label, 1);
    }
    QString text() const { return m_label->text(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(withAlpha(m_color, accountStyle().accentOutline), 1));
        p.setBrush(withAlpha(m_color, accountStyle().accentPanel));
        // The half pixel puts the centre line of the 1 px outline in the middle of a pixel, so it
        // stays sharp and inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radii().tile, radii().tile);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const QRectF box(rtl ? width() - 34 : 12, (height() - 20) / 2.0, 20, 20);
        paintIcon(p, box, m_icon, m_color, 20, rtl);
    }
    void changeEvent(QEvent* e) override {
        if (e->type() == QEvent::LayoutDirectionChange) {
            const int inset = AppTheme::current().checkin.bannerIconInset, v = spacing().regular,
                      h = spacing().roomy;
            layout()->setContentsMargins(layoutDirection() == Qt::RightToLeft ? QMargins(h, v, inset, v)
                                                                              : QMargins(inset, v, h, v));
        }
        QWidget::changeEvent(e);
    }

private:
    Icon m_icon;
    QColor m_color;
    QLabel* m_label;
};

// A rounded square tinted with a colour, holding an icon or a sign.
TintedIcon* iconBox(std::optional<Icon> icon, const QString& sign, std::function<QColor()> color,
                    int side = 44) {
    // TintedIcon is built with an icon in either case; when the caller has only a sign, the info
    // icon fills that argument and the sign is set afterwards.
    auto* box = new TintedIcon(icon.value_or(Icon::info), std::move(color),
                               {.side = side,
                                .iconSize = side * 0.55,
                                .tint = AppTheme::current().checkin.iconBoxTint,
                                .radius = radii().tile});
    if (!icon)
        box->setSign(sign);
    return box;
}

// The position in this list is also the position in the toggle: the first unit is on the left, or
// on the right in right-to-left layouts.
const QStringList kUnits{QStringLiteral("GB"), QStringLiteral("MB")};
} // namespace

// The GB/MB switch: a highlight slides from the previous unit to the chosen one.
class UnitToggle : public QWidget {
public:
    UnitToggle(QString previous, QString current, bool locked, std::function<void(QString)> choose)
        : m_previous(std::move(previous)), m_current(std::move(current)), m_locked(locked),
          m_choose(std::move(choose)) {
        setObjectName(QStringLiteral("checkin.unit"));
        // Two options of 48 by 36 with 4 around them: 4 + 2 * 48 + 4 = 104 wide and 4 + 36 + 4 =
        // 44 high. optionRect and the painted highlight use the same numbers.
        setFixedSize(104, 44);
        m_tween = new Tween(this, 150, easeOutCubic());
        // At 1 the highlight rests on the current unit. A freshly built toggle therefore shows no
        // movement until animate runs the value from 0 to 1.
        m_tween->setValue(1);
        m_tween->onUpdate = [this](qreal) { update(); };
        setCursor(locked ? Qt::ArrowCursor : Qt::PointingHandCursor);
    }
    void animate() { m_tween->start(0, 1); }
    qreal t() const { return m_tween->value(); }
    QRectF optionRect(int i) const {
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // Painting and hit testing both go through this mirrored position, so a click lands on the
        // unit that is seen there.
        const int pos = rtl ? 1 - i : i;
        return QRectF(4 + pos * 48, 4, 48, 36);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool dark = palette::dark();
        p.setPen(Qt::NoPen);
        p.setBrush(dark ? withAlpha(Qt::white, AppTheme::current().checkin.segmentTrackDark)
                        : withAlpha(Qt::black, AppTheme::current().checkin.segmentTrackLight));
        p.drawRoundedRect(QRectF(rect()), radii().tile, radii().tile);
        // A unit that is not in the list gives -1 from indexOf, which is raised to 0, so the
        // highlight falls back to the first option.
        const qreal i0 = optionRect(std::max<int>(0, int(kUnits.indexOf(m_previous)))).left();
        const qreal i1 = optionRect(std::max<int>(0, int(kUnits.indexOf(m_current)))).left();
        // In left-to-right layouts, going from the first unit to the second moves the left edge
        // from 4 to 52; halfway through it is at 28.
        const qreal left = i0 + (i1 - i0) * t();
        p.setBrush(decorPurple());
        p.drawRoundedRect(QRectF(left, 4, 48, 36), radii().small, radii().small);
        p.setFont(appFont(textSize().bodyMedium, 600));
        for (int i = 0; i < kUnits.size(); ++i) {
            const bool selected = kUnits[i] == m_current;
            p.setPen(selected ? QColor(Qt::white) : palette::greyText());
            texts.draw(p, optionRect(i), Qt::AlignCenter, kUnits[i]);
        }
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (m_locked)
            return;
        for (int i = 0; i < kUnits.size(); ++i)
            if (optionRect(i).contains(e->position()))
                m_choose(kUnits[i]);
    }

private:
    QString m_previous, m_current;
    bool m_locked;
    std::function<void(QString)> m_choose;
    Tween* m_tween;
};

// ---- painters ----------------------------------------------------------------------------------

void paintWheelSectors(QPainter& p, qreal d, const QStringList& labels) {
    const auto& sectors = AppTheme::current().checkin.sectors;
    const int n = int(labels.size());
    if (n == 0)
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(d / 2, d / 2);
    // The 2 px taken off the radius leave room for the sector outlines inside the d by d square,
    // which becomes a pixmap that would cut them off.
    const qreal r = d / 2 - 2;
    const qreal s = 2 * kPi / n;
    const auto deg = [](qreal rad) { return rad * 180 / kPi; };
    for (int j = 0; j < n; ++j) {
        // Angles are in radians, clockwise, with the first sector starting at 12 o'clock. With 8
        // labels s is 45 degrees: sector 0 starts at -90, which arcTo gets as 90 with a sweep of
        // -45, and sector 2 starts at 0, which is 3 o'clock.
        const qreal a = j * s - kPi / 2;
        QPainterPath path(c);
        // Qt's arcs run counter-clockwise from 3 o'clock; the wheel's angles grow clockwise.
        path.arcTo(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), -deg(a), -deg(s));
        path.closeSubpath();
        // The colour pairs repeat after six sectors: with 8 labels the last two take the first and
        // second pair again.
        const auto& pair = sectors[size_t(j % 6)];
        // A conical gradient runs counter-clockwise; its stops are set so the sweep goes from the
        // segment's start to its end clockwise.
        QConicalGradient sweep(c, -deg(a));
        sweep.setColorAt(0, pair[0]);
        // For 8 sectors this stop is at 1 - 1/8 = 0.875. Clockwise from the start edge the
        // gradient runs from 1 down to 0.875, which is just this sector; the rest of the circle
        // lies outside the path. The equal colours at 0 and 1 avoid a seam on the start edge.
        sweep.setColorAt(1 - s / (2 * kPi), pair[1]);
        sweep.setColorAt(1, pair[0]);
        p.setBrush(sweep);
        QColor stroke(Qt::white);
        stroke.setAlphaF(AppTheme::current().checkin.sectorStroke);
        p.setPen(QPen(stroke, 1.5));
        p.drawPath(path);
    }
    QFont font = appFont(textSize().footnote, 700);
    p.setFont(font);
    const QFontMetricsF fm(font);
    for (int j = 0; j < n; ++j) {
        // The label sits on the sector's middle line, 62 percent of the way out. The turn by a
        // further quarter makes the top of the text point to the rim: for sector 0 of 8 the middle
        // is at -67.5 degrees and the text is turned by 22.5.
        const qreal m = j * s - kPi / 2 + s / 2;
        const QPointF at = c + QPointF(std::cos(m), std::sin(m)) * (0.62 * d / 2);
        p.save();
        p.translate(at);
        p.rotate(deg(m + kPi / 2));
        const QString& text = labels[j];
        const qreal w = fm.horizontalAdvance(text);
        const QRectF box(-w / 2 - 2, -fm.height() / 2, w + 4, fm.height());
        const QColor shadow = withAlpha(Qt::black, AppTheme::current().checkin.labelShadow);
        // The shadow goes first, one pixel down and to the right, so the coloured text lies on top
        // of it.
        p.setPen(shadow);
        drawPaintedText(p, box.translated(1, 1), Qt::AlignCenter, text);
        // The sign is read from the label itself: one that starts with a plus is drawn as a gain,
        // anything else as a loss.
        p.setPen(text.startsWith(QLatin1Char('+')) ? swatches().emerald : swatches().dangerBright);
        drawPaintedText(p, box, Qt::AlignCenter, text);
        p.restore();
    }
    QLinearGradient inner(c - QPointF(20, 20), c + QPointF(20, 20));
    inner.setColorAt(0, decorPurple());
    inner.setColorAt(1, swatches().violet);
    p.setPen(Qt::NoPen);
    p.setBrush(inner);
    p.drawEllipse(c, 28, 28);
    QColor ring(Qt::white);
    ring.setAlphaF(AppTheme::current().checkin.innerRing);
    p.setPen(QPen(ring, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 28, 28);
    p.restore();
}

void paintWheelLamps(QPainter& p, const QSizeF& size, qreal value) {
    const auto& colors = AppTheme::current().checkin.lamps;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(size.width() / 2, size.height() / 2);
    const qreal radius = size.width() / 2 - 4;
    // Sixteen lamps stand 22.5 degrees apart, starting at the top. Odd lamps are lit up to a value
    // of 0.5 and even ones above it, so half of them are lit at any time.
    for (int j = 0; j < 16; ++j) {
        const qreal a = j * kPi / 8 - kPi / 2;
        const QPointF at = c + QPointF(std::cos(a), std::sin(a)) * radius;
        const bool lit = (j % 2 == 1) ? value <= 0.5 : value > 0.5;
        QColor color = colors[size_t(j % 4)];
        p.setPen(Qt::NoPen);
        if (lit) {
            // The glow goes under the lamp's body, which is drawn afterwards at full strength.
            QColor glow = color;
            glow.setAlphaF(AppTheme::current().checkin.lampGlow);
            paintGlow(p, at, 8, glow, 6);
        }
        QColor body = color; // the lamps are opaque when lit
        if (!lit)
            body.setAlphaF(AppTheme::current().checkin.lampOff);
        p.setBrush(body);
        p.drawEllipse(at, 5, 5);
        QColor ring(Qt::white);
        ring.setAlphaF(lit ? AppTheme::current().checkin.lampRingLit
                           : AppTheme::current().checkin.lampRingOff);
        p.setPen(QPen(ring, 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(at, 5, 5);
    }
    p.restore();
}

void paintWheelHub(QPainter& p, const QSizeF& size) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(size.width() / 2, size.height() / 2);
    // The hub is drawn in its own coordinates, centred in `size`. It needs at least 38 above the
    // centre for the pointer's tip, which the 80 by 80 box of the wheel gives it.
    QRadialGradient disc(c, 32);
    disc.setColorAt(0, decorPurple());
    disc.setColorAt(1, swatches().indigoDeep);
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(c, 32, 32);
    QColor ring(Qt::white);
    ring.setAlphaF(AppTheme::current().checkin.hubRing);
    p.setPen(QPen(ring, 3));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 32, 32);
    QPolygonF pointer;
    // The tip reaches 38 above the centre and so sticks out 6 past the disc of radius 32, towards
    // the winning sector. The triangle's base lies on the disc, where the white dot drawn last
    // partly covers it.
    pointer << QPointF(c.x(), c.y() - 38) << QPointF(c.x() - 10, c.y() - 6) << QPointF(c.x() + 10, c.y() - 6);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(AppTheme::current().checkin.pointer);
    p.drawPolygon(pointer);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(c, 8, 8);
    p.restore();
}

// ---- the wheel ---------------------------------------------------------------------------------

WheelStack::WheelStack(QStringList labels, QWidget* parent) : QWidget(parent), m_labels(std::move(labels)) {
    setObjectName(QStringLiteral("checkin.wheel.stack"));
    // The wheel gives up height on a short page (taller fonts, the message under the chip) rather
    // than run under the parts below it.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setMinimumHeight(kLeastDiameter + 48);
}

namespace {
int diameterForWindow(const QWidget* self) {
    const QWidget* top = self->window();
    // A widget without a parent is its own window and has no useful width yet, so 400 is assumed.
    // The wheel takes 72 percent of the width within limits: 400 gives 288, 360 gives 259 and is
    // raised to 260, 500 gives 360 and is cut to 320.
    const int width = top && top != self ? top->width() : 400;
    return std::clamp(int(std::round(0.72 * width)), 260, 320);
}
} // namespace

int WheelStack::diameter() const {
    // The 48 is the rim, 24 on each side. The window sets the largest diameter and the height
    // given by the layout can only lower it: at a height of 300 the wheel is at most 252.
    // kLeastDiameter must not exceed 260, the smallest upper limit, because std::clamp needs its
    // bounds in order.
    return std::clamp(height() - 48, kLeastDiameter, diameterForWindow(this));
}

QSize WheelStack::sizeHint() const {
    const int d = diameterForWindow(this);
    return {d + 48, d + 48};
}

void WheelStack::setRotation(qreal radians) {
    // The rotation is applied when the cached sectors are drawn, so a new angle costs a repaint
    // but no new sector painting.
    m_rotation = radians;
    update();
}

void WheelStack::setLampValue(qreal value) {
    if (value == m_lamp)
        return;
    m_lamp = value;
    update();
}

void WheelStack::paintEvent(QPaintEvent*) {
    const int d = diameter();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(width() / 2.0, height() / 2.0);
    const bool dark = palette::dark();
    // Glow, rim and the disc under the segments.
    p.setPen(Qt::NoPen);
    QColor glow = decorPurple();
    glow.setAlphaF(AppTheme::current().checkin.wheelGlow);
    // The glow comes before the rim, which covers its middle. Its largest disc has a radius of d/2
    // + 37.5 against the rim's d/2 + 24, so what shows is the edge beyond the rim, as far as the
    // widget has room.
    paintGlow(p, c, (d + 20) / 2.0 + 5, glow, 15);
    QLinearGradient rim(c - QPointF((d + 48) / 2.0, (d + 48) / 2.0),
                        c + QPointF((d + 48) / 2.0, (d + 48) / 2.0));
    rim.setColorAt(0, swatches().indigo);
    rim.setColorAt(0.5, swatches().violet);
    rim.setColorAt(1, swatches().purple);
    p.setBrush(rim);
    p.drawEllipse(c, (d + 48) / 2.0, (d + 48) / 2.0);
    p.setBrush(AppTheme::current().checkin.hub);
    // Only 4 px less in radius than the rim, so the gradient underneath remains visible as a
    // narrow ring.
    p.drawEllipse(c, (d + 40) / 2.0, (d + 40) / 2.0);
    // Lamps behind the segments.
    p.save();
    // paintWheelLamps draws from its own origin, hence the shift. The lamps' centres end up at d/2
    // + 10, between the sectors and the rim; their glow reaches inwards over the sectors' edge and
    // is covered by the sectors drawn next.
    p.translate(c - QPointF((d + 28) / 2.0, (d + 28) / 2.0));
    paintWheelLamps(p, QSizeF(d + 28, d + 28), m_lamp);
    p.restore();
    // The segments from their cache, turned by the spin.
    const qreal ratio = devicePixelRatioF();
    // The sectors, with their paths, gradients and texts, are painted only when there is no cache
    // yet or the dark mode or the diameter has changed. During a spin the diameter normally stays
    // the same, so each frame just turns the pixmap.
    if (m_sectors.isNull() || m_sectorsDark != dark || m_sectorsSide != d) {
        // The pixmap is allocated in device pixels and told its ratio, so paintWheelSectors can go
        // on working in logical units of d.
        m_sectors = QPixmap(QSize(d, d) * ratio);
        m_sectors.setDevicePixelRatio(ratio);
        m_sectors.fill(Qt::transparent);
        QPainter cache(&m_sectors);
        paintWheelSectors(cache, d, m_labels);
        m_sectorsDark = dark;
        m_sectorsSide = d;
        ++m_sectorPaints;
    }
    p.save();
    // The origin moves to the centre before the rotation, and the pixmap is drawn from minus half
    // its size, so the wheel turns about its middle.
    p.translate(c);
    p.rotate(m_rotation * 180 / kPi);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(QPointF(-d / 2.0, -d / 2.0), m_sectors);
    p.restore();
    p.save();
    // Drawn last and after the rotation has been undone: the pointer keeps pointing up while the
    // sectors pass beneath it.
    p.translate(c - QPointF(40, 40));
    paintWheelHub(p, QSizeF(80, 80));
    p.restore();
}

LuckyWheelView::LuckyWheelView(QStringList labels, int winningIndex, qint64 result, int turns,
                               std::function<void()> onComplete, QWidget* parent)
    : View(parent), m_result(result), m_target(wheelTargetAngle(turns, winningIndex, int(labels.size()))),
      m_onComplete(std::move(onComplete)) {
    // The steps to come: the first show starts a short delay, the delay starts the spin, each tick
    // goes through onProgress, and the end sets m_finished and calls m_onComplete. Where the wheel
    // stops is settled beforehand in m_target, so the animation cannot change the result.
    setObjectName(QStringLiteral("checkin.wheel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(spacing().wide, spacing().page, spacing().wide, spacing().page);
    column->setSpacing(spacing().regular);

    auto* pill = new QWidget;
    pill->setObjectName(QStringLiteral("checkin.wheel.title"));
    auto* pillRow = new QHBoxLayout(pill);
    pillRow->setContentsMargins(spacing().page, spacing().compact, spacing().page, spacing().compact);
    pillRow->setSpacing(spacing().small);
    auto* slot = new QLabel(QStringLiteral("🎰"));
    m_titleSlot = slot;
    styleLabel(slot, textSize().headlineSmall, 400, Qt::white);
    m_title = new QLabel;
    styleLabel(m_title, textSize().headingLarge, 700, Qt::white);
    // A long title (Arabic, Russian) takes a second line rather than widening the window.
    m_title->setWordWrap(true);
    m_title->setAlignment(Qt::AlignCenter);
    pillRow->addWidget(slot);
    pillRow->addWidget(m_title);
    pill->setAttribute(Qt::WA_StyledBackground, true);
    // The backslashes keep the dots as part of the object name; a style sheet would otherwise read
    // them as class selectors. The first arg call fills %1 and %2 together, which leaves %3 for
    // the radius.
    pill->setStyleSheet(QStringLiteral("#checkin\\.wheel\\.title { border-radius: %3px; background: "
                                       "qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 %1, stop:1 %2); }")
                            .arg(cssColor(swatches().indigo), cssColor(swatches().violet))
                            .arg(radii().sheet));
    column->addWidget(pill, 0, Qt::AlignHCenter);

    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("checkin.wheel.status"));
    m_status->setAlignment(Qt::AlignCenter);
    column->addWidget(m_status);

    m_wheel = new WheelStack(labels);
    column->addWidget(m_wheel);

    m_chip = new QWidget;
    m_chip->setObjectName(QStringLiteral("checkin.wheel.chip"));
    m_chip->setAttribute(Qt::WA_StyledBackground, true);
    auto* chipRow = new QHBoxLayout(m_chip);
    chipRow->setContentsMargins(AppTheme::current().checkin.amountChipPadH, spacing().compact,
                                AppTheme::current().checkin.amountChipPadH, spacing().compact);
    m_chipText = new QLabel;
    m_chipText->setObjectName(QStringLiteral("checkin.wheel.amount"));
    chipRow->addWidget(m_chipText);
    column->addWidget(m_chip, 0, Qt::AlignHCenter);

    m_message = new QLabel;
    m_message->setObjectName(QStringLiteral("checkin.wheel.message"));
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    // Stays hidden until setMessage brings a text, so it takes no height from the wheel during the
    // spin.
    m_message->hide();
    column->addWidget(m_message);
    column->addStretch();

    // The spin runs on linear time; its curve shapes the angle, the status follows the time.
    m_spin = new Tween(this, 4000);
    m_spin->onUpdate = [this](qreal p) { onProgress(p); };
    m_spin->onFinished = [this] {
        if (m_finished)
            return;
        // Set before updateTexts, which reads it to swap the good luck text for the result. The
        // callback comes last, when the view already shows its final state, and the check above
        // keeps it from running twice.
        m_finished = true;
        updateTexts();
        if (m_onComplete)
            m_onComplete();
    };
    // The lamps take turns back and forth every 400 ms.
    m_lampTween = new Tween(this, 800);
    m_lampTween->setLooping(true);
    // The value runs from 0 to 2 and is folded back at 1, so 1.5 becomes 0.5. The lamps change
    // over each time it crosses 0.5, which happens 200 ms and 600 ms into each round of 800 ms.
    m_lampTween->onUpdate = [this](qreal t) { m_wheel->setLampValue(t <= 1 ? t : 2 - t); };
    m_lampTween->start(0, 2);
    m_delay = new KitTimer(this);
    updateTexts();
    restyle();
}

bool LuckyWheelView::spinning() const {
    return m_spin->running();
}

void LuckyWheelView::showEvent(QShowEvent* e) {
    View::showEvent(e);
    // A view that is hidden and shown again gets another show event; the flag keeps that from
    // starting the spin anew.
    if (m_started)
        return;
    m_started = true;
    // The timer is the view's child: a view closed before it fires takes it along.
    m_delay->start(300, [this] { m_spin->start(0, 1); });
}

void LuckyWheelView::paintEvent(QPaintEvent*) {
    // The wheel's card: a vertical gradient of the theme's surfaces.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card =
        QRectF(rect()).adjusted(spacing().small, spacing().small, -spacing().small, -spacing().small);
    QLinearGradient fill(card.topLeft(), card.bottomLeft());
    fill.setColorAt(0, AppTheme::current().checkin.cardTop);
    fill.setColorAt(1, AppTheme::current().checkin.cardBottom);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(card, AppTheme::current().checkin.wheelCardRadius,
                      AppTheme::current().checkin.wheelCardRadius);
}

void LuckyWheelView::onProgress(qreal p) {
    // Kept so that updateTexts can pick the same status again when the language changes in the
    // middle of a spin.
    m_progress = p;
    // The curve applies to the angle alone. The status below takes the plain progress, so its
    // stages follow elapsed time and not how far the wheel has turned.
    m_wheel->setRotation(m_target * easeOutCubic().valueForProgress(p));
    const S& s = textsFor(this);
    const QString stages[4] = {s.wheelStarting(), s.wheelSpinningFast(), s.aboutToReveal(),
                               s.congratulations()};
    // The stage is used as an index here and in updateTexts, so wheelStatusStage has to stay
    // within 0 to 3; the texts stand in the order of the stages.
    m_status->setText(stages[wheelStatusStage(p)]);
}

void LuckyWheelView::setMessage(const std::optional<QString>& text, bool ok) {
    // Without a text the label is only hidden and keeps its old words, which nobody sees.
    m_message->setVisible(text.has_value());
    if (text) {
        m_message->setText(*text);
        styleLabel(m_message, textSize().bodyMedium, 600, ok ? palette::primary() : swatches().danger);
    }
}

void LuckyWheelView::updateTexts() {
    const S& s = textsFor(this);
    // A long title (Arabic, Russian) steps down the ramp to stay on one line: on two it takes the
    // height the wheel needs. Only a title too long even then wraps.
    const QString title = s.luckyCheckInTitle();
    const QWidget* top = window();
    const int windowWidth = top && top != this ? top->width() : 400;
    // What is left for the title in one line: the window less the view's margin, the pill's
    // padding and the small step on both sides, then less the slot sign and the gap after it. If
    // the three steps add up to 50, the sign is 30 wide and the gap 8, a window of 400 leaves 262.
    const int room = windowWidth - 2 * (spacing().wide + spacing().page + spacing().small) -
                     m_titleSlot->sizeHint().width() - spacing().small;
    const qreal size = fittedTextSize(textSize().headingLarge, textSize().bodyLarge, [&](qreal points) {
        // Measured with the weight the title is drawn in; a lighter weight would come out
        // narrower, and the title could still wrap.
        return QFontMetrics(appFont(points, 700)).horizontalAdvance(title) <= room;
    });
    styleLabel(m_title, size, 700, Qt::white);
    m_title->setText(title);
    const QString stages[4] = {s.wheelStarting(), s.wheelSpinningFast(), s.aboutToReveal(),
                               s.congratulations()};
    // A finished wheel always asks for the stage at 1.0 and does not rely on the value of the last
    // tick.
    m_status->setText(stages[wheelStatusStage(m_finished ? 1.0 : m_progress)]);
    if (!m_finished) {
        // The result stays out of the chip until the wheel has stopped, so it is not given away
        // early.
        m_chipText->setText(QStringLiteral("🍀 ") + s.goodLuck());
    } else {
        m_chipText->setText(keepLeftToRight(formatWheelChip(m_result)));
    }
    // The chip's size and colour depend on m_finished and the result as well, so new texts bring a
    // new style with them.
    restyle();
}

void LuckyWheelView::retranslate() {
    updateTexts();
}

void LuckyWheelView::restyle() {
    styleLabel(m_status, textSize().bodyLarge, 600, palette::mainText());
    // Purple while the wheel turns, for the same reason the text is neutral. Afterwards a result
    // of zero counts with the gains.
    QColor chip =
        !m_finished ? decorPurple() : QColor(m_result >= 0 ? swatches().success : swatches().danger);
    styleLabel(m_chipText, m_finished ? textSize().headingLarge : textSize().bodyMedium, 700, chip);
    // The sheet names the text colour too: a parent's sheet overrides its labels' palettes.
    m_chip->setStyleSheet(
        QStringLiteral(
            "#checkin\\.wheel\\.chip { border-radius: %3px; background: %1; } QLabel { color: %2; }")
            .arg(cssColor(withAlpha(chip, accountStyle().iconTile)), chip.name())
            .arg(radii().panel));
    update();
}

// ---- the page ----------------------------------------------------------------------------------

CheckinView::CheckinView(CheckinState& state, QWidget* parent) : View(parent), m_state(state) {
    setObjectName(QStringLiteral("checkin"));
    auto* background = new ThemedBackground(1, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(background);
    m_column = background->contentLayout();
    m_column->addSpacing(kTopInset);
    m_header = new PageHeader(QStringLiteral("checkin"));
    m_header->onBack = [this] {
        // The state gets the first chance to handle back. The route is popped only if it declines,
        // and only when the page sits inside a navigator.
        if (!m_state.back())
            if (Navigator* nav = Navigator::of(this))
                nav->pop();
    };
    m_column->addWidget(m_header);
    m_scroll = transparentScrollArea(QStringLiteral("checkin.scroll"));
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    m_rows = new QVBoxLayout(content);
    m_rows->setContentsMargins(spacing().page, spacing().page, spacing().page, spacing().page);
    m_rows->setSpacing(0);
    m_scroll->setWidget(content);
    // setWidget turns the fill on; the page's background shows through.
    content->setAutoFillBackground(false);
    m_column->addWidget(m_scroll, 1);
    // The lucky check-in's button stays in view under the cards.
    m_footer = new ActionFooter(m_scroll,
                                QMargins(spacing().page, spacing().regular, spacing().page, spacing().page));
    m_column->addWidget(m_footer);
    // The view keeps a reference to the state, so the state has to live as long as the view;
    // makeCheckinScreen arranges that by making it the view's child.
    connect(&m_state, &CheckinState::changed, this, &CheckinView::sync);
    connect(&m_state, &CheckinState::unitAnimationStarted, this, [this] {
        // Acts on the toggle of the latest rebuild, which rests at its end position until told to
        // move. There is none while the lucky card is missing.
        if (m_toggle)
            m_toggle->animate();
    });
    sync();
}

void CheckinView::retranslate() {
    // The cards are made with their texts and colours fixed, so a change of language or theme
    // builds them again. While the wheel is up, rebuild hands over to the wheel's own retranslate.
    rebuild();
}

void CheckinView::restyle() {
    rebuild();
    View::restyle();
}

void CheckinView::sync() {
    // The wheel is made once, at the first change that asks for it. Further changes while it is up
    // only refresh its message and return, so they neither restart the spin nor touch the hidden
    // cards.
    if (m_state.showWheel()) {
        if (!m_wheel) {
            // The callback fires seconds later, so it holds a guarded pointer and does nothing if
            // the state is gone by then.
            QPointer<CheckinState> state(&m_state);
            m_wheel = new LuckyWheelView(m_state.wheelLabels(), m_state.winningIndex(),
                                         m_state.wheelResult().value_or(0), m_state.wheelTurns(), [state] {
                                             if (state)
                                                 state->onWheelComplete();
                                         });
            m_scroll->hide();
            m_footer->hide();
            m_column->addWidget(m_wheel, 1);
            // Shown now, not on the layout's next turn: the start delay counts from here.
            if (isVisible())
                m_wheel->show();
        }
        m_wheel->setMessage(shownMessage(), m_state.messageOk());
        return;
    }
    if (m_wheel) {
        // Closing the wheel takes its spin, lamps and start timer with it.
        delete m_wheel;
        // Must be null before rebuild runs, which otherwise takes the wheel as still shown and
        // returns early. The footer is not shown here, because rebuild decides that from
        // luckyEnabled.
        m_wheel = nullptr;
        m_scroll->show();
    }
    rebuild();
}

std::optional<QString> CheckinView::shownMessage() const {
    // An amount takes precedence over a ready message. It is put into its sentence here, at
    // display time, so it follows the current language, and it is kept left to right inside
    // right-to-left text.
    if (const std::optional<QString>& amount = m_state.messageAmount())
        return textsFor(this).luckyResult(keepLeftToRight(*amount));
    return m_state.message();
}

void CheckinView::rebuild() {
    const S& s = textsFor(this);
    // The header is updated ahead of the early return, since it stays visible above the wheel too.
    m_header->setTitle(s.checkIn());
    if (m_wheel) {
        m_wheel->retranslate();
        return;
    }
    // A click gives the focus to the card around the button; hidden with the old rows, it would
    // pass to the next field and the scroll area would scroll to that field. The page keeps it.
    if (QWidget* focus = QApplication::focusWidget(); focus && m_scroll->widget()->isAncestorOf(focus))
        setFocus(Qt::OtherFocusReason);
    clearLayout(m_rows);
    clearLayout(m_footer->column());
    // The old toggle goes with the cleared rows, so the pointer is reset at once; it is set again
    // only if the lucky card is built below.
    m_toggle = nullptr;
    const bool checked = m_state.checkedInToday();
    const bool locked = m_state.controlsLocked();
    const bool lucky = m_state.luckyEnabled();
    CheckinState* st = &m_state;

    const std::optional<QString> message = shownMessage();
    // Compared with the outcome of the previous rebuild, so a message that stays through several
    // rebuilds scrolls the page once. Once a rebuild has run without a message, the same text
    // counts as new again.
    const bool newOutcome = message && message != m_shownOutcome;
    m_shownOutcome = message;
    if (message) {
        const bool ok = m_state.messageOk();
        m_rows->addWidget(new Banner(QStringLiteral("checkin.message"), *message,
                                     ok ? Icon::checkCircle : Icon::errorCircle,
                                     ok ? palette::primary() : swatches().danger));
        m_rows->addSpacing(spacing().wide);
        // A new outcome heads the rows: the page scrolls back to it, wherever the button was.
        if (newOutcome)
            m_scroll->verticalScrollBar()->setValue(0);
    } else if (checked && !m_state.anyBusy()) {
        // Shown only when there is no outcome to report and nothing is running, so at most one of
        // these two banners heads the page.
        m_rows->addWidget(new Banner(QStringLiteral("checkin.done"), s.alreadyCheckedInToday(),
                                     Icon::checkCircle, swatches().warning));
        m_rows->addSpacing(spacing().wide);
    }
    if (!checked && lucky) {
        m_rows->addWidget(new Banner(QStringLiteral("checkin.oncePerDay"), s.checkInOncePerDay(), Icon::info,
                                     swatches().amberLight));
        m_rows->addSpacing(spacing().wide);
    }

    // The daily panel.
    auto* daily = new ThemedCard(nullptr, pagePadding());
    daily->setObjectName(QStringLiteral("checkin.daily"));
    auto* head = new QHBoxLayout;
    head->setSpacing(spacing().roomy);
    head->addWidget(iconBox(Icon::checkinToday, QString(), palette::primary));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(spacing().tight);
    auto* title = new QLabel(s.dailyCheckIn());
    title->setWordWrap(true);
    styleLabel(title, textSize().bodyLarge, 600, palette::mainText());
    // The hint under the title depends on the panel in use, as the state reports it.
    auto* hint = new QLabel(m_state.isSspanelMetron() ? s.dailyCheckInHint() : s.checkInRewardRange());
    hint->setWordWrap(true);
    styleLabel(hint, textSize().footnote, 400, palette::greyText());
    texts->addWidget(title);
    texts->addWidget(hint);
    head->addLayout(texts, 1);
    daily->contentLayout()->addLayout(head);
    daily->contentLayout()->addSpacing(spacing().wide);
    auto* dailyButton = new PrimaryButton(checked ? s.checkedInToday() : s.checkInNow(), 48);
    dailyButton->setObjectName(QStringLiteral("checkin.daily.button"));
    dailyButton->setLoading(m_state.normalBusy());
    // The lock alone decides whether the button can be pressed; `checked` only changes its words.
    // The lucky card's controls follow the same lock.
    dailyButton->setEnabled(!locked);
    connect(dailyButton, &QAbstractButton::clicked, this, [st] {
        // The click does not wait for the task. The page learns of progress and outcome through
        // the state's changed signal, which leads back to sync.
        auto task = st->onNormalCheckin();
        Q_UNUSED(task);
    });
    daily->contentLayout()->addWidget(dailyButton);
    m_rows->addWidget(daily);

    if (lucky) {
        m_rows->addSpacing(spacing().page);
        auto* card = new ThemedCard(nullptr, pagePadding());
        card->setObjectName(QStringLiteral("checkin.lucky"));
        auto* top = new QHBoxLayout;
        top->setSpacing(spacing().roomy);
        top->addWidget(iconBox(std::nullopt, QStringLiteral("🎰"), decorPurple));
        auto* luckyTexts = new QVBoxLayout;
        luckyTexts->setSpacing(spacing().tight);
        auto* luckyTitle = new QLabel(s.luckyCheckInTitle());
        luckyTitle->setWordWrap(true);
        styleLabel(luckyTitle, textSize().bodyLarge, 600, palette::mainText());
        auto* luckyHint = new QLabel(s.luckyCheckInInputHint());
        luckyHint->setWordWrap(true);
        styleLabel(luckyHint, textSize().footnote, 400, palette::greyText());
        luckyTexts->addWidget(luckyTitle);
        luckyTexts->addWidget(luckyHint);
        top->addLayout(luckyTexts, 1);
        card->contentLayout()->addLayout(top);
        card->contentLayout()->addSpacing(spacing().roomy);
        auto* warning = new Banner(QStringLiteral("checkin.lucky.warning"), s.luckyCheckInWarning(),
                                   Icon::warning, swatches().warning);
        card->contentLayout()->addWidget(warning);
        card->contentLayout()->addSpacing(spacing().regular);
        auto* remaining =
            new QLabel(s.currentRemainingTraffic(keepLeftToRight(formatBytes(m_state.remainingTraffic()))));
        remaining->setObjectName(QStringLiteral("checkin.lucky.remaining"));
        remaining->setWordWrap(true);
        styleLabel(remaining, textSize().footnote, 500, palette::greyText());
        card->contentLayout()->addWidget(remaining);
        card->contentLayout()->addSpacing(spacing().regular);
        auto* inputRow = new QHBoxLayout;
        inputRow->setSpacing(spacing().compact);
        auto* stake = new TextField(QStringLiteral("checkin.stake"));
        stake->setPlaceholder(s.enterTrafficValue());
        // The field is new after each rebuild and gets its text back from the state. The signal is
        // connected only afterwards, so restoring the text is not reported as typing.
        stake->setText(m_state.stakeText());
        stake->edit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        stake->setEnabled(!locked);
        connect(stake, &TextField::textChanged, this, [st](const QString& text) { st->setStakeText(text); });
        inputRow->addWidget(stake, 1);
        // The toggle needs both units: it slides from the previous one to the current one if the
        // state then announces the animation.
        m_toggle = new UnitToggle(m_state.previousUnit(), m_state.unit(), locked,
                                  [st](QString unit) { st->onUnitChanged(unit); });
        inputRow->addWidget(m_toggle, 0, Qt::AlignTop);
        card->contentLayout()->addLayout(inputRow);
        auto* luckyButton = new PrimaryButton(checked ? s.checkedInToday() : s.startLuckyCheckIn(), 48);
        luckyButton->setObjectName(QStringLiteral("checkin.lucky.button"));
        luckyButton->setFill(decorPurple);
        luckyButton->setLoading(m_state.luckyBusy());
        luckyButton->setEnabled(!locked);
        connect(luckyButton, &QAbstractButton::clicked, this, [st] {
            auto task = st->onLuckyCheckin();
            Q_UNUSED(task);
        });
        // The button goes into the footer, outside the scrolled rows, which is why a rebuild
        // clears the footer's column as well.
        m_footer->addAction(luckyButton);
        m_rows->addWidget(card);
    }
    // Also brings the footer back after the wheel, which hid it, and removes it when the lucky
    // check-in is switched off.
    m_footer->setVisible(lucky);
    // Takes up the spare height, so the cards stay at the top of a tall page.
    m_rows->addStretch();
}

QWidget* makeCheckinScreen(AppServices& services, UniformSource random) {
    UserProvider* users = services.user;
    AppConfigService* config = services.config;
    QPointer<UserProvider> user(users);
    CheckinScreenPorts ports;
    ports.normalCheckin = [user]() -> QCoro::Task<std::optional<CheckinResult>> {
        if (!user)
            co_return std::nullopt;
        // The captured pointer is read only before the await. Captures belong to the lambda, not
        // to the coroutine's frame, and the lambda can be gone with the screen when the request
        // ends; the task and the result are locals and live in the frame.
        QCoro::Task<std::optional<CheckinResult>> running = user->normalCheckin();
        const std::optional<CheckinResult> result = co_await std::move(running);
        co_return std::optional<CheckinResult>(result);
    };
    ports.luckyCheckin = [user](QString unit, double stake) -> QCoro::Task<std::optional<CheckinResult>> {
        if (!user)
            co_return std::nullopt;
        // The unit and the stake are taken by value, so the coroutine has its own copies for as
        // long as it runs.
        QCoro::Task<std::optional<CheckinResult>> running = user->luckyCheckin(unit, stake);
        const std::optional<CheckinResult> result = co_await std::move(running);
        co_return std::optional<CheckinResult>(result);
    };
    ports.checkedInToday = [user] { return user && user->hasCheckedInToday(); };
    ports.remainingTraffic = [user] {
        // With nobody signed in the remaining traffic is zero, so the card still has a number to
        // show.
        return user && user->user() ? user->user()->remainingTraffic() : qint64(0);
    };
    // The config is held as a plain pointer, unlike the user, so it has to outlive the screen.
    ports.luckyEnabled = [config] { return config->isFeatureEnabled(PanelFeature::luckyCheckin); };
    ports.isSspanelMetron = [config] { return config->isSspanelMetron(); };
    ports.random = std::move(random);
    // The state comes first because the view's constructor already reads it through sync. Making
    // it a child of the view afterwards means that closing the page frees both.
    auto* state = new CheckinState(std::move(ports));
    auto* view = new CheckinView(*state);
    state->setParent(view);
    // The checked-in flag and the remaining traffic follow the user.
    QObject::connect(users, &UserProvider::changed, state, [state] {
        // A user update in the middle of a check-in or a spin is not passed on, so the page does
        // not redraw under it; the state's own signals cover that time. The state is the
        // connection's context, so the connection ends with it.
        if (!state->showWheel() && !state->anyBusy())
            emit state->changed();
    });
    return view;
}

void registerCheckinRoutes(Navigator& navigator) {
    // No kind is given, so the route opens as a full page. The argument of a push is ignored, and
    // each push makes a new view with its own state.
    navigator.addRoute(
        QString::fromLatin1(profileroutes::checkin),
        [](AppServices& services, const QVariant&) -> QWidget* { return makeCheckinScreen(services); });
}
