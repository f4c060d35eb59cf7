#include "models/NodeOptions.h"

#include <cstring>
#include <utility>

// Layout. An entry is its key's length (7 bits a byte, low bits first), the key's bytes and a
// value. A value is one kind byte, then: nothing for null and the booleans; 8 bytes for a number;
// a length and the bytes for a text or binary; a 4-byte length of the body for a map (entries) or
// a list (values).

namespace nodeoptions_detail {

size_t readLength(const char*& p) {
    size_t length = 0;
    int shift = 0;
    while (true) {
        const auto byte = std::uint8_t(*p++);
        length |= size_t(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return length;
        shift += 7;
    }
}

namespace {
std::uint32_t readBodyLength(const char* p) {
    std::uint32_t length = 0;
    std::memcpy(&length, p, sizeof length);
    return length;
}
} // namespace

const char* skipValue(const char* p) {
    switch (NodeOptions::Kind(std::uint8_t(*p++))) {
    case NodeOptions::Kind::null:
    case NodeOptions::Kind::boolFalse:
    case NodeOptions::Kind::boolTrue:
        return p;
    case NodeOptions::Kind::integer:
    case NodeOptions::Kind::unsignedInteger:
    case NodeOptions::Kind::real:
        return p + 8;
    case NodeOptions::Kind::text:
    case NodeOptions::Kind::binary: {
        const size_t length = readLength(p);
        return p + length;
    }
    case NodeOptions::Kind::object:
    case NodeOptions::Kind::array:
        return p + 4 + readBodyLength(p);
    }
    return p;
}

} // namespace nodeoptions_detail

using namespace nodeoptions_detail;

namespace {

using Kind = NodeOptions::Kind;

void putLength(std::string& out, size_t length) {
    do {
        const auto low = std::uint8_t(length & 0x7F);
        length >>= 7;
        out.push_back(char(length ? (low | 0x80) : low));
    } while (length);
}

template <typename T> void putFixed(std::string& out, T value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof value);
}

template <typename T> T readFixed(const char* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

void putText(std::string& out, Kind kind, std::string_view text) {
    out.push_back(char(kind));
    putLength(out, text.size());
    out.append(text);
}

void putJson(std::string& out, const Json& v);

// A map's or list's body, behind its kind and a 4-byte length filled in afterwards.
template <typename F> void putStructured(std::string& out, Kind kind, F&& body) {
    out.push_back(char(kind));
    const size_t lengthAt = out.size();
    out.append(4, '\0');
    body();
    const auto length = std::uint32_t(out.size() - lengthAt - 4);
    std::memcpy(out.data() + lengthAt, &length, sizeof length);
}

void putEntries(std::string& out, const Json& map) {
    for (const auto& [key, value] : map.get_ref<const Json::object_t&>()) {
        putLength(out, key.size());
        out.append(key);
        putJson(out, value);
    }
}

void putJson(std::string& out, const Json& v) {
    switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        out.push_back(char(Kind::null));
        break;
    case Json::value_t::boolean:
        out.push_back(char(v.get<bool>() ? Kind::boolTrue : Kind::boolFalse));
        break;
    case Json::value_t::number_integer:
        out.push_back(char(Kind::integer));
        putFixed(out, v.get<Json::number_integer_t>());
        break;
    case Json::value_t::number_unsigned:
        out.push_back(char(Kind::unsignedInteger));
        putFixed(out, v.get<Json::number_unsigned_t>());
        break;
    case Json::value_t::number_float:
        out.push_back(char(Kind::real));
        putFixed(out, v.get<Json::number_float_t>());
        break;
    case Json::value_t::string:
        putText(out, Kind::text, v.get_ref<const std::string&>());
        break;
    case Json::value_t::binary: {
        const auto& bytes = v.get_binary();
        putText(out, Kind::binary,
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        break;
    }
    case Json::value_t::object:
        putStructured(out, Kind::object, [&] { putEntries(out, v); });
        break;
    case Json::value_t::array:
        putStructured(out, Kind::array, [&] {
            for (const Json& item : v)
                putJson(out, item);
        });
        break;
    }
}

std::string_view entryKey(const char*& p) {
    const size_t length = readLength(p);
    const std::string_view key(p, length);
    p += length;
    return key;
}

NodeOptions::Value findIn(const char* p, const char* end, std::string_view key);

Json entriesToJson(const char* p, const char* end);

} // namespace

namespace {
NodeOptions::Value findIn(const char* p, const char* end, std::string_view key) {
    while (p < end) {
        const std::string_view k = entryKey(p);
        if (k == key)
            return NodeOptions::Value(p);
        p = skipValue(p);
    }
    return {};
}

Json valueToJson(const char* p);

Json entriesToJson(const char* p, const char* end) {
    Json obj = Json::object();
    auto& map = obj.get_ref<Json::object_t&>();
    while (p < end) {
        const std::string_view key = entryKey(p);
        map.emplace_back(std::string(key), valueToJson(p)); // keys are unique already
        p = skipValue(p);
    }
    return obj;
}

Json valueToJson(const char* p) {
    const char* body = p + 1;
    switch (Kind(std::uint8_t(*p))) {
    case Kind::null:
        return nullptr;
    case Kind::boolFalse:
        return false;
    case Kind::boolTrue:
        return true;
    case Kind::integer:
        return readFixed<Json::number_integer_t>(body);
    case Kind::unsignedInteger:
        return readFixed<Json::number_unsigned_t>(body);
    case Kind::real:
        return readFixed<Json::number_float_t>(body);
    case Kind::text: {
        const size_t length = readLength(body);
        return std::string(body, length);
    }
    case Kind::binary: {
        const size_t length = readLength(body);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(body);
        return Json::binary(std::vector<std::uint8_t>(bytes, bytes + length));
    }
    case Kind::object: {
        const std::uint32_t length = readFixed<std::uint32_t>(body);
        return entriesToJson(body + 4, body + 4 + length);
    }
    case Kind::array: {
        const std::uint32_t length = readFixed<std::uint32_t>(body);
        Json list = Json::array();
        for (const char* q = body + 4; q < body + 4 + length; q = skipValue(q))
            list.push_back(valueToJson(q));
        return list;
    }
    }
    return nullptr;
}
} // namespace

std::string_view NodeOptions::Value::text() const {
    if (kind() != Kind::text)
        return {};
    const char* p = m_at + 1;
    const size_t length = readLength(p);
    return std::string_view(p, length);
}

long long NodeOptions::Value::integer() const {
    switch (kind()) {
    case Kind::integer:
        return readFixed<std::int64_t>(m_at + 1);
    case Kind::unsignedInteger:
        return (long long)readFixed<std::uint64_t>(m_at + 1);
    case Kind::real:
        return (long long)readFixed<double>(m_at + 1);
    default:
        return 0;
    }
}

double NodeOptions::Value::number() const {
    switch (kind()) {
    case Kind::integer:
        return double(readFixed<std::int64_t>(m_at + 1));
    case Kind::unsignedInteger:
        return double(readFixed<std::uint64_t>(m_at + 1));
    case Kind::real:
        return readFixed<double>(m_at + 1);
    default:
        return 0;
    }
}

size_t NodeOptions::Value::size() const {
    if (!is_structured())
        return 0;
    const char* p = m_at + 5;
    const char* end = p + readFixed<std::uint32_t>(m_at + 1);
    size_t n = 0;
    while (p < end) {
        if (is_object())
            entryKey(p);
        p = skipValue(p);
        ++n;
    }
    return n;
}

NodeOptions::Value NodeOptions::Value::find(std::string_view key) const {
    if (!is_object())
        return {};
    const char* p = m_at + 5;
    return findIn(p, p + readFixed<std::uint32_t>(m_at + 1), key);
}

Json NodeOptions::Value::toJson() const {
    return m_at ? valueToJson(m_at) : Json();
}

void to_json(Json& j, const NodeOptions::Value& v) {
    j = v.toJson();
}

NodeOptions NodeOptions::fromJson(const Json& map) {
    NodeOptions options;
    if (!map.is_object() || map.empty())
        return options;
    std::string out;
    putEntries(out, map);
    options.m_data = QByteArray(out.data(), qsizetype(out.size()));
    return options;
}

Json NodeOptions::toJson() const {
    return entriesToJson(m_data.constData(), m_data.constData() + m_data.size());
}

size_t NodeOptions::size() const {
    size_t n = 0;
    forEach([&n](std::string_view, Value) { ++n; });
    return n;
}

NodeOptions::Value NodeOptions::find(std::string_view key) const {
    return findIn(m_data.constData(), m_data.constData() + m_data.size(), key);
}

// A parser holds two or three builders at once (a link's query, the node's options).
struct NodeOptionsBuilder::Spare {
    static constexpr int kCount = 3;
    std::string scratches[kCount];
    std::vector<Slot> slotLists[kCount];
};

NodeOptionsBuilder::Spare& NodeOptionsBuilder::spare() {
    thread_local Spare kept;
    return kept;
}

namespace {
// Working memory past this is a rare huge node's: it goes back to the allocator.
constexpr size_t kKeptScratch = 16 * 1024;

// Takes the roomiest kept buffer, or gives one back in place of a smaller one.
template <typename Buffer> void takeKept(Buffer& mine, Buffer* kept, int count) {
    Buffer* best = kept;
    for (int i = 1; i < count; ++i)
        if (kept[i].capacity() > best->capacity())
            best = &kept[i];
    mine.swap(*best);
    mine.clear();
}
template <typename Buffer> void giveBack(Buffer& mine, Buffer* kept, int count, size_t largest) {
    if (mine.capacity() > largest)
        return;
    Buffer* least = kept;
    for (int i = 1; i < count; ++i)
        if (kept[i].capacity() < least->capacity())
            least = &kept[i];
    if (mine.capacity() > least->capacity())
        mine.swap(*least);
}
} // namespace

NodeOptionsBuilder::NodeOptionsBuilder() {
    Spare& kept = spare();
    takeKept(m_scratch, kept.scratches, Spare::kCount);
    takeKept(m_slots, kept.slotLists, Spare::kCount);
    m_scratch.reserve(512);
    m_slots.reserve(24);
}

NodeOptionsBuilder::NodeOptionsBuilder(NodeOptionsBuilder&& other) noexcept
    : m_scratch(std::move(other.m_scratch)), m_slots(std::move(other.m_slots)) {
    std::memcpy(m_index, other.m_index, sizeof m_index);
    other.m_scratch.clear();
    other.m_slots.clear();
    std::memset(other.m_index, 0, sizeof other.m_index);
}

NodeOptionsBuilder& NodeOptionsBuilder::operator=(NodeOptionsBuilder&& other) noexcept {
    if (this != &other) {
        m_scratch.swap(other.m_scratch);
        m_slots.swap(other.m_slots);
        std::swap(m_index, other.m_index);
        other.m_scratch.clear();
        other.m_slots.clear();
        std::memset(other.m_index, 0, sizeof other.m_index);
    }
    return *this;
}

NodeOptionsBuilder::~NodeOptionsBuilder() {
    Spare& kept = spare();
    giveBack(m_scratch, kept.scratches, Spare::kCount, kKeptScratch);
    giveBack(m_slots, kept.slotLists, Spare::kCount, kKeptScratch / sizeof(Slot));
}

namespace {
// A few of the key's bytes: keys of one node differ in length or in their ends.
size_t keyHash(std::string_view key) {
    if (key.empty())
        return 0;
    const auto byte = [&key](size_t i) { return size_t(std::uint8_t(key[i])); };
    return key.size() * 13 + byte(0) * 7 + byte(key.size() / 2) * 3 + byte(key.size() - 1);
}
} // namespace

const NodeOptionsBuilder::Slot* NodeOptionsBuilder::slotOf(std::string_view key) const {
    const auto matches = [this, &key](const Slot& s) {
        return s.keyLength == key.size() &&
               std::memcmp(m_scratch.data() + s.keyAt, key.data(), key.size()) == 0;
    };
    for (size_t h = keyHash(key);; ++h) {
        const std::uint8_t entry = m_index[h % kIndexSize];
        if (entry == 0)
            break;
        if (matches(m_slots[entry - 1u]))
            return &m_slots[entry - 1u];
    }
    for (size_t i = kIndexed; i < m_slots.size(); ++i)
        if (matches(m_slots[i]))
            return &m_slots[i];
    return nullptr;
}

NodeOptionsBuilder::Slot& NodeOptionsBuilder::slotFor(std::string_view key) {
    if (const Slot* found = slotOf(key))
        return const_cast<Slot&>(*found);
    // `key` may point into the scratch (an alias of a key read back): keep its offset over growth.
    const bool inside = key.data() >= m_scratch.data() && key.data() < m_scratch.data() + m_scratch.size();
    const size_t offset = inside ? size_t(key.data() - m_scratch.data()) : 0;
    m_scratch.reserve(m_scratch.size() + key.size());
    if (inside)
        key = std::string_view(m_scratch.data() + offset, key.size());
    if (m_slots.size() < kIndexed) {
        size_t h = keyHash(key);
        while (m_index[h % kIndexSize] != 0)
            ++h;
        m_index[h % kIndexSize] = std::uint8_t(m_slots.size() + 1);
    }
    const auto at = std::uint32_t(m_scratch.size());
    m_scratch.append(key);
    m_slots.push_back(Slot{at, std::uint32_t(key.size()), 0, 0});
    return m_slots.back();
}

void NodeOptionsBuilder::setEncoded(std::string_view key, std::string_view encoded) {
    setEncoded(key, {}, encoded);
}

void NodeOptionsBuilder::setEncoded(std::string_view key, std::string_view head, std::string_view body) {
    // The body may be one read back from this builder: keep its offset over growth.
    const bool inside = body.data() >= m_scratch.data() && body.data() < m_scratch.data() + m_scratch.size();
    const size_t offset = inside ? size_t(body.data() - m_scratch.data()) : 0;
    Slot& slot = slotFor(key);
    m_scratch.reserve(m_scratch.size() + head.size() + body.size());
    if (inside)
        body = std::string_view(m_scratch.data() + offset, body.size());
    slot.valueAt = std::uint32_t(m_scratch.size());
    slot.valueLength = std::uint32_t(head.size() + body.size());
    m_scratch.append(head);
    m_scratch.append(body);
}

namespace {
// A value's encoding, built in a small buffer of the thread's own.
template <typename F> std::string_view encoded(F&& put) {
    thread_local std::string buffer;
    buffer.clear();
    put(buffer);
    return buffer;
}
} // namespace

void NodeOptionsBuilder::setText(std::string_view key, std::string_view text) {
    // The kind and length, then the text copied once, straight into the scratch.
    char head[1 + 10];
    size_t n = 0;
    head[n++] = char(Kind::text);
    size_t length = text.size();
    do {
        const auto low = std::uint8_t(length & 0x7F);
        length >>= 7;
        head[n++] = char(length ? (low | 0x80) : low);
    } while (length);
    setEncoded(key, std::string_view(head, n), text);
}

void NodeOptionsBuilder::setBool(std::string_view key, bool value) {
    const char kind = char(value ? Kind::boolTrue : Kind::boolFalse);
    setEncoded(key, std::string_view(&kind, 1));
}

void NodeOptionsBuilder::setInt(std::string_view key, long long value) {
    setEncoded(key, encoded([&](std::string& out) {
                   out.push_back(char(Kind::integer));
                   putFixed(out, std::int64_t(value));
               }));
}

void NodeOptionsBuilder::setUnsigned(std::string_view key, unsigned long long value) {
    setEncoded(key, encoded([&](std::string& out) {
                   out.push_back(char(Kind::unsignedInteger));
                   putFixed(out, std::uint64_t(value));
               }));
}

void NodeOptionsBuilder::setJson(std::string_view key, const Json& value) {
    setEncoded(key, encoded([&](std::string& out) { putJson(out, value); }));
}

void NodeOptionsBuilder::setValue(std::string_view key, NodeOptions::Value value) {
    if (!value.exists()) {
        setEncoded(key, std::string_view("\0", 1)); // null
        return;
    }
    setEncoded(key, std::string_view(value.m_at, size_t(skipValue(value.m_at) - value.m_at)));
}

NodeOptions::Value NodeOptionsBuilder::find(std::string_view key) const {
    const Slot* s = slotOf(key);
    return s ? NodeOptions::Value(m_scratch.data() + s->valueAt) : NodeOptions::Value();
}

void NodeOptionsBuilder::alias(std::string_view to, std::string_view from) {
    const NodeOptions::Value v = find(from);
    if (v.exists() && !v.is_null())
        setValue(to, v);
}

size_t NodeOptionsBuilder::encodedRoom() const {
    size_t total = 0;
    for (const Slot& s : m_slots)
        total += 5 + s.keyLength + s.valueLength;
    return total;
}

size_t NodeOptionsBuilder::encodeInto(char* const start) const {
    char* out = start;
    for (const Slot& s : m_slots) {
        size_t length = s.keyLength;
        do {
            const auto low = std::uint8_t(length & 0x7F);
            length >>= 7;
            *out++ = char(length ? (low | 0x80) : low);
        } while (length);
        std::memcpy(out, m_scratch.data() + s.keyAt, s.keyLength);
        out += s.keyLength;
        std::memcpy(out, m_scratch.data() + s.valueAt, s.valueLength);
        out += s.valueLength;
    }
    return size_t(out - start);
}

NodeOptions NodeOptionsBuilder::adopt(QByteArray bytes) {
    NodeOptions options;
    options.m_data = std::move(bytes);
    return options;
}

NodeOptions NodeOptionsBuilder::finish() const {
    NodeOptions options;
    if (m_slots.empty())
        return options;
    options.m_data = QByteArray(qsizetype(encodedRoom()), Qt::Uninitialized);
    options.m_data.truncate(qsizetype(encodeInto(options.m_data.data())));
    return options;
}
