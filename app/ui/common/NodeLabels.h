#pragma once

#include <QColor>
#include <QString>

#include <optional>

// The short label of a node's protocol: "SS", "HY2", ...; another type in upper case; "?" for none.
QString protocolBadge(const QString& type);
// A rate multiplier as shown beside a node: "1x", "0.5x", "2x" (one decimal unless whole).
QString rateText(double rate);
// The rate's colour: green below 1, orange above 1, none (the line's own colour) at 1.
std::optional<QColor> rateColor(double rate);
// The home screen's delay bands: below 100, below 200, below 400, and slower. A negative delay
// (time-out) has no band colour.
std::optional<QColor> homeDelayColor(int delayMs);
