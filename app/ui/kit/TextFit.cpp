/*
 * Walks the size down until it fits; from 15 to 12 in steps of 2, the last candidate, 11, is
 * raised to 12.
 */
#include "ui/kit/TextFit.h"

#include <algorithm>

qreal fittedTextSize(qreal largest, qreal smallest, const std::function<bool(qreal size)>& fits, qreal step) {
    qreal size = largest;
    while (size > smallest && !fits(size))
        size -= step;
    return std::max(size, smallest);
}
