#pragma once

#include "base/Json.h"

#include <QByteArray>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A node's further options, kept in one buffer: keys and scalar values in the order they were
// set, nested maps and lists encoded in place. A subscription of 10,000 nodes holds one small
// block per node instead of a tree of texts, so reading and freeing a large list stay cheap.
// Copies share the buffer.
class NodeOptions {
public:
    enum class Kind : std::uint8_t {
        null,
        boolFalse,
        boolTrue,
        integer,
        unsignedInteger,
        real,
        text,
        binary,
        object,
        array
    };

    // One value inside a store (or a builder), valid while that store lives unchanged. A default
    // one stands for "absent".
    class Value {
    public:
        Value() = default;
        // A view of the encoded value whose kind byte is at `at`.
        explicit Value(const char* at) : m_at(at) {}
        bool exists() const { return m_at != nullptr; }
        Kind kind() const { return m_at ? Kind(std::uint8_t(*m_at)) : Kind::null; }
        bool is_null() const { return kind() == Kind::null; }
        bool is_boolean() const { return kind() == Kind::boolFalse || kind() == Kind::boolTrue; }
        bool is_string() const { return kind() == Kind::text; }
        bool is_number_integer() const { return kind() == Kind::integer || kind() == Kind::unsignedInteger; }
        bool is_number() const { return is_number_integer() || kind() == Kind::real; }
        bool is_object() const { return kind() == Kind::object; }
        bool is_array() const { return kind() == Kind::array; }
        bool is_structured() const { return is_object() || is_array(); }
        // True only for the boolean true.
        bool isTrue() const { return kind() == Kind::boolTrue; }
        // The text of a text value; empty for any other.
        std::string_view text() const;
        // The number of a number value (reals truncated for `integer`); 0 for any other.
        long long integer() const;
        double number() const;
        // Entries of a map or items of a list; 0 for a scalar.
        size_t size() const;
        bool empty() const { return size() == 0; }
        // An entry of a map; absent for a missing key or when this is no map.
        Value find(std::string_view key) const;
        Json toJson() const;
        // As Json::dump() would write it.
        std::string dump() const { return toJson().dump(); }

    private:
        friend class NodeOptionsBuilder;
        const char* m_at = nullptr; // at the kind byte
    };

    NodeOptions() = default;
    // A map's entries, in its order; anything but a map gives an empty store.
    static NodeOptions fromJson(const Json& map);
    Json toJson() const;

    bool empty() const { return m_data.isEmpty(); }
    size_t size() const;
    Value find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key).exists(); }
    // Calls `f(std::string_view key, Value value)` for each entry in order.
    template <typename F> void forEach(F&& f) const;

    friend bool operator==(const NodeOptions& a, const NodeOptions& b) { return a.m_data == b.m_data; }

private:
    friend class NodeOptionsBuilder;
    QByteArray m_data; // the entries of the top-level map, without a header
};

// How a parser writes a node's options: set, find, contains and alias, then `finish()`. Setting a
// key again replaces its value in place, as a map does.
class NodeOptionsBuilder {
public:
    NodeOptionsBuilder();
    // A builder lives for one node; its working memory is kept for the next builder on the same
    // thread, so parsing a long list does not allocate and free it per node.
    ~NodeOptionsBuilder();
    // A builder moved from is empty, its index included.
    NodeOptionsBuilder(NodeOptionsBuilder&& other) noexcept;
    NodeOptionsBuilder& operator=(NodeOptionsBuilder&& other) noexcept;
    NodeOptionsBuilder(const NodeOptionsBuilder&) = default;
    NodeOptionsBuilder& operator=(const NodeOptionsBuilder&) = default;

    void setText(std::string_view key, std::string_view text);
    void setBool(std::string_view key, bool value);
    void setInt(std::string_view key, long long value);
    void setUnsigned(std::string_view key, unsigned long long value);
    void setJson(std::string_view key, const Json& value);
    void setValue(std::string_view key, NodeOptions::Value value);

    NodeOptions::Value find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key).exists(); }
    // `to` takes the value of `from` when that is present and not null.
    void alias(std::string_view to, std::string_view from);
    size_t size() const { return m_slots.size(); }

    NodeOptions finish() const;
    // The same in two steps, for a caller that keeps the bytes in a block of its own: room for
    // the encoding, then the encoding written to `out` (its size returned) and read back from
    // `bytes`, which must hold those bytes unchanged for as long as the options live.
    size_t encodedRoom() const;
    size_t encodeInto(char* out) const;
    static NodeOptions adopt(QByteArray bytes);

private:
    struct Slot {
        std::uint32_t keyAt, keyLength, valueAt, valueLength;
    };
    struct Spare;
    static Spare& spare();
    Slot& slotFor(std::string_view key);
    // The slot holding `key`, or none.
    const Slot* slotOf(std::string_view key) const;
    void setEncoded(std::string_view key, std::string_view encoded);
    void setEncoded(std::string_view key, std::string_view head, std::string_view body);

    std::string m_scratch; // keys and values as set; a replaced value stays until `finish()`
    std::vector<Slot> m_slots;
    // The first kIndexed slots by a hash of their keys (slot + 1, 0 for none): a link sets and
    // looks up a dozen keys or more, and comparing each with every key before it added up. Slots
    // past those are searched in order.
    static constexpr size_t kIndexSize = 64, kIndexed = 40;
    std::uint8_t m_index[kIndexSize] = {};
};

// A value read from the store as the document it stands for.
void to_json(Json& j, const NodeOptions::Value& v);

namespace nodeoptions_detail {
size_t readLength(const char*& p);
const char* skipValue(const char* p);
} // namespace nodeoptions_detail

template <typename F> void NodeOptions::forEach(F&& f) const {
    const char* p = m_data.constData();
    const char* end = p + m_data.size();
    while (p < end) {
        const size_t length = nodeoptions_detail::readLength(p);
        const std::string_view key(p, length);
        p += length;
        f(key, Value(p));
        p = nodeoptions_detail::skipValue(p);
    }
}
