#pragma once

#include "base/AppWide.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class S;

// What the clock warning tells: the direction and the whole minutes, rounded up.
struct ClockSkew {
    qint64 offsetSeconds = 0; // local minus server: positive means the local clock is ahead
    bool ahead() const { return offsetSeconds > 0; }
    qint64 minutes() const;
    // The warning's main sentence in the table's language.
    QString message(const S& texts) const;
};

// Compares the local clock with the Date headers of a few large sites once per run and warns when it
// is off by 90 s or more (certificate checks and time-stamped proxy protocols fail then).
class TimeCheckService : public QObject, public AppWide<TimeCheckService> {
    Q_OBJECT
public:
    static constexpr qint64 kWarnSeconds = 90;
    static constexpr int kProbeTimeoutMs = 5000;

    explicit TimeCheckService(QObject* parent = nullptr);

    bool warned() const { return m_warned; }
    // Measures and, when the clock is off, shows the warning through the installed presenter while
    // `context` (the start screen) still exists. At most one warning per run.
    QCoro::Task<> checkAndWarn(QObject* context);
    QCoro::Task<std::optional<qint64>> measureOffset();
    QCoro::Task<std::optional<qint64>> probeSource(QString url);

    // The server time is the Date header plus a positive Age; the offset is (send + half the round
    // trip) minus it, in whole seconds toward zero. None when the date does not read.
    static std::optional<qint64> computeOffset(const std::optional<QString>& age, const QString& date,
                                               const QDateTime& received, const QDateTime& sent);
    // The upper median of the values present; none with fewer than two.
    static std::optional<qint64> median(const QList<std::optional<qint64>>& values);

    QStringList sources;
    int probeTimeoutMs = kProbeTimeoutMs;
    // The dialog; the root view installs it.
    std::function<void(QObject* context, const ClockSkew& skew)> presentWarning;

signals:
    void skewDetected(const ClockSkew& skew);

private:
    bool m_warned = false;
};
