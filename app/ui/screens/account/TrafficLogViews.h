#pragma once

#include "ui/kit/View.h"
#include "ui/state/account/TrafficLogState.h"

#include <QPointer>

class Navigator;
class PageHeader;
class QStackedLayout;
class QVBoxLayout;
class RefreshIconButton;
class ThemedBackground;
struct AppServices;

// The daily traffic bar chart, oldest day on the left; no records, no height.
class TrafficChart : public QWidget {
    Q_OBJECT
public:
    explicit TrafficChart(QList<TrafficStat> newestFirst, QWidget* parent = nullptr);
    std::optional<int> touchedGroup() const { return m_touched; }
    // The group under a point of the plot, if any.
    std::optional<int> groupAt(const QPointF& point) const;
    QRectF plotRect() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void touch(const QPointF& point);

    QList<TrafficStat> m_records; // oldest first
    TrafficChartScale m_scale;
    std::optional<int> m_touched;
};

// SSPanel-Metron's summary card: the summed traffic and the number of entries.
class TrafficLogSummary : public QWidget {
    Q_OBJECT
public:
    TrafficLogSummary(bool isDark, qint64 totalBytes, int count, QWidget* parent = nullptr);
};

// SSPanel-Metron's entries, one row each in the panel's order.
class TrafficLogList : public QWidget {
    Q_OBJECT
public:
    TrafficLogList(bool isDark, const QList<SspanelTrafficLog>& logs, QWidget* parent = nullptr);
};

// The traffic page over its state.
class TrafficLogView : public View {
    Q_OBJECT
public:
    explicit TrafficLogView(TrafficLogState& state, QWidget* parent = nullptr);
    TrafficLogState& state() const { return m_state; }
    void retranslate() override;
    void restyle() override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void sync();
    void rebuild();

    TrafficLogState& m_state;
    ThemedBackground* m_background;
    PageHeader* m_header;
    RefreshIconButton* m_refresh;
    QVBoxLayout* m_area;
    QPointer<QWidget> m_content;
    QString m_builtFor;
};

TrafficLogView* makeTrafficLogScreen(TrafficLogPorts ports);
TrafficLogView* makeTrafficLogScreen(AppServices& services);
void registerTrafficLogRoutes(Navigator& navigator);
