#pragma once

#include <QtGlobal>

#include <functional>

// Shrink to fit: the largest text size from `largest` down to `smallest` (both named sizes of the
// theme's ramp, textSize()) at which `fits` holds, trying one point smaller each time (`step` 0.5
// for half points). `smallest` when no larger size fits; `fits` is not asked about `smallest`.
qreal fittedTextSize(qreal largest, qreal smallest, const std::function<bool(qreal size)>& fits,
                     qreal step = 1);
