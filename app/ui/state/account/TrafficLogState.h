#pragma once

#include "models/StatRecords.h"
#include "net/ApiResult.h"
#include "panel/sspanel/SSPanelMetronUserApi.h"
#include "panel/sspanel/SspanelResult.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class S;

// A traffic amount as the panel writes it ("1.5 GB", "512mb", "100 B") in bytes; 0 when unreadable.
qint64 parseTrafficText(const QString& text);

// The chart's value axis in MiB: its top and the step between labels. The top is never below the
// largest value, so no bar leaves the chart.
struct TrafficChartScale {
    double topMiB = 100;
    double stepMiB = 20;
    bool operator==(const TrafficChartScale&) const = default;
};
TrafficChartScale trafficChartScale(double largestMiB);
// The label of an axis value in MiB: "0", whole MiB below 1024 ("80M"), else GiB ("3G", "2.0G").
QString trafficAxisLabel(double mib);
// The labels from 0 up to the top, one per step.
QStringList trafficAxisLabels(const TrafficChartScale& scale);
// Bars are narrower from three weeks on; day labels shrink past 15 days and turn from 16 on.
inline int trafficBarWidth(int days) {
    return days < 21 ? 6 : 4;
}
inline int trafficDayLabelSize(int days) {
    return days > 15 ? 8 : 10;
}
inline bool trafficDayLabelsTurned(int days) {
    return days >= 16;
}

// Local-time texts: a record's month and day through the message table, a log row's
// "M/D HH:mm", and the day of the month of a time.
QString trafficMonthDay(qint64 seconds, const S& messages);
QString trafficLogTime(qint64 seconds);
int trafficDayOfMonth(qint64 seconds);

// What the traffic page reaches: the panel family and its two traffic calls.
struct TrafficLogPorts {
    std::function<bool()> isSspanelMetron = [] { return false; };
    std::function<QCoro::Task<ApiResult<QList<TrafficStat>>>()> getTrafficLog;
    std::function<QCoro::Task<SspanelResult<QList<SspanelTrafficLog>>>()> getSspanelTrafficLogs;
};

// The traffic page: the daily records of the token-style panels or SSPanel-Metron's usage log, with
// a full load (spinner, then content or error) and a refresh over the content shown.
class TrafficLogState : public QObject {
    Q_OBJECT
public:
    explicit TrafficLogState(TrafficLogPorts ports, QObject* parent = nullptr);

    bool isSspanelMetron() const { return m_ports.isSspanelMetron(); }
    const QList<TrafficStat>& records() const { return m_records; }
    const QList<SspanelTrafficLog>& logs() const { return m_logs; }
    bool isLoading() const { return m_loading; }
    bool isRefreshing() const { return m_refreshing; }
    const std::optional<QString>& errorMessage() const { return m_error; }
    bool isBusy() const { return m_loading || m_refreshing; }
    // The SSPanel total: every entry's amount read as bytes.
    qint64 sspanelTotalBytes() const;

    QCoro::Task<> loadTrafficLog();
    // Ignored while another refresh runs; a failure keeps what is shown and says nothing.
    QCoro::Task<> refreshTrafficLog();

    static QList<TrafficStat> newestFirst(QList<TrafficStat> records);

signals:
    void changed();

private:
    TrafficLogPorts m_ports;
    QList<TrafficStat> m_records;
    QList<SspanelTrafficLog> m_logs;
    bool m_loading = true;
    bool m_refreshing = false;
    std::optional<QString> m_error;
};
