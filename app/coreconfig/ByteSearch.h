#pragma once

#include <QByteArrayView>

#include <string.h>

// Where `needle` first occurs in `text` at or after `from`, or -1. The C library's search: a
// configuration runs to megabytes, and the patches look for keys of a few bytes in all of it several
// times.
inline qsizetype findBytes(QByteArrayView text, QByteArrayView needle, qsizetype from = 0) {
    if (from < 0 || from > text.size())
        return -1;
    if (needle.isEmpty())
        return from;
    const void* at =
        ::memmem(text.data() + from, size_t(text.size() - from), needle.data(), size_t(needle.size()));
    return at ? static_cast<const char*>(at) - text.data() : -1;
}

inline bool containsBytes(QByteArrayView text, QByteArrayView needle) {
    return findBytes(text, needle) >= 0;
}
