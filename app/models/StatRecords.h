#pragma once

#include "base/Json.h"

#include <QList>
#include <QString>

#include <optional>

// One traffic record; bytes and seconds.
struct TrafficStat {
    qint64 recordAt = 0;
    qint64 u = 0;
    qint64 d = 0;
    std::optional<qint64> userId;
    std::optional<double> serverRate;

    // A member of the wrong kind raises JsonFormatError.
    static TrafficStat fromJson(const Json& obj);
    bool operator==(const TrafficStat&) const = default;
};

// The records merged into one per local calendar day of `recordAt`: the first record of a day
// keeps its place and its other fields, later ones add their traffic; days in first-seen order.
QList<TrafficStat> mergeTrafficByLocalDay(const QList<TrafficStat>& records);

struct ServerRateEntry {
    QString name; // never empty
    std::optional<double> rate;
    bool operator==(const ServerRateEntry&) const = default;
};

struct ServerFetchResult {
    bool notModified = false;
    QList<ServerRateEntry> entries; // empty when notModified
    std::optional<QString> etag;    // 304: the tag sent; 200: the reply's tag
};

// A number, or a text that reads as one after trimming; anything else gives nothing.
std::optional<double> numberOrNumericText(const Json& value);
