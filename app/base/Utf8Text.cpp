#include "base/Utf8Text.h"

#include "base/Async.h"

#include <QFuture>
#include <QStringDecoder>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <vector>

namespace {
// Smaller slices would not pay for the hand-offs.
constexpr size_t kSliceBytes = 512 * 1024;

// The UTF-16 length of well-formed UTF-8: one unit per lead byte, two for a four-byte sequence.
qsizetype utf16Length(std::string_view s) {
    qsizetype n = 0;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        n += (c & 0xc0) != 0x80;
        n += c >= 0xf0;
    }
    return n;
}

struct Slice {
    std::string_view bytes;
    qsizetype at = 0;
    qsizetype length = 0;
};

// Writes the slice at its place; false when the bytes were not what the count assumed (malformed
// UTF-8 decodes to replacement characters of another length).
bool decodeInto(QChar* out, const Slice& slice) {
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QChar* end =
        decoder.appendToBuffer(out + slice.at, QByteArrayView(slice.bytes.data(), slice.bytes.size()));
    return end - (out + slice.at) == slice.length && !decoder.hasError();
}
} // namespace

QString textFromUtf8(std::string_view utf8) {
    const size_t parts =
        std::min(utf8.size() / kSliceBytes, size_t(std::max(1, QThread::idealThreadCount())));
    if (parts < 2 || workersInline())
        return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    // Slices end after a line feed, so none splits a character.
    std::vector<Slice> slices;
    size_t from = 0;
    for (size_t k = 1; k <= parts && from < utf8.size(); ++k) {
        size_t to = k == parts ? utf8.size() : utf8.find('\n', utf8.size() * k / parts);
        to = to == std::string_view::npos ? utf8.size() : std::max(to + 1, from);
        if (to > from)
            slices.push_back({utf8.substr(from, to - from)});
        from = to;
    }
    std::vector<QFuture<qsizetype>> counts;
    for (size_t k = 1; k < slices.size(); ++k)
        counts.push_back(QtConcurrent::run([bytes = slices[k].bytes] { return utf16Length(bytes); }));
    slices[0].length = utf16Length(slices[0].bytes);
    qsizetype total = slices[0].length;
    for (size_t k = 1; k < slices.size(); ++k) {
        slices[k].at = total;
        slices[k].length = counts[k - 1].result();
        total += slices[k].length;
    }
    QString text(total, Qt::Uninitialized);
    QChar* out = text.data();
    std::vector<QFuture<bool>> decoded;
    for (size_t k = 1; k < slices.size(); ++k)
        decoded.push_back(QtConcurrent::run([out, slice = slices[k]] { return decodeInto(out, slice); }));
    bool whole = decodeInto(out, slices[0]);
    for (auto& d : decoded)
        whole = d.result() && whole;
    // Malformed bytes: the plain conversion, which places its replacement characters itself.
    if (!whole)
        return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    return text;
}
