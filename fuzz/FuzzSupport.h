#pragma once

#include "base/AppLog.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// Every target reads its input as bytes; the app's log goes nowhere while it runs.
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
        return true;
    }();
    (void)once;
}
} // namespace fuzz
