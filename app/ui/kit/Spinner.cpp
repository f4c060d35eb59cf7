/*
 * Draws a ring segment: a share of the circle when a fraction is given, else a three-quarter arc
 * turned by a phase. The widget runs its looping tween only while shown; each tick asks for a
 * repaint, which reads the tween's value as the phase.
 */
#include "ui/kit/Spinner.h"

#include "ui/kit/Animation.h"
#include "ui/theme/AppTheme.h"

#include <QPainter>

void paintSpinnerArc(QPainter& p, const QRectF& box, qreal stroke, const QColor& color, qreal phase,
                     std::optional<qreal> fraction) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, stroke, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    // The pen straddles its path, so half a stroke comes off each side to keep the ring inside the
    // box.
    const QRectF r = box.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    if (fraction) {
        // Qt counts sixteenths of a degree, counter-clockwise from three o'clock. The arc starts
        // at the top and the negative span runs clockwise: 0.25 gives -1440, a quarter turn.
        p.drawArc(r, 90 * 16, -int(360 * 16 * std::clamp(*fraction, 0.0, 1.0)));
    } else {
        const int start = int(90 * 16 - phase * 360 * 16);
        p.drawArc(r, start, -270 * 16);
    }
    p.restore();
}

Spinner::Spinner(int diameter, qreal stroke, QWidget* parent)
    : QWidget(parent), m_diameter(diameter), m_stroke(stroke), m_spin(new Tween(this, 1000)) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_color = [] { return AppTheme::current().colors.primary; };
    m_spin->setLooping(true);
    m_spin->onUpdate = [this](qreal) { update(); };
}

void Spinner::setFraction(std::optional<qreal> fraction) {
    m_fraction = fraction;
    update();
}

void Spinner::showEvent(QShowEvent*) {
    m_spin->start(0, 1);
}

void Spinner::hideEvent(QHideEvent*) {
    m_spin->stop();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintSpinnerArc(p, rect(), m_stroke, m_color(), m_spin->value(), m_fraction);
}
