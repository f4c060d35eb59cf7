/*
 * Paints a soft shadow in stages: a rounded box is drawn into an alpha-only image with room around
 * it, blurred, then used to cut a plain colour fill to shape, and that image is drawn where the
 * shadow belongs. The mask depends on size, radius, blur and spread but not on colour or offset,
 * so one cached mask serves different tints and positions.
 */
#include "ui/kit/Shadow.h"

#include <QCache>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {
// Three box passes approximate the Gaussian of the look's blur radius.
void boxBlur(QImage& img, int r) {
    if (r < 1)
        return;
    const int w = img.width(), h = img.height();
    // Holds the old values of one row or column, since the pass writes back in place while the
    // window still has to read them.
    std::vector<int> line(std::max(w, h));
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            uchar* row = img.scanLine(y);
            for (int x = 0; x < w; ++x)
                line[x] = row[x];
            int sum = 0;
            // Reads past either end repeat the edge pixel, so the window has 2r+1 samples even at
            // the border.
            for (int x = -r; x <= r; ++x)
                sum += line[std::clamp(x, 0, w - 1)];
            for (int x = 0; x < w; ++x) {
                row[x] = uchar(sum / (2 * r + 1));
                // Slides the window by one sample, so the cost per pixel does not grow with r.
                // With r = 2 and x = 5, line[8] enters and line[3] leaves.
                sum += line[std::min(x + r + 1, w - 1)] - line[std::max(x - r, 0)];
            }
        }
        for (int x = 0; x < w; ++x) {
            for (int y = 0; y < h; ++y)
                line[y] = img.scanLine(y)[x];
            int sum = 0;
            for (int y = -r; y <= r; ++y)
                sum += line[std::clamp(y, 0, h - 1)];
            for (int y = 0; y < h; ++y) {
                img.scanLine(y)[x] = uchar(sum / (2 * r + 1));
                sum += line[std::min(y + r + 1, h - 1)] - line[std::max(y - r, 0)];
            }
        }
    }
}

QImage mask(QSize size, qreal radius, qreal blur, qreal spread) {
    static QCache<QString, QImage> cache(64);
    const QString key = QStringLiteral("%1x%2/%3/%4/%5")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(radius)
                            .arg(blur)
                            .arg(spread);
    if (QImage* hit = cache.object(key))
        return *hit;
    // Room for the spread and blur on each side: blur 20 with spread 0 gives 22 pixels.
    const int pad = int(std::ceil(blur + spread)) + 2;
    QImage img(size + QSize(2 * pad, 2 * pad), QImage::Format_Alpha8);
    img.fill(0);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        const QRectF r =
            QRectF(pad, pad, size.width(), size.height()).adjusted(-spread, -spread, spread, spread);
        p.drawRoundedRect(r, radius + spread, radius + spread);
    }
    // The look's blur radius is about 1.7 standard deviations; each box pass covers a third of it.
    boxBlur(img, int(std::round(blur * 0.577 / 1.7)));
    cache.insert(key, new QImage(img));
    return img;
}
} // namespace

void paintShadow(QPainter& painter, const QRectF& box, qreal radius, const QColor& color, qreal blur,
                 qreal spread, QPointF offset) {
    if (color.alpha() == 0 || box.isEmpty())
        return;
    const QImage m = mask(box.size().toSize(), radius, blur, spread);
    QImage tinted(m.size(), QImage::Format_ARGB32_Premultiplied);
    tinted.fill(color);
    {
        QPainter p(&tinted);
        // Keeps the fill only as far as the mask's alpha, which turns the plain colour into the
        // shadow.
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(0, 0, m);
    }
    // Takes the padding back from the mask's width: 344 for a box 300 wide gives 22.
    const int pad = (m.width() - box.size().toSize().width()) / 2;
    painter.drawImage(box.topLeft() + offset - QPointF(pad, pad), tinted);
}
