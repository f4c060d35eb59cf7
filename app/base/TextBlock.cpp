#include "base/TextBlock.h"

#include <QStringDecoder>

#include <stdexcept>

void TextBlock::add(QString& to, std::string_view utf8) {
    if (utf8.empty()) {
        to = QString::fromUtf8(utf8.data(), 0);
        return;
    }
    if (m_count == kMaxTexts) {
        to = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        return;
    }
    m_items[m_count++] = Item{&to, utf8};
}

void TextBlock::addNumber(QString& to, long long value) {
    char* end = m_digits + sizeof m_digits;
    char* p = end;
    unsigned long long magnitude = value < 0 ? 0ULL - (unsigned long long)value : (unsigned long long)value;
    do {
        *--p = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0)
        *--p = '-';
    add(to, std::string_view(p, size_t(end - p)));
}

void TextBlock::build() {
    if (m_bytes && m_bytesRoom == 0) {
        *m_bytes = QByteArray();
        m_bytes = nullptr;
    }
    if (m_count == 0 && !m_bytes)
        return;
    // A UTF-8 text never decodes to more UTF-16 units than it has bytes; each text is followed by
    // the terminator every QString keeps. The bytes come last, with the terminator of a QByteArray.
    qsizetype room = 0;
    for (int i = 0; i < m_count; ++i)
        room += qsizetype(m_items[i].utf8.size()) + 1;
    if (m_bytes)
        room += qsizetype(m_bytesRoom + 2) / 2;
    auto [header, data] = QTypedArrayData<char16_t>::allocate(room);
    if (!header)
        throw std::bad_alloc();
    char16_t* out = data;
    for (int i = 0; i < m_count; ++i) {
        const std::string_view in = m_items[i].utf8;
        char16_t* const start = out;
        // ASCII widens byte by byte; from the first other byte on, Qt's decoder takes over. A
        // decoder of its own for each text drops a byte-order mark opening it, as
        // QString::fromUtf8 does, and keeps one further in.
        size_t ascii = 0;
        while (ascii < in.size() && static_cast<unsigned char>(in[ascii]) < 0x80)
            *out++ = char16_t(in[ascii++]);
        if (ascii < in.size()) {
            QStringDecoder decoder(QStringDecoder::Utf8, ascii ? QStringDecoder::Flag::Stateless |
                                                                     QStringDecoder::Flag::ConvertInitialBom
                                                               : QStringDecoder::Flag::Stateless);
            const std::string_view rest = in.substr(ascii);
            out = reinterpret_cast<char16_t*>(decoder.appendToBuffer(
                reinterpret_cast<QChar*>(out), QByteArrayView(rest.data(), qsizetype(rest.size()))));
        }
        const qsizetype length = out - start;
        *out++ = u'\0';
        if (i > 0)
            header->ref();
        *m_items[i].to = QString(QString::DataPointer(header, start, length));
    }
    if (m_bytes) {
        // The block is freed as the same header whichever kind of array lets it go last. The
        // byte array's idea of its room is less than the block's, never more: it is never grown
        // in place past the block.
        char* const bytes = reinterpret_cast<char*>(out);
        const size_t length = m_fill(m_fillContext, bytes);
        bytes[length] = '\0';
        if (m_count > 0)
            header->ref();
        auto* const asBytes = static_cast<QTypedArrayData<char>*>(static_cast<QArrayData*>(header));
        *m_bytes = QByteArray(QByteArray::DataPointer(asBytes, bytes, qsizetype(length)));
        m_bytes = nullptr;
    }
    m_count = 0;
}
