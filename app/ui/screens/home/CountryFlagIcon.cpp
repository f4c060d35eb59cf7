/*
 * Paints a round country flag for a text, from an SVG asset when one resolves and otherwise from
 * an emoji. The widget is a thin shell: its paint event calls the static paintFlag(), which other
 * painting code can also use without creating a widget. Parsed SVGs are kept in a static cache
 * shared by both uses and by drawnKind().
 */
#include "ui/screens/home/CountryFlagIcon.h"

#include "base/AppPaths.h"
#include "ui/common/CountryFlags.h"
#include "ui/theme/AppTheme.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <cmath>
#include <memory>

namespace {
// One renderer per icon file for the run; none when the file is missing or unreadable.
QSvgRenderer* rendererFor(const QString& relative) {
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    auto it = renderers.find(relative);
    if (it == renderers.end()) {
        auto renderer = std::make_shared<QSvgRenderer>(AppPaths::assetPath(relative));
        // A failed load is stored as a null entry, so a bad file is not read again on later
        // paints. The raw pointer handed out stays valid because the static table keeps its owner,
        // even when the table grows.
        it = renderers.insert(relative, renderer->isValid() ? renderer : nullptr);
    }
    return it->get();
}
} // namespace

CountryFlagIcon::CountryFlagIcon(const QString& text, qreal size, QWidget* parent)
    : QWidget(parent), m_text(text), m_size(size) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TranslucentBackground);
}

void CountryFlagIcon::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    update();
}

QSize CountryFlagIcon::sizeHint() const {
    // Rounds up so a fractional size is not cut off: 20.5 gives a 21 pixel widget, while the flag
    // itself is still painted 20.5 wide.
    const int side = int(std::ceil(m_size));
    return {side, side};
}

// Follows the same order of choices as paintFlag(), so a change to one must be made in the other.
QString CountryFlagIcon::drawnKind() const {
    if (const auto path = CountryFlagResolver::iconPath(m_text); path && rendererFor(*path))
        return QStringLiteral("icon");
    if (CountryFlagResolver::flagEmoji(m_text))
        return QStringLiteral("emoji");
    return QStringLiteral("none");
}

void CountryFlagIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintFlag(p, QRectF(0, 0, m_size, m_size), m_text);
}

bool CountryFlagIcon::paintFlag(QPainter& p, const QRectF& box, const QString& text) {
    // The clip, font, pen and hints set below would otherwise leak into the caller's painter.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal side = box.width();
    bool drawn = false;
    if (const auto path = CountryFlagResolver::iconPath(text)) {
        if (QSvgRenderer* renderer = rendererFor(*path)) {
            QPainterPath circle;
            circle.addEllipse(box);
            // Intersecting keeps a clip the caller already set, such as a list's visible area.
            p.setClipPath(circle, Qt::IntersectClip);
            // Cover: the shorter side fills the circle.
            const QSizeF art = renderer->defaultSize();
            // For 60 by 40 art in a box 20 wide the scale is 20 / 40 = 0.5, giving 30 by 20;
            // centred, 5 is cut off at each side. The floor of 1 prevents a division by zero for
            // art without a size.
            const qreal scale = side / std::max<qreal>(1, std::min(art.width(), art.height()));
            const QSizeF size = art * scale;
            renderer->render(&p, QRectF(box.center().x() - size.width() / 2,
                                        box.center().y() - size.height() / 2, size.width(), size.height()));
            drawn = true;
        }
    }
    if (!drawn) {
        if (const auto emoji = CountryFlagResolver::flagEmoji(text)) {
            const bool dark = AppTheme::current().dark;
            p.setPen(Qt::NoPen);
            p.setBrush(dark ? QColor(255, 255, 255, 26) : QColor(128, 128, 128, 38));
            p.drawEllipse(box);
            QFont font = p.font();
            // The emoji takes 65 % of the box, so 20 gives 13 pixels. Qt rejects a pixel size of
            // 0, hence the minimum of 1.
            font.setPixelSize(std::max(1, int(std::round(0.65 * side))));
            p.setFont(font);
            // The pen must be set again: with the NoPen used for the circle, drawText() would
            // paint nothing.
            p.setPen(Qt::black);
            p.drawText(box, Qt::AlignCenter, *emoji);
            drawn = true;
        }
    }
    p.restore();
    return drawn;
}
