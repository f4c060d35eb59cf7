#pragma once

#include "ui/kit/View.h"
#include "ui/state/home/MainTabs.h"
#include "ui/state/home/NodeSelectionState.h"

#include <QPointer>

#include <functional>
#include <memory>

class ConnectButton;
class CountryFlagIcon;
class HomeScreenState;
class Navigator;
class NoticeButton;
class Tween;
struct AppServices;
struct NodeCardModel;

// The connection pill: "Connected", "Connecting...", "Disconnecting..." or "Disconnected".
class ConnectionStatusBadge : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionStatusBadge(QWidget* parent = nullptr);
    // 0 disconnected, 1 connecting, 2 disconnecting, 3 connected.
    void setStatus(int status, const QString& label);
    QString label() const { return m_label; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int m_status = 0;
    int m_previous = 0;
    QString m_label;
    Tween* m_fade;
};

// The card of the current node: mode box, "Current Node", flag and title, detail line, chevron.
class CurrentNodeCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 260;
    explicit CurrentNodeCard(QWidget* parent = nullptr);
    void setModel(const NodeCardModel& model, const QString& caption, const QString& timeoutText);
    QString title() const;
    // The title's lines as last painted.
    QStringList titleLines() const;
    // The detail line as drawn ("SS · 1x · 80ms"), empty when there is none.
    QString detailText() const;
    std::function<void()> onTap;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    struct Impl;
    std::shared_ptr<Impl> d;
    CountryFlagIcon* m_flag;
};

// The red card when the plan's traffic is used up.
class TrafficExhaustedCard : public QWidget {
    Q_OBJECT
public:
    explicit TrafficExhaustedCard(QWidget* parent = nullptr);
    void setContent(const QString& text, bool tappable);
    QString text() const { return m_text; }
    std::function<void()> onTap;
    QSize sizeHint() const override { return {368, 46}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    QString m_text;
    bool m_tappable = false;
};

// The first tab: product name, status pill, connect button, current-node card, traffic card and
// the notice bell, all placed from the page's top.
class HomeScreenView : public View {
    Q_OBJECT
public:
    // Builds the notice bell once the page knows its navigator (none: no bell).
    using BellFactory = std::function<NoticeButton*(Navigator& navigator, QWidget* parent)>;
    HomeScreenView(HomeScreenState& state, BellFactory bell, QWidget* parent = nullptr);
    ~HomeScreenView() override;

    HomeScreenState& state() const { return m_state; }
    ConnectButton* connectButton() const { return m_button; }
    ConnectionStatusBadge* badge() const { return m_badge; }
    CurrentNodeCard* nodeCard() const { return m_card; }
    TrafficExhaustedCard* trafficCard() const { return m_traffic; }

    void retranslate() override { sync(); }
    void restyle() override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    void sync();
    void place();

    HomeScreenState& m_state;
    ConnectButton* m_button;
    ConnectionStatusBadge* m_badge;
    CurrentNodeCard* m_card;
    TrafficExhaustedCard* m_traffic;
    BellFactory m_makeBell;
    NoticeButton* m_bell = nullptr;
    bool m_started = false;
};

class HomeScreenPorts;
// The home tab of the main screen with its state and ports over the app's services; none without
// the connection and the subscription service (unless `providerPorts` stands in for the latter).
QWidget* makeHomeScreen(AppServices& services, MainNavigation& main, QWidget* parent,
                        HomeScreenPorts* providerPorts = nullptr);
// The node page's place: a stand-in page until the node selection screen installs its own.
void registerHomeRoutes(Navigator& navigator);
// The route the node card opens.
inline constexpr const char* kNodeSelectionRoute = noderoutes::page;
