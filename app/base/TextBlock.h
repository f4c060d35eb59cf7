#pragma once

#include <QString>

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
};
