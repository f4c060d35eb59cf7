/*
 * Shows one picture over the whole window, with zooming, dragging and a tap to close. open loads
 * it in the background and ends in setImage or setFailed, and paintEvent picks what to draw from
 * the failure flag and the image. The double-tap animation, the drag and the wheel all write the
 * same transform, which holds only a scale and an offset. Closing is only requested by a signal;
 * the owner acts on it.
 */
#include "ui/kit/ImageViewer.h"

#include "ui/common/Colors.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Pill.h"
#include "ui/kit/Spinner.h"
#include "ui/state/Ports.h"
#include "ui/theme/AppTheme.h"

#include "base/Async.h"
#include "base/OwnerGuard.h"
#include "l10n/S.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWheelEvent>

FullScreenImageViewer::FullScreenImageViewer(QWidget* parent)
    : View(parent), m_zoom(new Tween(this, 200, easeOutCubic())), m_tapTimer(new KitTimer(this)),
      m_close(new IconButton(Icon::close, 24, this)) {
    setObjectName(QStringLiteral("imageViewer"));
    setProperty("telvoFill", true); // the whole window, on the overlay
    m_close->setObjectName(QStringLiteral("imageViewer.close"));
    m_close->setFixedSize(40, 40);
    m_close->setShape(20, [] { return withAlpha(Qt::black, 0.5); });
    m_close->setIconColor([] { return QColor(Qt::white); });
    connect(m_close, &QAbstractButton::clicked, this, &FullScreenImageViewer::closeRequested);
    // Runs with v going from 0 to 1 and blends the scale and the offset separately. The two zeros
    // are correct because no transform here rotates or shears.
    m_zoom->onUpdate = [this](qreal v) {
        const auto lerp = [v](qreal a, qreal b) { return a + (b - a) * v; };
        m_transform = QTransform(lerp(m_from.m11(), m_target.m11()), 0, 0, lerp(m_from.m22(), m_target.m22()),
                                 lerp(m_from.dx(), m_target.dx()), lerp(m_from.dy(), m_target.dy()));
        update();
    };
    retranslate();
}

// The texts are stored for paintEvent, so a change of language shows only after this has run
// again.
void FullScreenImageViewer::retranslate() {
    const S& s = textsFor(this);
    m_hint = s.zoomHint();
    m_failedText = s.imageLoadFailed();
    update();
}

// Only the address of the source is kept, so the source has to outlive the load. The viewer is
// held by a QPointer because progress can be reported after it has been closed and deleted.
void FullScreenImageViewer::open(const QString& url, ImageSource& source) {
    QPointer<FullScreenImageViewer> self(this);
    ImageSource* src = &source;
    std::function<QCoro::Task<>(OwnerGuard&)> body = [self, src, url](OwnerGuard& guard) -> QCoro::Task<> {
        QCoro::Task<QImage> loading = src->load(url, [self](qint64 received, qint64 total) {
            if (self)
                self->setProgress(received, total);
        });
        const QImage image = co_await guard(std::move(loading));
        if (image.isNull())
            self->setFailed();
        else
            self->setImage(image);
    };
    startDetached(QStringLiteral("[ImageViewer] 加载失败: "), [self, body]() -> QCoro::Task<> {
        QCoro::Task<bool> run = runForOwner(self.data(), QStringLiteral("[ImageViewer] 加载失败: "), body);
        const bool done = co_await std::move(run);
        // Covers a load that did not finish; a load that finished with a null image has already
        // been marked as failed in the body.
        if (!done && self)
            self->setFailed();
    });
}

void FullScreenImageViewer::setImage(const QImage& image) {
    m_image = image;
    m_failed = false;
    update();
}

void FullScreenImageViewer::setFailed() {
    m_failed = true;
    update();
}

void FullScreenImageViewer::setProgress(qint64 received, qint64 total) {
    // A total of 0 or less means the size is unknown and gives no fraction; 50 of 200 gives 0.25.
    m_fraction = total > 0 ? std::optional<qreal>(qreal(received) / total) : std::nullopt;
    update();
}

void FullScreenImageViewer::toggleZoom(QPointF pos) {
    if (m_transform.m11() > 1.5)
        animateTo(QTransform());
    else
        animateTo(QTransform(zoomScale, 0, 0, zoomScale, -1.5 * pos.x(), -1.5 * pos.y()));
}

void FullScreenImageViewer::animateTo(const QTransform& target) {
    // Starting from the current transform lets a zoom begin in the middle of another, or after a
    // drag, without a jump.
    m_from = m_transform;
    m_target = target;
    m_zoom->start(0, 1);
}

void FullScreenImageViewer::resizeEvent(QResizeEvent*) {
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    m_close->move(rtl ? 16 : width() - 16 - 40, kTopInset + 16);
}

void FullScreenImageViewer::paintEvent(QPaintEvent*) {
    TextPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(rect(), withAlpha(Qt::black, 0.87));
    // Failure is tested first, so it hides a picture that is already set; a null image without
    // failure means still loading.
    if (m_failed) {
        paintIcon(p, QRectF(width() / 2.0 - 32, height() / 2.0 - 56, 64, 64), Icon::brokenImage,
                  withAlpha(Qt::white, 0.5), 64);
        paintWrapped(p, QRect(24, height() / 2 + 24, width() - 48, 72), m_failedText, appFont(14, 400),
                     withAlpha(Qt::white, 0.5), Qt::AlignHCenter | Qt::AlignTop, 3);
    } else if (m_image.isNull()) {
        paintSpinnerArc(p, QRectF(width() / 2.0 - 20, height() / 2.0 - 20, 40, 40), 4,
                        AppTheme::current().colors.primary, 0, m_fraction);
    } else {
        p.save();
        p.setTransform(m_transform);
        // The fitted rectangle is in window coordinates before zooming: a 1000 x 500 picture in a
        // 400 x 800 window becomes 400 x 200 at (0, 300). The restore afterwards keeps the hint
        // from being zoomed too.
        const QSizeF fitted = QSizeF(m_image.size()).scaled(size(), Qt::KeepAspectRatio);
        p.drawImage(QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted),
                    m_image);
        p.restore();
    }
    // The hint pill, 24 above the bottom.
    // A hint wider than the window takes a second line inside its pill.
    const QFont font = appFont(12, 400);
    const QFontMetrics fm(font);
    // 64 is the pill's padding of 16 and an outer gap of 16 on both sides.
    const int room = width() - 64;
    const int lines = wrappedLineCount(m_hint, font, room, 2);
    const int textWidth = lines > 1 ? room : std::min(room, fm.horizontalAdvance(m_hint) + 1);
    const QRectF pill(0, 0, textWidth + 32, fm.lineSpacing() * lines + 16);
    const QRectF placed = pill.translated((width() - pill.width()) / 2, height() - 24 - pill.height());
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(Qt::black, 0.5));
    p.drawRoundedRect(placed, 20, 20);
    paintWrapped(p, placed.toRect().adjusted(16, 8, -16, -8), m_hint, font, withAlpha(Qt::white, 0.8),
                 Qt::AlignCenter, 2);
}

void FullScreenImageViewer::mousePressEvent(QMouseEvent* e) {
    m_dragLast = e->position();
    m_dragged = false;
}

void FullScreenImageViewer::mouseMoveEvent(QMouseEvent* e) {
    // At scale 1 there is nothing to pan, and m_dragged stays false, so a slightly shaky tap still
    // closes.
    if (!(e->buttons() & Qt::LeftButton) || m_transform.m11() <= 1)
        return;
    const QPointF d = e->position() - m_dragLast;
    m_dragLast = e->position();
    m_dragged = true;
    m_transform = QTransform(m_transform.m11(), 0, 0, m_transform.m22(), m_transform.dx() + d.x(),
                             m_transform.dy() + d.y());
    update();
}

void FullScreenImageViewer::mouseReleaseEvent(QMouseEvent*) {
    // A single tap closes, once it is clear that no second tap follows.
    if (m_dragged)
        return;
    if (m_lastDoubleTap >= 0 && AnimationClock::shared().now() - m_lastDoubleTap < doubleTapMs)
        return; // the release that ends a double tap

    m_tapTimer->start(doubleTapMs, [this] { emit closeRequested(); });
}

// Qt sends press, release, double click, release. The first release has started the closing timer,
// which is cancelled here, and the stored time lets the second release be ignored.
void FullScreenImageViewer::mouseDoubleClickEvent(QMouseEvent* e) {
    m_tapTimer->cancel();
    m_lastDoubleTap = AnimationClock::shared().now();
    toggleZoom(e->position());
}

void FullScreenImageViewer::wheelEvent(QWheelEvent* e) {
    const qreal factor = e->angleDelta().y() > 0 ? 1.1 : 1 / 1.1;
    const qreal s = std::clamp(m_transform.m11() * factor, 1.0, maxScale);
    const QPointF c = e->position();
    // Zoom about the pointer.
    const qreal k = s / m_transform.m11();
    m_transform = QTransform(s, 0, 0, s, c.x() - k * (c.x() - m_transform.dx()),
                             c.y() - k * (c.y() - m_transform.dy()));
    // Back at full view any offset left by zooming or dragging is dropped, so the picture is
    // centred again.
    if (s == 1.0)
        m_transform = QTransform();
    update();
}
