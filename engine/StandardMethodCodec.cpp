/*
 * Turns QVariant values into a tagged byte stream and back. Writer and Reader mirror each other: a
 * value is one tag byte, then a length where the type varies in size, padding where the payload is
 * aligned, and the payload itself, with lists and maps recursing. A method call is two values in a
 * row; an envelope is a flag byte followed by values. Each public call that needs a Writer or
 * Reader makes its own, so calls share no state. Malformed input and unsupported types surface as
 * CodecError.
 */
#include "StandardMethodCodec.h"

#include <QList>

#include <cstring>
#include <limits>

namespace {

// These numbers go on the wire as they stand, so changing one breaks the exchange with the peer.
// Writer never emits tLargeInt, but Reader accepts it.
enum Tag : quint8 {
    tNull = 0,
    tTrue = 1,
    tFalse = 2,
    tInt32 = 3,
    tInt64 = 4,
    tLargeInt = 5,
    tFloat64 = 6,
    tString = 7,
    tUint8List = 8,
    tInt32List = 9,
    tInt64List = 10,
    tFloat64List = 11,
    tList = 12,
    tMap = 13,
    tFloat32List = 14,
};

class Writer {
public:
    QByteArray out;

    void byte(quint8 b) { out.append(char(b)); }
    template <typename T> void raw(T v) {
        char buf[sizeof(T)];
        std::memcpy(buf, &v, sizeof(T)); // host is little-endian, as the codec's wire format
        out.append(buf, sizeof(T));
    }
    // Lengths take one, three or five bytes: 253 is the single byte 253, 254 becomes the marker
    // 254 plus a quint16, and 65536 becomes 255 plus a quint32. The short form stops at 253
    // because the two higher values are the markers.
    void size(qsizetype n) {
        if (n < 254) {
            byte(quint8(n));
        } else if (n <= 0xffff) {
            byte(254);
            raw<quint16>(quint16(n));
        } else {
            byte(255);
            raw<quint32>(quint32(n));
        }
    }
    // Pads with zeros to a multiple of alignment, counted from the start of the whole message. A
    // double encoded alone has its tag at offset 0, so seven zeros follow and the number starts at
    // 8; behind an envelope's flag byte it needs only six.
    void align(int alignment) {
        const auto mod = out.size() % alignment;
        if (mod != 0)
            out.append(QByteArray(alignment - mod, '\0'));
    }
    // The padding comes after the length, directly before the elements, and Reader expects that
    // order. At the start of a message three qint32 give a tag, the length 3, two zeros and 12
    // bytes, 16 in all.
    template <typename T> void typedList(quint8 tag, const QList<T>& list) {
        byte(tag);
        size(list.size());
        align(sizeof(T));
        out.append(reinterpret_cast<const char*>(list.constData()), list.size() * qsizetype(sizeof(T)));
    }

    void value(const QVariant& v) {
        if (!v.isValid()) {
            byte(tNull);
            return;
        }
        switch (v.metaType().id()) {
        case QMetaType::Nullptr:
            byte(tNull);
            return;
        case QMetaType::Bool:
            byte(v.toBool() ? tTrue : tFalse);
            return;
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::ULong:
        case QMetaType::ULongLong: {
            // The value picks the width, not the C++ type: a qlonglong holding 5 is written as
            // int32 and reads back as int, while 2147483648 takes int64.
            const qlonglong n = v.toLongLong();
            if (n >= std::numeric_limits<qint32>::min() && n <= std::numeric_limits<qint32>::max()) {
                byte(tInt32);
                raw<qint32>(qint32(n));
            } else {
                byte(tInt64);
                raw<qint64>(n);
            }
            return;
        }
        case QMetaType::Double:
        case QMetaType::Float:
            // A float is widened here and reads back as a double; only lists of float keep their
            // width.
            byte(tFloat64);
            align(8);
            raw<double>(v.toDouble());
            return;
        case QMetaType::QString: {
            const QByteArray utf8 = v.toString().toUtf8();
            byte(tString);
            size(utf8.size());
            out.append(utf8);
            return;
        }
        case QMetaType::QByteArray: {
            const QByteArray bytes = v.toByteArray();
            byte(tUint8List);
            size(bytes.size());
            out.append(bytes);
            return;
        }
        case QMetaType::QVariantList:
        case QMetaType::QStringList: {
            const QVariantList list = v.toList();
            byte(tList);
            size(list.size());
            for (const auto& item : list)
                value(item);
            return;
        }
        case QMetaType::QVariantMap:
        case QMetaType::QVariantHash: {
            // QVariantMap iterates in key order, so the bytes don't depend on the order inside a
            // hash.
            const QVariantMap map = v.toMap();
            byte(tMap);
            size(map.size());
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                value(it.key());
                value(it.value());
            }
            return;
        }
        default:
            break;
        }
        // The type ids of these lists are assigned at run time, so they can't be case labels in
        // the switch above.
        if (v.metaType() == QMetaType::fromType<QList<qint32>>())
            return typedList<qint32>(tInt32List, v.value<QList<qint32>>());
        if (v.metaType() == QMetaType::fromType<QList<qint64>>())
            return typedList<qint64>(tInt64List, v.value<QList<qint64>>());
        if (v.metaType() == QMetaType::fromType<QList<float>>())
            return typedList<float>(tFloat32List, v.value<QList<float>>());
        if (v.metaType() == QMetaType::fromType<QList<double>>())
            return typedList<double>(tFloat64List, v.value<QList<double>>());
        throw CodecError(std::string("unsupported value type: ") + v.metaType().name());
    }
};

class Reader {
public:
    // Only a reference is kept, so the byte array must outlive the Reader.
    explicit Reader(const QByteArray& in) : in(in) {}
    const QByteArray& in;
    qsizetype pos = 0;

    bool atEnd() const { return pos >= in.size(); }
    // Runs before bytes are taken, so truncated input raises before pos moves past the end. A read
    // that finishes exactly at the end passes.
    void need(qsizetype n) const {
        if (n < 0 || pos + n > in.size())
            throw CodecError("message corrupted: unexpected end");
    }
    quint8 byte() {
        need(1);
        return quint8(in[pos++]);
    }
    template <typename T> T raw() {
        need(sizeof(T));
        T v;
        std::memcpy(&v, in.constData() + pos, sizeof(T));
        pos += sizeof(T);
        return v;
    }
    qsizetype size() {
        const quint8 b = byte();
        if (b < 254)
            return b;
        if (b == 254)
            return raw<quint16>();
        return raw<quint32>();
    }
    // Skips the padding without checking that it is zero. Because pos counts from the start of the
    // message, as Writer's offsets do, a Reader must be given the message from its first byte.
    void align(int alignment) {
        const auto mod = pos % alignment;
        if (mod != 0) {
            need(alignment - mod);
            pos += alignment - mod;
        }
    }
    template <typename T> QList<T> typedList() {
        const qsizetype n = size();
        align(sizeof(T));
        // Checked before the list is allocated, so a huge length in a short message raises instead
        // of reserving memory.
        need(n * qsizetype(sizeof(T)));
        QList<T> list(n);
        // An empty list has no storage to copy into; memcpy wants a real pointer even for 0 bytes.
        if (n > 0)
            std::memcpy(list.data(), in.constData() + pos, n * sizeof(T));
        pos += n * qsizetype(sizeof(T));
        return list;
    }

    // Reads one value and leaves pos just behind it, which lets callers read several in a row. The
    // depth limit bounds the recursion, as a nested list costs the sender only two bytes per
    // level.
    QVariant value(int depth = 0) {
        if (depth > 512)
            throw CodecError("message corrupted: nested too deeply");
        const quint8 tag = byte();
        switch (tag) {
        case tNull:
            return {};
        case tTrue:
            return true;
        case tFalse:
            return false;
        case tInt32:
            return int(raw<qint32>());
        case tInt64:
            return qlonglong(raw<qint64>());
        case tFloat64:
            align(8);
            return raw<double>();
        // Both hold UTF-8 text behind a length, so a tLargeInt reaches the caller as a QString and
        // not as a number.
        case tLargeInt:
        case tString: {
            const qsizetype n = size();
            need(n);
            const QString s = QString::fromUtf8(in.constData() + pos, n);
            pos += n;
            return s;
        }
        case tUint8List: {
            const qsizetype n = size();
            need(n);
            QByteArray bytes(in.constData() + pos, n);
            pos += n;
            return bytes;
        }
        case tInt32List:
            return QVariant::fromValue(typedList<qint32>());
        case tInt64List:
            return QVariant::fromValue(typedList<qint64>());
        case tFloat32List:
            return QVariant::fromValue(typedList<float>());
        case tFloat64List:
            return QVariant::fromValue(typedList<double>());
        case tList: {
            const qsizetype n = size();
            need(n); // every element takes at least one byte
            QVariantList list;
            list.reserve(n);
            for (qsizetype i = 0; i < n; ++i)
                list.append(value(depth + 1));
            return list;
        }
        case tMap: {
            const qsizetype n = size();
            // A key and a value take at least one byte each.
            need(n * 2);
            QVariantMap map;
            for (qsizetype i = 0; i < n; ++i) {
                // The key needs its own statement: as two arguments of insert, key and value could
                // be read in either order. Keys of other types become text, so 5 and "5" are the
                // same key, and the later entry replaces the earlier.
                const QVariant key = value(depth + 1);
                map.insert(key.toString(), value(depth + 1));
            }
            return map;
        }
        default:
            throw CodecError("message corrupted: unknown type " + std::to_string(tag));
        }
    }
};

} // namespace

QByteArray StandardMethodCodec::encodeValue(const QVariant& value) {
    Writer w;
    w.value(value);
    return w.out;
}

QVariant StandardMethodCodec::decodeValue(const QByteArray& bytes) {
    // No bytes at all count as null, the same result as a lone tNull.
    if (bytes.isEmpty())
        return {};
    Reader r(bytes);
    QVariant v = r.value();
    if (!r.atEnd())
        throw CodecError("message corrupted: trailing bytes");
    return v;
}

QByteArray StandardMethodCodec::encodeMethodCall(const MethodCall& call) {
    Writer w;
    w.value(call.method);
    w.value(call.arguments);
    return w.out;
}

MethodCall StandardMethodCodec::decodeMethodCall(const QByteArray& bytes) {
    Reader r(bytes);
    const QVariant method = r.value();
    const QVariant args = r.value();
    // The bytes must hold exactly two values, the first a string. Empty input has already raised
    // in the first read.
    if (method.metaType().id() != QMetaType::QString || !r.atEnd())
        throw CodecError("invalid method call");
    return {method.toString(), args};
}

QByteArray StandardMethodCodec::encodeSuccessEnvelope(const QVariant& result) {
    Writer w;
    // Even a null result takes two bytes, flag and tNull, so success can't be mistaken for the
    // empty reply of notImplemented.
    w.byte(0);
    w.value(result);
    return w.out;
}

QByteArray StandardMethodCodec::encodeErrorEnvelope(const QString& code, const QString& message,
                                                    const QVariant& details) {
    Writer w;
    w.byte(1);
    w.value(code);
    // A QVariant holding a null QString is still valid and would be written as an empty string, so
    // the null is made explicit. The code stays a string in every case, because decodeEnvelope
    // rejects anything else.
    w.value(message.isNull() ? QVariant() : QVariant(message));
    w.value(details);
    return w.out;
}

QByteArray StandardMethodCodec::encodeResponse(const MethodResponse& response) {
    switch (response.kind) {
    case MethodResponse::Kind::success:
        return encodeSuccessEnvelope(response.result);
    case MethodResponse::Kind::error:
        return encodeErrorEnvelope(response.errorCode, response.errorMessage, response.errorDetails);
    case MethodResponse::Kind::notImplemented:
        break;
    }
    return {};
}

MethodResponse StandardMethodCodec::decodeEnvelope(const QByteArray& bytes) {
    // Tested before the flag is read, as reading from an empty message would raise.
    if (bytes.isEmpty())
        return MethodResponse::notImplemented();
    Reader r(bytes);
    const quint8 flag = r.byte();
    if (flag == 0) {
        QVariant v = r.value();
        if (!r.atEnd())
            throw CodecError("invalid envelope");
        return MethodResponse::success(std::move(v));
    }
    if (flag != 1)
        throw CodecError("invalid envelope");
    const QVariant code = r.value();
    const QVariant message = r.value();
    const QVariant details = r.value();
    // The extra value is read only to move past it, and its content is dropped. Anything after it
    // fails the check below.
    if (!r.atEnd())
        r.value(); // an optional stack trace follows in newer engines
    if (code.metaType().id() != QMetaType::QString || !r.atEnd())
        throw CodecError("invalid envelope");
    return MethodResponse::error(code.toString(), message.toString(), details);
}
