#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <optional>

// One HTTP/1.x request head, as the mixed port and the controller read it.
struct HttpHead {
    QByteArray method;
    QByteArray target;
    QByteArray version;
    QList<QPair<QByteArray, QByteArray>> headers;

    QByteArray header(const QByteArray& name) const;
    // Bytes of the head in the buffer, "\r\n\r\n" included.
    int size = 0;
};

// Heads larger than this are refused: nothing legitimate sends more.
inline constexpr int maxHeadBytes = 64 * 1024;

// A connection whose request head is not complete this long after it opened (on the controller:
// or after its previous reply) is closed, so half-sent requests cannot hold descriptors for ever.
inline constexpr int defaultHeadTimeoutMs = 10000;

// Parses a head from the start of `buffer`. Empty while the head is incomplete; `bad` is set for
// a malformed or oversized head.
std::optional<HttpHead> parseHttpHead(const QByteArray& buffer, bool* bad);
