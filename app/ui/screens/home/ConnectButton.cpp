/*
 * Draws the round connect button and runs its motion: a turning arc while connecting, a breathing
 * glow with a ripple while connected, a plain ring when idle. setState() restarts the tweens for
 * the new state, each tween step asks for a repaint, and paintEvent() works the whole picture out
 * from the tweens' values and the current theme. Connecting wins when both flags are set. Mouse
 * and keys meet in tap(), which plays the press and calls onTap but does not change the state
 * itself.
 */
#include "ui/screens/home/ConnectButton.h"

#include "ui/common/Colors.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Shadow.h"
#include "ui/theme/AppTheme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRadialGradient>

#include <cmath>

namespace {
// Black, white and greys have no hue, which Qt reports as -1; 0 does instead, as their saturation
// is 0 anyway. Black at 0.18 becomes a grey of about 46 out of 255. The result is opaque, whatever
// the alpha of c.
QColor withLightness(const QColor& c, qreal lightness) {
    const QColor hsl = c.toHsl();
    return QColor::fromHslF(std::max<qreal>(0, hsl.hslHueF()), hsl.hslSaturationF(), lightness);
}

struct Looks {
    QColor idleRing, idleIcon, activeFace, idleFace, faceShadow;
};

// Built anew for each paint, so a theme change needs no more than a repaint.
Looks looks() {
    const AppTheme& t = AppTheme::current();
    const HomeStyle& hs = t.home;
    Looks l;
    if (t.dark) {
        // The dark theme sets no dark primary of its own: black, at the two face lightnesses.
        const QColor darkPrimary(Qt::black);
        l.idleRing = withAlpha(Qt::white, hs.darkIdleRing);
        l.idleIcon = withAlpha(Qt::white, hs.darkIdleGlyph);
        l.activeFace = withLightness(darkPrimary, 0.08);
        l.idleFace = withLightness(darkPrimary, 0.18);
        l.faceShadow = withAlpha(Qt::black, hs.darkFaceShadow);
    } else {
        l.idleRing = withAlpha(swatches().grey500, hs.lightTrack);
        l.idleIcon = swatches().grey500;
        l.activeFace = t.configured(&ThemeConfig::lightSurface);
        l.idleFace = t.configured(&ThemeConfig::lightSurfaceVariant);
        l.faceShadow = withAlpha(Qt::black, hs.lightFaceShadow);
    }
    return l;
}

QRectF centred(const QPointF& c, qreal d) {
    return {c.x() - d / 2, c.y() - d / 2, d, d};
}
} // namespace

ConnectButton::ConnectButton(Icon icon, QColor accent, qreal size, QWidget* parent)
    : QWidget(parent), m_icon(icon), m_accent(accent), m_size(size) {
    setObjectName(QStringLiteral("home.connect"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    auto repaint = [this](qreal) { update(); };
    // One loop runs from 0 to 2, up and back down, so each half takes kBreathMs.
    m_breath = new Tween(this, kBreathMs * 2);
    m_breath->setLooping(true);
    m_press = new Tween(this, kPressMs, cubicCurve(0, 0, 0.58, 1));
    m_press->setValue(1);
    m_spin = new Tween(this, kSpinMs);
    m_spin->setLooping(true);
    m_ripple = new Tween(this, kRippleMs);
    m_ripple->setLooping(true);
    m_face = new Tween(this, kFaceMs, easeInOut());
    m_iconFade = new Tween(this, kIconFadeMs, easeInOut());
    for (Tween* t : {m_breath, m_press, m_spin, m_ripple, m_face, m_iconFade})
        t->onUpdate = repaint;
    const QSize box = sizeHint();
    setFixedSize(box);
    restartAnimations();
    // The first look is settled: nothing to fade from.
    m_face->stop();
    m_face->setValue(0);
    m_iconFade->stop();
    m_iconFade->setValue(1);
}

QSize ConnectButton::sizeHint() const {
    // At a size of 100 the box is 230 wide, against 138 for the face and 165 for the ring; the
    // rest is for the glow and ripple.
    const int side = int(std::ceil(2.3 * m_size));
    return {side, side};
}

void ConnectButton::setAccent(QColor accent) {
    m_accent = accent;
    update();
}

void ConnectButton::setState(bool connected, bool connecting) {
    // A repeated report of the same state must not restart the icon's fade.
    if (connected == m_connected && connecting == m_connecting)
        return;
    m_connected = connected;
    m_connecting = connecting;
    restartAnimations();
}

void ConnectButton::restartAnimations() {
    auto reset = [](Tween* t) {
        t->stop();
        t->setValue(0);
    };
    // A tween already running is left alone, so its cycle does not jump back to the start.
    auto repeat = [](Tween* t, qreal to) {
        if (!t->running())
            t->start(0, to);
    };
    if (m_connecting) {
        reset(m_breath);
        reset(m_ripple);
        repeat(m_spin, 1);
    } else if (!m_connected) {
        reset(m_spin);
        reset(m_breath);
        reset(m_ripple);
    } else {
        reset(m_spin);
        repeat(m_breath, 2);
        repeat(m_ripple, 1);
    }
    const qreal active = (m_connected || m_connecting) ? 1 : 0;
    // Going from connecting to connected keeps the target at 1, so a settled face is left as it
    // is.
    if (m_face->value() != active || m_face->running())
        m_face->retarget(active);
    m_iconFade->start(0, 1);
    update();
}

qreal ConnectButton::spinValue() const {
    return m_spin->value();
}
qreal ConnectButton::breathValue() const {
    const qreal v = m_breath->value();
    // Folds 0 to 2 into a rise and a fall: 0.4 and 1.6 both give the eased 0.4, so the loop joins
    // without a jump.
    return easeInOut().valueForProgress(v <= 1 ? v : 2 - v);
}
qreal ConnectButton::rippleValue() const {
    return m_ripple->value();
}
qreal ConnectButton::pressScale() const {
    return m_press->value();
}
bool ConnectButton::spinning() const {
    return m_spin->running();
}
bool ConnectButton::breathing() const {
    return m_breath->running();
}
bool ConnectButton::rippling() const {
    return m_ripple->running();
}

void ConnectButton::tap() {
    if (m_connecting)
        return;
    QPointer<ConnectButton> self(this);
    m_press->onFinished = [self] {
        // Pressed in: spring back; back out: done.
        if (self && self->m_press->value() < 1)
            self->m_press->retarget(1);
    };
    m_press->retarget(0.93);
    // Comes last, since the callback may change the state or even delete the button.
    if (onTap)
        onTap();
}

void ConnectButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        tap();
}

void ConnectButton::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        tap();
    else
        QWidget::keyPressEvent(event);
}

void ConnectButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Looks l = looks();
    const HomeStyle& hs = AppTheme::current().home;
    const QPointF c = QRectF(rect()).center();
    const qreal s = pressScale();
    // Scales around the centre; without the two shifts the pressed button would slide towards the
    // top left corner.
    p.translate(c);
    p.scale(s, s);
    p.translate(-c);

    const qreal ring = 1.65 * m_size, face = 1.38 * m_size;
    const qreal b = breathValue();
    const QEasingCurve out(cubicCurve(0, 0, 0.58, 1));
    const bool showConnected = m_connected && !m_connecting;

    if (showConnected) {
        // Glow.
        const qreal d = ring + 36 + 20 * b;
        const qreal alpha = hs.glowBase + hs.glowBreath * b;
        // The colour is even up to 0.35 of the radius, which lies under the face, and runs out to
        // nothing at the edge, so the glow has no hard rim.
        QRadialGradient g(c, d / 2);
        g.setColorAt(0.35, withAlpha(m_accent, alpha));
        g.setColorAt(0.7, withAlpha(m_accent, alpha * hs.glowFade));
        g.setColorAt(1.0, withAlpha(m_accent, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(centred(c, d));
        // Ripple.
        const qreal rp = out.valueForProgress(rippleValue());
        // The ripple ends at 1.45 times the ring with an opacity of 0, so the jump back to the
        // start of the loop does not show.
        const qreal scale = 1 + 0.45 * rp, opacity = hs.rippleStart * (1 - rp);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(withAlpha(m_accent, opacity), 1.5));
        p.drawEllipse(centred(c, ring * scale));
    }

    if (m_connecting) {
        // The rotation is for the arc only; restore() keeps it off the face and the icon.
        p.save();
        p.translate(c);
        p.rotate(spinValue() * 360);
        p.translate(-c);
        const QRectF arc = centred(c, ring).adjusted(0.75, 0.75, -0.75, -0.75);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(withAlpha(m_accent, hs.spinnerTrack), 1.5));
        p.drawEllipse(arc);
        // The arc covers 216 degrees, three fifths of the circle, clockwise from twelve o'clock
        // before the rotation.
        QPen pen(m_accent, 1.5);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // Qt counts angles counter-clockwise from three o'clock in sixteenths of a degree.
        p.drawArc(arc, 90 * 16, -216 * 16);
        p.restore();
    } else if (showConnected) {
        paintShadow(p, centred(c, ring), ring / 2, withAlpha(m_accent, hs.haloBase + hs.haloBreath * b),
                    16 + 10 * b, 2 + 4 * b);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(withAlpha(m_accent, hs.ringBase + hs.ringBreath * b), 1.5));
        p.drawEllipse(centred(c, ring));
    } else {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(l.idleRing, 1.5));
        p.drawEllipse(centred(c, ring));
    }

    // Face, with its colour moving between the idle and the active one.
    const qreal active = m_face->value();
    paintShadow(p, centred(c, face), face / 2, l.faceShadow, 20, 1);
    p.setPen(Qt::NoPen);
    p.setBrush(blendColors(l.idleFace, l.activeFace, active));
    p.drawEllipse(centred(c, face));

    // The new state picks both ends of the fade: towards the accent when active, towards the idle
    // colour otherwise.
    const QColor target = (m_connected || m_connecting) ? m_accent : l.idleIcon;
    const QColor from = (m_connected || m_connecting) ? l.idleIcon : m_accent;
    const QColor icon = blendColors(from, target, m_iconFade->value());
    paintIcon(p, centred(c, face), m_icon, icon, 0.48 * m_size);
}
