#pragma once

#include "ui/kit/View.h"

#include <QImage>
#include <QTransform>

#include <optional>

class ImageSource;
class IconButton;
class KitTimer;
class Tween;

// The full-window image viewer: contain-fit image, double tap toggles a 2.5x zoom at the tapped
// point, wheel zooms, drag pans, a single tap or the close button closes it.
class FullScreenImageViewer : public View {
    Q_OBJECT
public:
    static constexpr qreal zoomScale = 2.5;
    static constexpr qreal maxScale = 5;
    static constexpr int doubleTapMs = 250;

    explicit FullScreenImageViewer(QWidget* parent = nullptr);
    // Loads `url` from `source`; the result is dropped when the viewer has gone meanwhile.
    void open(const QString& url, ImageSource& source);
    void setImage(const QImage& image);
    void setFailed();
    void setProgress(qint64 received, qint64 total);

    const QTransform& transform() const { return m_transform; }
    bool failed() const { return m_failed; }
    // The zoom toggle of a double tap at `pos`.
    void toggleZoom(QPointF pos);
    void retranslate() override;

signals:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void animateTo(const QTransform& target);
    QImage m_image;
    bool m_failed = false;
    std::optional<qreal> m_fraction;
    QTransform m_transform, m_from, m_target;
    Tween* m_zoom;
    KitTimer* m_tapTimer;
    IconButton* m_close;
    QString m_hint, m_failedText;
    QPointF m_dragLast;
    bool m_dragged = false;
    qint64 m_lastDoubleTap = -1;
};
