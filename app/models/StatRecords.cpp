/*
 * Reads traffic records from panel JSON and sums them by local day. Missing counters and times
 * become 0, while the user id and the rate stay unset. Merging builds a new list and leaves its
 * input untouched.
 */
#include "models/StatRecords.h"

#include "base/JsonRead.h"

#include <QDateTime>
#include <QHash>

using namespace jsonread;

std::optional<double> numberOrNumericText(const Json& value) {
    if (value.is_number())
        return value.get<double>();
    if (!value.is_string())
        return std::nullopt;
    const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
    bool ok = false;
    const double number = text.toDouble(&ok);
    return ok ? std::optional(number) : std::nullopt;
}

TrafficStat TrafficStat::fromJson(const Json& obj) {
    TrafficStat t;
    t.recordAt = optInt(obj, "record_at").value_or(0);
    t.u = optInt(obj, "u").value_or(0);
    t.d = optInt(obj, "d").value_or(0);
    t.userId = optInt(obj, "user_id");
    // The value is dropped; the call is there so that a record_id of the wrong kind still raises.
    optInt(obj, "record_id");
    if (const Json* rate = member(obj, "server_rate"))
        t.serverRate = numberOrNumericText(*rate);
    return t;
}

QList<TrafficStat> mergeTrafficByLocalDay(const QList<TrafficStat>& records) {
    QList<TrafficStat> days;
    // Positions are kept, not pointers, because append may move the elements. Days A, B, A with u
    // 10, 5, 3 give A 13 and B 5.
    QHash<qint64, qsizetype> indexOfDay; // local Julian day -> position in `days`
    for (const TrafficStat& record : records) {
        const qint64 day = QDateTime::fromSecsSinceEpoch(record.recordAt).date().toJulianDay();
        const auto it = indexOfDay.constFind(day);
        if (it == indexOfDay.cend()) {
            indexOfDay.insert(day, days.size());
            days.append(record);
            continue;
        }
        TrafficStat& first = days[*it];
        first.u += record.u;
        first.d += record.d;
    }
    return days;
}
