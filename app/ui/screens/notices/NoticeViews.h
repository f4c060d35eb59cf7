#pragma once

#include "ui/kit/View.h"

#include <QPixmap>
#include <QPointer>

#include <functional>

class IconButton;
class NoticeButtonState;
class Tween;
class OverlayLayer;
class QLabel;
class QVBoxLayout;
struct Notice;

// The colours of the notice views, from the theme configuration with fixed fallbacks.
struct NoticeColors {
    QColor surface, text, secondary, hint, accent, alert;
    static NoticeColors current();
};

// The bell: its icon in the accent while a notice is unread, the red dot beside it, and a click
// that drops the notice panel into the overlay layer below it.
class NoticeButton : public View {
    Q_OBJECT
public:
    NoticeButton(NoticeButtonState* state, OverlayLayer* overlay, QWidget* parent = nullptr);
    ~NoticeButton() override;

    void togglePanel();
    // The panel grows in over 250 ms; closing plays that backwards and then removes it. The panel
    // counts as open from the moment it is shown until it is removed.
    void openPanel();
    void closePanel();
    bool isPanelOpen() const { return m_panel; }
    QWidget* panel() const { return m_panel; }

    // Opens a notice of the list once it was marked read (the detail dialog).
    std::function<void(const Notice&)> onOpenNotice;

    QSize sizeHint() const override { return {40, 40}; }
    void restyle() override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void sync();
    void removePanel();
    bool dotShown() const;

    QPointer<NoticeButtonState> m_state;
    QPointer<OverlayLayer> m_overlay;
    IconButton* m_bell;
    QPointer<QWidget> m_panel;
    bool m_closing = false;
    // The red dot breathes between 0.9 and 1.1 every 1.5 s while it is shown.
    Tween* m_pulse;
    qreal m_pulseScale = 1.0;
};

// The panel of notices below the bell, rebuilt from the state on every change while it is shown.
// A click beside it closes it.
class NoticeListPanel : public View {
    Q_OBJECT
public:
    static constexpr int kWidth = 320;
    static constexpr int kMaxHeight = 400;

    // `anchor`: the bell's top-left corner in the layer's coordinates.
    NoticeListPanel(NoticeButtonState* state, QPoint anchor, QWidget* parent = nullptr);

    std::function<void()> onClose;
    std::function<void(const Notice&)> onTapNotice;

    void rebuild();
    void retranslate() override { rebuild(); }
    void restyle() override { rebuild(); }

    // Plays the entrance forwards (scale, fade and slide from its top-right corner); `reverse`
    // plays it back from where it stands and calls `done` at the end.
    void animateIn();
    void animateOut(std::function<void()> done);
    bool animating() const;
    // Stops a running entrance or exit without its end step.
    void stopAnimation();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void place();
    void fitCard();
    void snapshot();

    QPointer<NoticeButtonState> m_state;
    QPoint m_anchor;
    QWidget* m_card;
    QLabel* m_title;
    QVBoxLayout* m_rows;
    Tween* m_reveal;
    QPixmap m_shot;
};

class Navigator;
struct AppServices;
// The bell of the app: its state over the panel's notices and the notice store, the pop-ups after
// the start-up update check (once ever or once per bell, as the configuration says) and the detail
// dialog for a tapped notice. It starts its first load at once; the state lives as long as the bell.
NoticeButton* makeNoticeButton(Navigator& navigator, AppServices& services, QWidget* parent = nullptr);
