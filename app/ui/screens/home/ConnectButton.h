#pragma once

#include "ui/kit/Icons.h"

#include <QColor>
#include <QWidget>

#include <functional>

class Tween;

// The round power button: idle (grey ring), connecting (a spinning arc) and connected (glow,
// ripple and a breathing ring). It holds no connection logic: the owner sets the state and gets
// the taps. Its box is 2.3 × size square although the face is only 1.38 × size across.
class ConnectButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBreathMs = 3000, kPressMs = 120, kSpinMs = 1800, kRippleMs = 2400;
    static constexpr int kFaceMs = 400, kIconFadeMs = 300;

    ConnectButton(Icon icon, QColor accent, qreal size, QWidget* parent = nullptr);

    // Applies the animation rule again only when connected or connecting changed.
    void setState(bool connected, bool connecting);
    bool connected() const { return m_connected; }
    bool connecting() const { return m_connecting; }
    void setAccent(QColor accent);

    std::function<void()> onTap;

    // What tests read of the animations: spin turn, breath phase b, ripple progress, press scale.
    qreal spinValue() const;
    qreal breathValue() const;
    qreal rippleValue() const;
    qreal pressScale() const;
    bool spinning() const;
    bool breathing() const;
    bool rippling() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void restartAnimations();
    void tap();

    Icon m_icon;
    QColor m_accent;
    qreal m_size;
    bool m_connected = false;
    bool m_connecting = false;
    Tween* m_breath; // 0..2 linear, folded to a back-and-forth phase
    Tween* m_press;
    Tween* m_spin;
    Tween* m_ripple;
    Tween* m_face; // 0 idle face .. 1 active face
    Tween* m_iconFade;
};
