#include "ui/kit/EdgeFade.h"

#include "ui/kit/View.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>

namespace {
// The fade itself: a child of the scroll area over its viewport's top, so it does not scroll.
class TopFade : public QWidget {
public:
    TopFade(QAbstractScrollArea* area, int height, std::function<QColor()> background)
        : QWidget(area), m_viewport(area->viewport()), m_height(height), m_background(std::move(background)) {
        setObjectName(area->objectName() + QStringLiteral(".fade"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        markOverlay(this);
        // The viewport is placed after its area's own resize: its size then is the one to follow.
        m_viewport->installEventFilter(this);
        place();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The viewport is compared as it was kept: while the area is being destroyed it is no
        // longer one, and its viewport still sends events on its way out.
        if (watched == m_viewport && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
            place();
        return QWidget::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QColor solid = m_background();
        QColor clear = solid;
        clear.setAlpha(0);
        QLinearGradient fade(0, 0, 0, height());
        fade.setColorAt(0, solid);
        fade.setColorAt(1, clear);
        p.fillRect(rect(), fade);
    }

private:
    void place() {
        if (!m_viewport)
            return;
        const QRect v = m_viewport->geometry();
        setGeometry(v.x(), v.y(), v.width(), m_height);
        raise();
    }
    QPointer<QWidget> m_viewport;
    int m_height;
    std::function<QColor()> m_background;
};
} // namespace

void fadeTopEdge(QAbstractScrollArea* area, int height, std::function<QColor()> background) {
    area->setProperty("telvoFadedTop", height);
    new TopFade(area, height, std::move(background));
}
