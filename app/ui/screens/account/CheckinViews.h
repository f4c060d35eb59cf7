#pragma once

#include "ui/kit/View.h"
#include "ui/state/account/CheckinState.h"

#include <QPixmap>
#include <QStringList>

#include <functional>
#include <optional>

class ActionFooter;
class CheckinState;
class Navigator;
class PageHeader;
class QLabel;
class QPainter;
class QScrollArea;
class QVBoxLayout;
class Tween;
class UnitToggle;
class KitTimer;
struct AppServices;

// The wheel's three painters. The segments are drawn once per look into a cache and turned as a
// whole; the lamps change with the lamp value only.
void paintWheelSectors(QPainter& p, qreal side, const QStringList& labels);
void paintWheelLamps(QPainter& p, const QSizeF& size, qreal value);
void paintWheelHub(QPainter& p, const QSizeF& size);

// The painted wheel: glow, rim, lamps, the turning segments and the fixed hub with its pointer.
class WheelStack : public QWidget {
public:
    WheelStack(QStringList labels, QWidget* parent = nullptr);
    void setRotation(qreal radians);
    void setLampValue(qreal value);
    qreal rotation() const { return m_rotation; }
    qreal lampValue() const { return m_lamp; }
    // The segments' side: 72% of the window's width within 260..320, less where the stack was
    // given less height, down to the least.
    static constexpr int kLeastDiameter = 200;
    int diameter() const;
    // How often the segments were painted into their cache (a turn reuses it).
    int sectorPaints() const { return m_sectorPaints; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QStringList m_labels;
    qreal m_rotation = 0;
    qreal m_lamp = 0;
    QPixmap m_sectors;
    bool m_sectorsDark = false;
    int m_sectorsSide = 0;
    int m_sectorPaints = 0;
};

// The prize wheel of a granted lucky check-in: starts 300 ms after it is shown, spins for 4 s and
// settles with the winning segment under the pointer, then shows the amount.
class LuckyWheelView : public View {
    Q_OBJECT
public:
    LuckyWheelView(QStringList labels, int winningIndex, qint64 result, int turns,
                   std::function<void()> onComplete, QWidget* parent = nullptr);
    bool finished() const { return m_finished; }
    bool spinning() const;
    qreal targetAngle() const { return m_target; }
    // The linear progress of the spin, 0..1.
    qreal progress() const { return m_progress; }
    WheelStack* wheel() const { return m_wheel; }
    void setMessage(const std::optional<QString>& text, bool ok);
    void retranslate() override;
    void restyle() override;

protected:
    void showEvent(QShowEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void onProgress(qreal p);
    void updateTexts();

    qint64 m_result;
    qreal m_target;
    std::function<void()> m_onComplete;
    bool m_finished = false;
    bool m_started = false;
    qreal m_progress = 0;
    Tween* m_spin;
    Tween* m_lampTween;
    KitTimer* m_delay;
    WheelStack* m_wheel;
    QLabel* m_title;
    QLabel* m_titleSlot;
    QLabel* m_status;
    QWidget* m_chip;
    QLabel* m_chipText;
    QLabel* m_message;
};

// The check-in page: the daily and the lucky panels, or the wheel while a lucky result is revealed.
class CheckinView : public View {
    Q_OBJECT
public:
    explicit CheckinView(CheckinState& state, QWidget* parent = nullptr);
    CheckinState& state() const { return m_state; }
    LuckyWheelView* wheel() const { return m_wheel; }
    void retranslate() override;
    void restyle() override;

private:
    void rebuild();
    // The state's message, its amount kept left to right.
    std::optional<QString> shownMessage() const;
    void sync();

    CheckinState& m_state;
    PageHeader* m_header;
    QScrollArea* m_scroll;
    ActionFooter* m_footer;
    QVBoxLayout* m_rows;
    QVBoxLayout* m_column;
    LuckyWheelView* m_wheel = nullptr;
    UnitToggle* m_toggle = nullptr;
    // The outcome the rows show now: a different one scrolls the page back to it.
    std::optional<QString> m_shownOutcome;
};

// `random` draws the wheel's decoys and turns; the system source when empty.
QWidget* makeCheckinScreen(AppServices& services, UniformSource random = {});
void registerCheckinRoutes(Navigator& navigator);
