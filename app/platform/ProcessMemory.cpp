/*
 * Reads memory figures from the text of /proc/self/status afresh on each call.
 */
#include "platform/ProcessMemory.h"

#include <QFile>

namespace {
// Linux: "VmRSS:   12345 kB" and "VmHWM:" (the peak) in /proc/self/status.
qint64 statusField(const char* name) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // The colon makes the field name match in full.
    const QByteArray prefix = QByteArray(name) + ':';
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            // For "VmRSS:   12345 kB" the parts are "12345" and "kB", and the result is 12345 *
            // 1024 = 12641280 bytes.
            const QList<QByteArray> parts = line.mid(prefix.size()).simplified().split(' ');
            bool ok = false;
            const qint64 kb = parts.value(0).toLongLong(&ok);
            return ok ? kb * 1024 : 0;
        }
    }
    return 0;
}
} // namespace

namespace ProcessMemory {
qint64 residentSetSize() {
    return statusField("VmRSS");
}
qint64 peakResidentSetSize() {
    return statusField("VmHWM");
}
} // namespace ProcessMemory
