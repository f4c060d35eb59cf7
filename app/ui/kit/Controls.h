#pragma once

#include "ui/kit/View.h"

#include <QAbstractButton>
#include <QStringList>

#include <functional>

class QLabel;
class QLineEdit;
class Tween;

// The on/off switch; its thumb slides to the trailing side when on (the left, right to left).
class Toggle : public QAbstractButton {
    Q_OBJECT
public:
    explicit Toggle(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {52, 32}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    Tween* m_slide;
};

// One choice out of a few, as a row of segments; right to left the first segment is on the right.
class SegmentedSelector : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedSelector(QWidget* parent = nullptr);
    void setItems(const QStringList& items);
    void setCurrentIndex(int index);
    int currentIndex() const { return m_current; }
    int count() const { return int(m_items.size()); }
    QRectF segmentRect(int index) const;
    QSize sizeHint() const override { return {240, 40}; }

signals:
    void currentIndexChanged(int index);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    QStringList m_items;
    int m_current = 0;
    Tween* m_slide;
};

// The rectangle a line edit lays its text in: its contents less the text margins and the 2 px it
// keeps on either side of the text.
QRect lineEditTextRect(const QLineEdit* edit);

// A filled text field with its error line underneath. The field paints its hint itself: a hint
// wider than the field steps down the type ramp (to the footnote size), and one that still does not
// fit moves whole to a caption line under the field, where the error line takes its place while it
// shows.
class TextField : public View {
    Q_OBJECT
public:
    TextField(const QString& name, QWidget* parent = nullptr);
    QLineEdit* edit() const { return m_edit; }
    QString text() const;
    void setText(const QString& text);
    void setPlaceholder(const QString& text);
    // An empty text clears the error.
    void setError(const QString& text);
    QString error() const;
    void setPassword(bool obscured);
    // The hint's colour on a page of its own look (the sign-in pages); none takes the theme's.
    void setHintColor(std::function<QColor()> color);
    // The hint under the field when it is too long for the field, else empty.
    QString caption() const;
    // The point size the hint is painted at inside the field (0 while it shows as the caption).
    qreal hintSize() const { return m_hintSize; }
    void restyle() override;

signals:
    void textChanged(const QString& text);
    void submitted();

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitHint();
    void showCaption();
    QLineEdit* m_edit;
    QLabel* m_error;
    QLabel* m_caption;
    std::function<QColor()> m_hintColor;
    qreal m_hintSize = 0;
};

// The dots under a page view: the current one wider and in the primary colour.
class DotPager : public QWidget {
    Q_OBJECT
public:
    explicit DotPager(QWidget* parent = nullptr);
    void setCount(int count);
    void setCurrent(int index);
    int current() const { return m_current; }
    int count() const { return m_count; }
    QRectF dotRect(int index) const;
    QSize sizeHint() const override;

signals:
    void currentChanged(int index);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    int m_count = 0;
    int m_current = 0;
    int m_previous = 0;
    Tween* m_move;
};
