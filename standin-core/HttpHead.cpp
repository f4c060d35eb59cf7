/*
 * Reads HTTP request heads from a receive buffer that may still be growing. The buffer is not
 * changed, so the caller cuts off `size` bytes itself.
 */
#include "HttpHead.h"

QByteArray HttpHead::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        // With repeated names the first one received wins.
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

std::optional<HttpHead> parseHttpHead(const QByteArray& buffer, bool* bad) {
    *bad = false;
    const int end = int(buffer.indexOf("\r\n\r\n"));
    if (end < 0) {
        *bad = buffer.size() > maxHeadBytes;
        return std::nullopt;
    }
    if (end > maxHeadBytes) {
        *bad = true;
        return std::nullopt;
    }
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
    if (request.size() != 3 || request[0].isEmpty() || request[1].isEmpty() ||
        !request[2].startsWith("HTTP/1.")) {
        *bad = true;
        return std::nullopt;
    }
    HttpHead head;
    head.method = request[0];
    head.target = request[1];
    head.version = request[2];
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        const int colon = int(line.indexOf(':'));
        // Zero is refused too, as that header would have an empty name.
        if (colon <= 0) {
            *bad = true;
            return std::nullopt;
        }
        head.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    // `end` is where the blank line starts: "GET / HTTP/1.1\r\n\r\n" gives end 14 and size 18.
    head.size = end + 4;
    return head;
}
