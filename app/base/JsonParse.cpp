#include "base/Json.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

// Builds the document from the parser's events. Keys of small objects are looked up as the library
// does; those of large ones are appended and checked for repeats once the object is closed.
class OrderedBuilder {
public:
    using Entries = std::vector<Json::object_t::value_type>;

    Json root;

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
    bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
    bool string(std::string& v) { return put(Json(std::move(v))); }
    bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }
    bool start_object(std::size_t) {
        open(Json::object());
        return true;
    }
    bool key(std::string& name) {
        Json::object_t& object = m_open.back().value->get_ref<Json::object_t&>();
        if (object.size() < kLookedUp) {
            const auto it = std::find_if(object.begin(), object.end(),
                                         [&](const auto& entry) { return entry.first == name; });
            if (it != object.end()) {
                m_slot = &it->second;
                return true;
            }
        } else {
            m_open.back().checkRepeats = true;
        }
        Entries& entries = object;
        entries.emplace_back(std::move(name), nullptr);
        m_slot = &entries.back().second;
        return true;
    }
    bool end_object() {
        if (m_open.back().checkRepeats)
            mergeRepeats(*m_open.back().value);
        m_open.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        open(Json::array());
        return true;
    }
    bool end_array() {
        m_open.pop_back();
        return true;
    }
    template <class Exception> bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;
    }

private:
    // Up to this size a key is looked up before it is added (what the library does for every key).
    static constexpr std::size_t kLookedUp = 16;

    struct Open {
        Json* value;
        bool checkRepeats = false;
    };

    // The value goes where the parser is: the root, the end of the open array, or the last key's slot.
    // Pointers into a container stay valid: nothing is added to it while one of its values is open.
    Json* place(Json&& value) {
        if (m_open.empty()) {
            root = std::move(value);
            return &root;
        }
        Json& parent = *m_open.back().value;
        if (parent.is_array()) {
            Json::array_t& items = parent.get_ref<Json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        *m_slot = std::move(value);
        return m_slot;
    }
    bool put(Json&& value) {
        place(std::move(value));
        return true;
    }
    void open(Json&& container) { m_open.push_back({place(std::move(container))}); }

    // A key written twice keeps its first place and takes its last value, as with the library.
    static void mergeRepeats(Json& object) {
        Entries& entries = object.get_ref<Json::object_t&>();
        std::vector<std::size_t> order(entries.size());
        std::iota(order.begin(), order.end(), std::size_t(0));
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return entries[a].first < entries[b].first; });
        const auto repeat = std::adjacent_find(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return entries[a].first == entries[b].first;
        });
        if (repeat == order.end())
            return;
        Json merged = Json::object();
        for (auto& [name, value] : entries)
            merged[name] = std::move(value);
        object = std::move(merged);
    }

    std::vector<Open> m_open;
    Json* m_slot = nullptr;
};

} // namespace

namespace json {

Json parseText(std::string_view utf8) {
    OrderedBuilder builder;
    Json::sax_parse(utf8.begin(), utf8.end(), &builder);
    return std::move(builder.root);
}

std::optional<Json> parse(const QByteArray& utf8) {
    const std::string_view text(utf8.constData(), size_t(utf8.size()));
    if (nestsDeeperThan(text, maxDepth))
        return std::nullopt;
    try {
        return parseText(text);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

} // namespace json
