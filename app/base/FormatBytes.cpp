/*
 * Scales a byte count down by 1024 per unit and formats what is left.
 */
#include "base/FormatBytes.h"

#include <cmath>

QString formatBytes(qint64 bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    double value = double(bytes);
    int unit = 0;
    while (std::fabs(value) >= 1024.0 && unit < 5) {
        value /= 1024.0;
        ++unit;
    }
    // 1536 bytes scale to 1.5, not whole, and print as 1.50 KB.
    const bool whole = value == std::floor(value);
    return (whole ? QString::number(qint64(value)) : QString::number(value, 'f', 2)) + QLatin1Char(' ') +
           QLatin1String(units[unit]);
}
