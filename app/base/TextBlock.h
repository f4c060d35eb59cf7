#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <string_view>

// The short texts of one record (a node's name, server, credential...) decoded from UTF-8 into one
// block that each of them shares. A list of 10,000 records then holds, and frees, one block per
// record instead of one per text. Each text reads and compares as its own QString would; changing
// one copies it out first, as changing any shared QString does.
class TextBlock {
public:
    // `to` gets the text `utf8` at build(); the bytes must stay valid until then. An empty view
    // gives what QString::fromUtf8 gives for it, and takes no room in the block.
    void add(QString& to, std::string_view utf8);
    // `to` gets the decimal text of `value`, as QString::number writes it (one number a block).
    void addNumber(QString& to, long long value);
    // `to` gets, in the same block, the bytes `fill(char* out)` writes there at build(): at most
    // `room`, and it returns how many. A record's further data then costs no block of its own.
    // `to` is read only: it must never be changed in place. One such call a block.
    template <typename F> void addBytes(QByteArray& to, size_t room, const F& fill) {
        m_bytes = &to;
        m_bytesRoom = room;
        m_fillContext = &fill;
        m_fill = [](const void* context, char* out) -> size_t {
            return (*static_cast<const F*>(context))(out);
        };
    }
    // Decodes every text added into one shared block and assigns them.
    void build();

private:
    static constexpr int kMaxTexts = 8;
    struct Item {
        QString* to;
        std::string_view utf8;
    };
    Item m_items[kMaxTexts];
    int m_count = 0;
    char m_digits[24];
    QByteArray* m_bytes = nullptr;
    size_t m_bytesRoom = 0;
    const void* m_fillContext = nullptr;
    size_t (*m_fill)(const void*, char*) = nullptr;
};
