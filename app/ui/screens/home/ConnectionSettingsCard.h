#pragma once

#include "ui/kit/View.h"

#include <QAbstractButton>
#include <QCoroTask>

#include <functional>

class ConnectionSettingsState;
class IconButton;
class Navigator;
class ProxyService;
class QLabel;
class ToastSink;
class Tween;

// The TUN toggle: its position is the service's; a tap asks the card's handler for the new one.
class TunSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit TunSwitch(QWidget* parent = nullptr);
    void setOn(bool on);
    bool isOn() const { return m_on; }
    QSize sizeHint() const override { return {33, 18}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool m_on = false;
    Tween* m_slide;
};

// The two routing modes side by side with a highlight under the current one; a mode that is
// neither shows no highlight.
class ModeSelector : public QWidget {
    Q_OBJECT
public:
    explicit ModeSelector(QWidget* parent = nullptr);
    void setMode(const QString& mode);
    QString mode() const { return m_mode; }
    // The highlight's box for the current mode; outside the widget when no option is current.
    QRectF highlightRect() const;
    QRectF optionRect(int index) const;
    std::function<QColor(const QString&)> colorOf;
    QSize sizeHint() const override { return {280, 40}; }

signals:
    void picked(const QString& mode);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    QString m_mode;
    Tween* m_move;
    Tween* m_fade;
    int m_previous = -1;
};

// The card at the top of the node page: the mode description, the TUN outbound interface, the TUN
// switch and the smart/global selector. The mode comes from its owner; the TUN parts follow the
// connection service.
class ConnectionSettingsCard : public View {
    Q_OBJECT
public:
    ConnectionSettingsCard(ProxyService& proxy, Navigator& navigator, QWidget* parent = nullptr);
    ~ConnectionSettingsCard() override;

    // The owner's mode and what a pick of the selector runs.
    void setMode(const QString& mode);
    std::function<QCoro::Task<>(QString mode)> onModeChanged;

    ConnectionSettingsState& state() const { return *m_state; }
    TunSwitch* tunSwitch() const { return m_switch; }
    ModeSelector* modeSelector() const { return m_selector; }
    QString modeDescription() const;
    QColor modeDescriptionColor() const;

    // The dialog behind the interface button; completes once it closed.
    QCoro::Task<> openInterfaceDialog();

    void retranslate() override;
    void restyle() override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void sync();

    Navigator& m_navigator;
    ConnectionSettingsState* m_state;
    QString m_mode;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_description;
    IconButton* m_interface;
    QLabel* m_tunLabel;
    TunSwitch* m_switch;
    ModeSelector* m_selector;
};

// The card for the home screen or the node page.
ConnectionSettingsCard* makeConnectionSettingsCard(ProxyService& proxy, Navigator& navigator,
                                                   QWidget* parent = nullptr);
