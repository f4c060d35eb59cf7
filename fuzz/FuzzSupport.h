#pragma once

#include "base/AppLog.h"
#include "base/Clock.h"
#include "base/Json.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <exception>

// Every target reads its input as bytes; the app's log goes nowhere while it runs, and the clock
// is the app's.
namespace fuzz {
inline QByteArray bytes(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}
inline QString text(const uint8_t* data, size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}
inline void quiet() {
    static const bool once = [] {
        setAppLogSink([](const QString&) {});
        // The clock start-up installs, for the readers that read the time.
        static Clock clock;
        Clock::install(&clock);
        return true;
    }();
    (void)once;
}
// Runs a reader whose contract is to raise on a reply it cannot read: a raise is an answer, only a
// crash, a hang or a sanitizer report is a fault.
template <typename Read> void attempt(Read&& read) {
    try {
        read();
    } catch (const std::exception&) {
    }
}
// Reads the first entries of a list (a reply's page of records), nothing when it is no list.
template <typename Read> void eachOfFirst(const Json& list, Read&& read, int count = 4) {
    if (!list.is_array())
        return;
    for (const Json& item : list) {
        if (count-- <= 0)
            break;
        read(item);
    }
}
} // namespace fuzz
