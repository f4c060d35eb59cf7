/*
 * Walks the user through a list of steps with a widget laid over the page, which darkens all but
 * the current target and draws a text bubble near it. One index drives the tour: a mouse release
 * raises it, steps whose target is gone are passed over, and running past the end takes the
 * overlay off its layer and deletes it. Painting looks the target up again, builds a key from what
 * affects the look and redraws the cached picture when that key changes. The same layout code
 * serves the painting and the query for the bubble's rectangle.
 */
#pragma once

#include "auth/AuthService.h"
#include "auth/UserProvider.h"
#include "base/AppIdentity.h"
#include "base/AppLog.h"
#include "base/AppPaths.h"
#include "base/Async.h"
#include "base/FormatBytes.h"
#include "config/AppConfigService.h"
#include "core/ProxyService.h"
#include "l10n/Localizations.h"
#include "panel/ppanel/PpanelSubscriptionState.h"
#include "session/SubscriptionEventBus.h"
#include "session/TokenService.h"
#include "storage/PreferenceStore.h"
#include "subscription/SubscriptionService.h"
#include "ui/common/Colors.h"
#include "ui/common/LocaleText.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Dialog.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/PaintedText.h"
#include "ui/kit/Pill.h"
#include "ui/kit/RefreshList.h"
#include "ui/kit/SheetSurface.h"
#include "ui/kit/Spinner.h"
#include "ui/kit/Surfaces.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/account/AccountRows.h"
#include "ui/screens/account/MoreOptionsViews.h"
#include "ui/screens/account/ProfileParts.h"
#include "ui/state/account/PpanelSwitcherState.h"
#include "ui/state/account/ProfileState.h"
#include "ui/state/account/ProfileText.h"
#include "ui/state/desktop/LaunchAtStartupTileState.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/ThemeProvider.h"

#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace profileparts {
// The first-run tour: a dark layer with the current target cut out and a tooltip beside it; a tap
// moves on, past the last target it closes.
class GuideOverlay : public QWidget {
public:
    // A null result from target means there is nothing to point at, and skipGone() passes the step
    // over. The function itself must be set, since calling an empty std::function throws.
    struct Step {
        // Looked up at each paint: the page rebuilds its widgets whenever the user changes.
        std::function<QWidget*()> target;
        bool circle;
        QString title;
        QString description;
    };
    // Create it with new: when no step has a target, the constructor already removes the entry and
    // schedules the deletion. The layer is held by reference and must outlive the overlay.
    GuideOverlay(OverlayLayer& layer, QList<Step> steps) : m_layer(layer), m_steps(std::move(steps)) {
        setObjectName(QStringLiteral("profile.guide"));
        setProperty("telvoFill", true);
        layer.addEntry(this, true);
        setGeometry(layer.rect());
        skipGone();
    }
    // Equals the number of steps once the tour has run out.
    int stepIndex() const { return m_index; }

protected:
    // Position and button are not looked at. After the last step update() still runs on a live
    // object, because deleteLater() waits for the event loop.
    void mouseReleaseEvent(QMouseEvent*) override {
        ++m_index;
        skipGone();
        update();
    }
    // The page's widgets below repaint on their own (a spinner, a list's frame) and the overlay over
    // them with each: its look is drawn once per step, target place, size and theme, and each
    // repaint copies the dirty part of it.
    void paintEvent(QPaintEvent* e) override {
        if (m_index >= m_steps.size())
            return;
        const Step& step = m_steps[m_index];
        QWidget* widget = step.target();
        if (!widget)
            return;
        // Both origins are taken in window coordinates and subtracted, as the target need not be a
        // parent or child of the overlay: a target at (50, 90) under an overlay at (0, 30) gives
        // (50, 60). mapTo() needs an ancestor, so the target must be in the overlay's window.
        const QRect target(widget->mapTo(window(), QPoint(0, 0)) - mapTo(window(), QPoint(0, 0)),
                           widget->size());
        const qreal ratio = devicePixelRatioF();
        // The index stands for the step's texts and shape, as the list never changes after
        // construction. Anything new that alters the drawing must join this key, or the old
        // picture stays on screen.
        const QString key = QStringLiteral("%1/%2,%3 %4x%5/%6x%7/%8/%9/")
                                .arg(m_index)
                                .arg(target.x())
                                .arg(target.y())
                                .arg(target.width())
                                .arg(target.height())
                                .arg(width())
                                .arg(height())
                                .arg(ratio)
                                .arg(int(layoutDirection())) +
                            primary().name(QColor::HexArgb) + QString::number(AppTheme::current().dark);
        if (key != m_drawnKey) {
            m_drawn = QPixmap((QSizeF(size()) * ratio).toSize());
            m_drawn.setDevicePixelRatio(ratio);
            // The cut-out is never painted, so these clear pixels are what lets the page show
            // through it.
            m_drawn.fill(Qt::transparent);
            QPainter into(&m_drawn);
            PaintedTexts texts(this);
            paintStep(into, texts, step, target);
            m_drawnKey = key;
        }
        QPainter p(this);
        // The source rectangle is in the pixmap's device pixels, the destination in logical ones:
        // at ratio 1.5 a dirty 100x40 at (10, 20) is read as 150x60 from (15, 30).
        for (const QRect& r : e->region())
            p.drawPixmap(r, m_drawn, QRectF(QPointF(r.topLeft()) * ratio, QSizeF(r.size()) * ratio));
    }
    void paintStep(QPainter& p, PaintedTexts& texts, const Step& step, const QRect& target) const {
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath all;
        all.addRect(rect());
        QPainterPath hole;
        const QRectF spot =
            QRectF(target).adjusted(-spacing().snug, -spacing().snug, spacing().snug, spacing().snug);
        if (step.circle) {
            // Half of the longer side, so a 60x40 spot gets a radius of 30 and the circle reaches
            // past its short sides.
            const qreal r = std::max(spot.width(), spot.height()) / 2;
            hole.addEllipse(spot.center(), r, r);
        } else {
            hole.addRoundedRect(spot, radii().tile, radii().tile);
        }
        p.fillPath(all.subtracted(hole), withAlpha(Qt::black, accountStyle().guideScrim));

        const Bubble b = bubble(step, spot.toAlignedRect());
        p.setPen(Qt::NoPen);
        p.setBrush(primary());
        p.drawRoundedRect(b.box, radii().tile, radii().tile);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const int align = rtl ? Qt::AlignRight : Qt::AlignLeft;
        p.setPen(Qt::white);
        p.setFont(b.titleFont);
        texts.draw(p, b.title, align | Qt::AlignTop | Qt::TextWordWrap, step.title);
        p.setFont(b.descFont);
        texts.draw(p, b.description, align | Qt::AlignTop | Qt::TextWordWrap, step.description);
    }

public:
    // Where the current step's bubble and its texts go: under the spot when it fits there, else
    // above it, else wherever it stays whole inside the page.
    struct Bubble {
        QRect box, title, description;
        QFont titleFont, descFont;
    };
    // Expects the spot already widened by the margin around the target. The texts are measured at
    // the box width less 16 on either side: a 400 wide page gives a box of 300 and texts of 268.
    Bubble bubble(const Step& step, const QRect& spot) const {
        Bubble b;
        const int w = std::min(width() - 40, 300);
        b.titleFont = appFont(textSize().bodyLarge, 700);
        b.descFont = appFont(textSize().bodyMedium, 400);
        const int titleH = wrappedTextHeight(step.title, b.titleFont, w - 32);
        const int descH = wrappedTextHeight(step.description, b.descFont, w - 32);
        const int h = 16 + titleH + 8 + descH + 16;
        // Centred on the spot but kept 20 from the edges: with a 300 box on a 400 page, a spot
        // centred at 30 gives -120, raised to 20. The inner max keeps the upper bound from falling
        // below 20, which std::clamp requires.
        const int x = std::clamp(spot.center().x() - w / 2, 20, std::max(20, width() - 20 - w));
        int y = spot.bottom() + 12;
        if (y + h > height() - 20)
            y = spot.top() - 12 - h;
        // Neither side has room. On a 400 high page with a spot from 60 to 350 and a bubble of
        // 100, below gives 362 and above -52, so it ends at 280, over the spot.
        if (y < 20)
            y = std::max(20, std::min(spot.bottom() + 12, height() - 20 - h));
        b.box = QRect(x, y, w, h);
        b.title = QRect(x + 16, y + 16, w - 32, titleH);
        b.description = QRect(x + 16, y + 16 + titleH + 8, w - 32, descH);
        return b;
    }
    // The current step's bubble, for a test.
    QRect currentBubble() const {
        if (m_index >= m_steps.size() || !m_steps[m_index].target())
            return {};
        QWidget* widget = m_steps[m_index].target();
        const QRect target(widget->mapTo(window(), QPoint(0, 0)) - mapTo(window(), QPoint(0, 0)),
                           widget->size());
        return bubble(m_steps[m_index],
                      target.adjusted(-spacing().snug, -spacing().snug, spacing().snug, spacing().snug))
            .box;
    }

private:
    // Must run after each change of the index, so that it rests on a step with a target or the
    // overlay closes.
    void skipGone() {
        while (m_index < m_steps.size() && !m_steps[m_index].target())
            ++m_index;
        if (m_index >= m_steps.size()) {
            m_layer.removeEntry(this);
            deleteLater();
        }
    }
    OverlayLayer& m_layer;
    QList<Step> m_steps;
    int m_index = 0;
    QPixmap m_drawn;
    QString m_drawnKey;
};
} // namespace profileparts
