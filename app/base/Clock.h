#pragma once

#include "base/AppWide.h"

#include <QDateTime>

// The one clock behind every time window (caches, throttles, "today"). Tests install a fake.
class Clock : public AppWide<Clock> {
public:
    virtual ~Clock() = default;
    virtual qint64 nowMs() const { return QDateTime::currentMSecsSinceEpoch(); }
    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(nowMs()); }
};
