#include "ui/state/account/TrafficLogState.h"

#include "base/AppLog.h"
#include "l10n/Localizations.h"

#include <QDateTime>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

qint64 parseTrafficText(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("([\\d.]+)\\s*([KMGT]?B)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    double number = match.captured(1).toDouble(&ok);
    if (!ok || !std::isfinite(number))
        number = 0;
    QString unit = match.captured(2).toUpper();
    if (unit.isEmpty())
        unit = QStringLiteral("B");
    double factor = 1;
    if (unit == QLatin1String("KB"))
        factor = 1024.0;
    else if (unit == QLatin1String("MB"))
        factor = 1024.0 * 1024;
    else if (unit == QLatin1String("GB"))
        factor = 1024.0 * 1024 * 1024;
    else if (unit == QLatin1String("TB"))
        factor = 1024.0 * 1024 * 1024 * 1024;
    const double bytes = std::round(number * factor);
    // A number too large for the counter counts as unreadable rather than wrapping.
    if (bytes >= 9.2e18)
        return 0;
    return qint64(bytes);
}

namespace {
double roundUpTo(double value, double multiple) {
    return std::ceil(value / multiple) * multiple;
}
} // namespace

TrafficChartScale trafficChartScale(double m) {
    if (!(m > 100))
        return {100, 20};
    if (m <= 500)
        return {roundUpTo(m, 100), 100};
    if (m <= 1000)
        return {1000, 200};
    // Between 1000 and 1024 MiB a top of 1000 would cut the tallest bar: one step more.
    if (m <= 1024)
        return {1200, 200};
    if (m <= 2048)
        return {roundUpTo(m, 500), 500};
    if (m <= 5120)
        return {roundUpTo(m, 1024), 1024};
    const double step = roundUpTo(m / 4, 1024);
    return {4 * step, step};
}

QString trafficAxisLabel(double mib) {
    // Axis values are multiples of the step; a hair of floating error must not drop a MiB.
    if (std::abs(mib) < 1e-9)
        return QStringLiteral("0");
    if (mib < 1024 - 1e-6)
        return QString::number(qint64(std::floor(mib + 1e-6))) + QLatin1Char('M');
    const double gib = mib / 1024;
    if (std::abs(gib - std::round(gib)) < 1e-9)
        return QString::number(qint64(std::round(gib))) + QLatin1Char('G');
    return QString::number(gib, 'f', 1) + QLatin1Char('G');
}

QStringList trafficAxisLabels(const TrafficChartScale& scale) {
    QStringList labels;
    if (!(scale.stepMiB > 0))
        return labels;
    for (int i = 0; i * scale.stepMiB <= scale.topMiB + 1e-6; ++i)
        labels << trafficAxisLabel(i * scale.stepMiB);
    return labels;
}

QString trafficMonthDay(qint64 seconds, const S& messages) {
    const QDate date = QDateTime::fromSecsSinceEpoch(seconds).date();
    return messages.shortDate(date.month(), date.day());
}

QString trafficLogTime(qint64 seconds) {
    const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds);
    return QStringLiteral("%1/%2 %3")
        .arg(local.date().month())
        .arg(local.date().day())
        .arg(local.time().toString(QStringLiteral("HH:mm")));
}

int trafficDayOfMonth(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds).date().day();
}

TrafficLogState::TrafficLogState(TrafficLogPorts ports, QObject* parent)
    : QObject(parent), m_ports(std::move(ports)) {
    if (!m_ports.isSspanelMetron)
        m_ports.isSspanelMetron = [] { return false; };
}

qint64 TrafficLogState::sspanelTotalBytes() const {
    qint64 total = 0;
    for (const SspanelTrafficLog& log : m_logs)
        total += parseTrafficText(log.traffic);
    return total;
}

QList<TrafficStat> TrafficLogState::newestFirst(QList<TrafficStat> records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const TrafficStat& a, const TrafficStat& b) { return a.recordAt > b.recordAt; });
    return records;
}

QCoro::Task<> TrafficLogState::loadTrafficLog() {
    QPointer<TrafficLogState> self(this);
    const TrafficLogPorts ports = m_ports;
    m_loading = true;
    m_error.reset();
    emit changed();
    const S& s = currentMessages();
    try {
        if (ports.isSspanelMetron()) {
            if (!ports.getSspanelTrafficLogs)
                throw std::runtime_error("no traffic log call");
            const SspanelResult<QList<SspanelTrafficLog>> result = co_await ports.getSspanelTrafficLogs();
            if (!self)
                co_return;
            if (!result.success || !result.data)
                m_error =
                    result.message.value_or(QString()).isEmpty() ? s.trafficLogLoadFailed() : *result.message;
            else
                m_logs = *result.data;
        } else {
            if (!ports.getTrafficLog)
                throw std::runtime_error("no traffic statistics call");
            const ApiResult<QList<TrafficStat>> result = co_await ports.getTrafficLog();
            if (!self)
                co_return;
            if (!result.isSuccess() || !result.data())
                m_error = result.message().value_or(QString()).isEmpty() ? s.trafficStatsLoadFailed()
                                                                         : *result.message();
            else
                m_records = newestFirst(*result.data());
        }
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[TrafficLogScreen] 加载流量日志失败: ") + errorText(e));
        if (!self)
            co_return;
        m_error = currentMessages().operationFailedRetry();
    }
    m_loading = false;
    emit changed();
}

QCoro::Task<> TrafficLogState::refreshTrafficLog() {
    if (m_refreshing)
        co_return;
    QPointer<TrafficLogState> self(this);
    const TrafficLogPorts ports = m_ports;
    m_refreshing = true;
    emit changed();
    std::exception_ptr error;
    try {
        if (ports.isSspanelMetron()) {
            if (!ports.getSspanelTrafficLogs)
                throw std::runtime_error("no traffic log call");
            const SspanelResult<QList<SspanelTrafficLog>> result = co_await ports.getSspanelTrafficLogs();
            if (self && result.success && result.data) {
                m_logs = *result.data;
                // Fresh content replaces a failed load's error view.
                m_error.reset();
            }
        } else {
            if (!ports.getTrafficLog)
                throw std::runtime_error("no traffic statistics call");
            const ApiResult<QList<TrafficStat>> result = co_await ports.getTrafficLog();
            if (self && result.isSuccess() && result.data()) {
                m_records = newestFirst(*result.data());
                m_error.reset();
            }
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (self) {
        m_refreshing = false;
        emit changed();
    }
    if (error)
        std::rethrow_exception(error);
}
