/*
 * Turns YAML text into a Json value by passing libyaml's events, one at a time, to a Builder that
 * keeps a stack of open collections. A scalar, an alias or a finished collection goes to the
 * innermost open frame, as a key when a map waits for one and otherwise as a value; outside any
 * collection it becomes the root. Anchored values are stored under their names, and aliases copy
 * them. Depth and alias expansion are checked against Limits before a frame is opened or a copy
 * made, and failures are raised as YamlError. resolvePlain decides the type of unquoted scalars.
 */
#include "base/YamlReader.h"

#include <yaml.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace yamlread {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Empty input gives false, so a lone sign is not taken for a number in resolvePlain.
bool allOf(std::string_view s, bool (*pred)(char)) {
    if (s.empty())
        return false;
    for (char c : s)
        if (!pred(c))
            return false;
    return true;
}

bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isOctDigit(char c) {
    return c >= '0' && c <= '7';
}

bool isNullWord(std::string_view s) {
    return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

// A collection counts itself plus everything below it: [1, {a: 2}] gives 4.
size_t countNodes(const Json& v) {
    size_t n = 1;
    if (v.is_object() || v.is_array())
        for (const auto& child : v)
            n += countNodes(child);
    return n;
}

std::string_view view(const yaml_char_t* p, size_t length) {
    return p ? std::string_view(reinterpret_cast<const char*>(p), length) : std::string_view();
}
std::string_view view(const yaml_char_t* p) {
    return p ? std::string_view(reinterpret_cast<const char*>(p)) : std::string_view();
}

struct Anchored {
    Json value;
    size_t nodes = 0;
};

// A map's entries while it is read: kept apart from the document and moved into it once the map
// ends, so each map takes one block of exactly its size. A growing ordered map copies every entry
// it has at each growth (its keys are const), and a proxy entry has a dozen keys.
using Entries = std::vector<std::pair<std::string, Json>>;

// One open collection. Frames are kept from one collection to the next at the same depth, with
// the room of their texts and entries.
struct Frame {
    bool map = false;
    Json value; // a list's items
    Entries entries;
    std::string anchor;
    // Maps alternate key and value; a collection used as a key is written as its JSON text.
    bool haveKey = false;
    bool keyIsMerge = false;
    std::string key;
    bool isKey = false;
    // Entry positions by key, built once a map has grown past a few entries: a linear search for
    // duplicates per key is quadratic, and a hostile map may hold a hundred thousand keys.
    std::unordered_map<std::string, size_t> index;
};

// Reading a: [1, 2] opens a map frame, stores a as its key, opens a list frame on top, adds 1 and
// 2 to it, and at the list's end hands the list to the map under a.
class Builder {
public:
    // Without a caller's ReadWork the counters go to ownWork_. The reference may thus point into
    // this object, so a copied Builder would count into the original.
    Builder(Scalars scalars, const Limits& limits, ReadWork* work)
        : scalars_(scalars), limits_(limits), work_(work ? *work : ownWork_) {
        frames_.reserve(32);
    }

    void scalar(const yaml_event_t& e) {
        const auto& s = e.data.scalar;
        const std::string_view text = view(s.value, s.length);
        const bool plain = s.style == YAML_PLAIN_SCALAR_STYLE;
        const std::string_view tag = view(s.tag);
        if (expectingKey()) {
            Frame& f = frames_[depth_ - 1];
            // Keys keep their written text, so 1 and "1" are the same key; an empty plain key is
            // named null, while an empty quoted one stays empty. Only an unquoted << asks for a
            // merge.
            f.key = (plain && text.empty()) ? std::string("null") : std::string(text);
            f.keyIsMerge = plain && text == "<<";
            f.haveKey = true;
            remember(view(s.anchor), Json(f.key));
            return;
        }
        Json value;
        // Either tag forces text, so !!str 12 gives "12" and not a number. Other tags have no
        // effect on the type.
        const bool stringTag = tag == "!" || tag == "tag:yaml.org,2002:str";
        if (!plain || stringTag)
            value = std::string(text);
        else if (scalars_ == Scalars::text)
            value = isNullWord(text) ? Json(nullptr) : Json(std::string(text));
        else
            value = resolvePlain(text);
        remember(view(s.anchor), value);
        add(std::move(value));
    }

    void alias(const yaml_event_t& e) {
        const std::string name(view(e.data.alias.anchor));
        // A collection's anchor stays in open_ until its end event. Input such as &a [*a] is
        // refused here, since the value to copy is not complete.
        if (open_.count(name))
            throw YamlError("alias *" + name + " refers to a node that contains it");
        const auto it = anchors_.find(name);
        if (it == anchors_.end())
            throw YamlError("unknown anchor *" + name);
        // The total runs over the whole document and is checked before the copy. A list of ten
        // scalars is 11 nodes, so ten aliases to it add 110; nested aliases are charged at their
        // expanded size.
        aliasNodes_ += it->second.nodes;
        if (aliasNodes_ > limits_.maxAliasNodes)
            throw YamlError("aliases expand to more than " + std::to_string(limits_.maxAliasNodes) +
                            " nodes");
        if (expectingKey()) {
            Frame& f = frames_[depth_ - 1];
            const Json& v = it->second.value;
            f.key = v.is_string() ? v.get<std::string>() : v.dump();
            f.keyIsMerge = false;
            f.haveKey = true;
            return;
        }
        add(Json(it->second.value));
    }

    void start(const yaml_char_t* anchor, bool map) {
        if (int(depth_) >= limits_.maxDepth)
            throw YamlError("collections nested deeper than " + std::to_string(limits_.maxDepth) + " levels");
        // This must be asked before depth_ grows, because afterwards the innermost frame is the
        // new one.
        const bool isKey = expectingKey();
        // A frame is added only when this depth is first reached, and before the reference below
        // is taken, as growth may move the frames.
        if (frames_.size() == depth_)
            frames_.emplace_back();
        Frame& f = frames_[depth_++];
        f.map = map;
        f.value = map ? Json() : Json::array();
        f.entries.clear();
        if (!f.index.empty()) // cleared, a large index would still wipe all its buckets each time
            f.index = decltype(f.index)();
        f.anchor.assign(view(anchor));
        f.haveKey = false;
        f.keyIsMerge = false;
        f.isKey = isKey;
        if (!f.anchor.empty())
            open_.insert(f.anchor);
    }

    void end() {
        Frame& f = frames_[--depth_];
        Json value;
        if (f.map) {
            value = Json::object();
            auto& object = value.get_ref<Json::object_t&>();
            object.reserve(f.entries.size());
            // Keys are already unique, thanks to insert and merge, so entries are appended without
            // a search.
            for (auto& [key, item] : f.entries)
                object.emplace_back(std::move(key), std::move(item));
            f.entries.clear();
        } else {
            value = std::move(f.value);
        }
        if (!f.anchor.empty()) {
            open_.erase(f.anchor);
            remember(f.anchor, value);
        }
        if (f.isKey) {
            Frame& parent = frames_[depth_ - 1];
            parent.key = value.dump();
            parent.keyIsMerge = false;
            parent.haveKey = true;
            return;
        }
        add(std::move(value));
    }

    Json take() { return std::move(root_); }
    bool done() const { return haveRoot_ && depth_ == 0; }

private:
    // add clears haveKey after every value, which makes the events of a map alternate between key
    // and value.
    bool expectingKey() const {
        return depth_ > 0 && frames_[depth_ - 1].map && !frames_[depth_ - 1].haveKey;
    }

    // Storing under a name used before replaces the older value, so an alias gets the latest one
    // stored ahead of it.
    void remember(std::string_view anchor, const Json& value) {
        if (anchor.empty())
            return;
        Anchored a;
        a.value = value;
        a.nodes = countNodes(value);
        anchors_[std::string(anchor)] = std::move(a);
    }

    // Keys already present win. Merging [{a: 1}, {a: 2, b: 3}] gives a: 1 and b: 3, and a key the
    // map writes after the merge still overrides through insert.
    void merge(Frame& f, const Json& from) {
        for (auto it = from.begin(); it != from.end(); ++it)
            if (!find(f, it.key()))
                append(f, it.key(), it.value());
    }

    void add(Json value) {
        if (depth_ == 0) {
            root_ = std::move(value);
            haveRoot_ = true;
            return;
        }
        Frame& f = frames_[depth_ - 1];
        if (!f.map) {
            f.value.push_back(std::move(value));
            return;
        }
        f.haveKey = false;
        // "<<" merges a map, or a list of maps, under keys the map does not set itself.
        if (f.keyIsMerge && (value.is_object() || value.is_array())) {
            // A list counts only if every item is a map; an empty list qualifies and merges
            // nothing. Any other value falls through and is stored under the literal key <<.
            bool allMaps = value.is_object();
            if (value.is_array()) {
                allMaps = true;
                for (const auto& item : value)
                    allMaps = allMaps && item.is_object();
            }
            if (allMaps) {
                if (value.is_object())
                    merge(f, value);
                else
                    for (const auto& item : value)
                        merge(f, item);
                return;
            }
        }
        insert(f, std::move(f.key), std::move(value));
    }

    // A later duplicate key replaces the earlier value in its place, as a map assignment would;
    // new keys go straight to the end without a default value first.
    void insert(Frame& f, std::string key, Json value) {
        if (Json* existing = find(f, key)) {
            *existing = std::move(value);
            return;
        }
        append(f, std::move(key), std::move(value));
    }

    static constexpr size_t kIndexedFrom = 32;

    // The returned pointer holds only until the next append, which may move the entries. The index
    // stores positions for the same reason, and they stay right because entries are not removed
    // while the map is open.
    Json* find(Frame& f, const std::string& key) {
        Entries& entries = f.entries;
        if (entries.size() < kIndexedFrom) {
            for (auto& entry : entries) {
                ++work_.keyProbes;
                if (entry.first == key)
                    return &entry.second;
            }
            return nullptr;
        }
        // An empty index means it is not built yet, as a built one has at least 32 keys.
        if (f.index.empty()) {
            work_.keyProbes += entries.size();
            for (size_t i = 0; i < entries.size(); ++i)
                f.index.emplace(entries[i].first, i);
        }
        ++work_.keyProbes;
        const auto it = f.index.find(key);
        return it == f.index.end() ? nullptr : &entries[it->second].second;
    }

    // Only for a key `find` did not find.
    void append(Frame& f, std::string key, Json value) {
        Entries& entries = f.entries;
        // The position must be taken before the entry is added, and the key copied before it is
        // moved. An entry left out of an existing index would not be found, letting a duplicate
        // key in.
        if (!f.index.empty())
            f.index.emplace(key, entries.size());
        entries.emplace_back(std::move(key), std::move(value));
    }

    Scalars scalars_;
    Limits limits_;
    ReadWork ownWork_;
    ReadWork& work_;
    std::vector<Frame> frames_; // the first `depth_` are open
    size_t depth_ = 0;
    std::unordered_map<std::string, Anchored> anchors_;
    std::unordered_set<std::string> open_;
    size_t aliasNodes_ = 0;
    Json root_;
    bool haveRoot_ = false;
};

struct Parser {
    yaml_parser_t parser;
    Parser() { yaml_parser_initialize(&parser); }
    ~Parser() { yaml_parser_delete(&parser); }
};

// Frees the event at the end of each loop turn, also when the Builder throws. The Builder
// therefore copies the texts it keeps.
struct Event {
    yaml_event_t event;
    ~Event() { yaml_event_delete(&event); }
};

[[noreturn]] void fail(const yaml_parser_t& p) {
    std::string message = p.problem ? p.problem : "not YAML";
    if (p.context)
        message = std::string(p.context) + ": " + message;
    // libyaml counts lines and columns from zero, while the message counts from one.
    message += " (line " + std::to_string(p.problem_mark.line + 1) + ", column " +
               std::to_string(p.problem_mark.column + 1) + ")";
    throw YamlError(message);
}

} // namespace

// Accepts .5, 5. and -1e3, but not a lone point, 1e or .inf. The whole text has to be used up:
// 1.2.3 stops at the second point and stays text.
bool looksLikeDecimal(std::string_view s) {
    size_t i = 0, n = s.size();
    if (i < n && (s[i] == '-' || s[i] == '+'))
        ++i;
    size_t intDigits = 0, fracDigits = 0;
    while (i < n && isDigit(s[i]))
        ++i, ++intDigits;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && isDigit(s[i]))
            ++i, ++fracDigits;
    }
    if (intDigits + fracDigits == 0)
        return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '-' || s[i] == '+'))
            ++i;
        size_t expDigits = 0;
        while (i < n && isDigit(s[i]))
            ++i, ++expDigits;
        if (expDigits == 0)
            return false;
    }
    return i == n;
}

Json resolvePlain(std::string_view s) {
    if (isNullWord(s))
        return nullptr;
    if (s == "true" || s == "True" || s == "TRUE")
        return true;
    if (s == "false" || s == "False" || s == "FALSE")
        return false;
    // The null test above has taken the empty text, so s[0] exists.
    const std::string_view unsignedPart = (s[0] == '-' || s[0] == '+') ? s.substr(1) : s;
    if (allOf(unsignedPart, isDigit)) {
        // from_chars takes a minus sign but no plus sign.
        const std::string_view digits = s[0] == '+' ? s.substr(1) : s;
        // Leading zeros are read as decimal, 007 giving 7; 9223372036854775808 is one too large
        // and stays text.
        long long v = 0;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (ec == std::errc() && ptr == digits.data() + digits.size())
            return v;
        return std::string(s); // beyond 64 bits: kept as written rather than rounded
    }
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) {
        const std::string_view digits = s.substr(2);
        // 0x1F gives 31 and 0o17 gives 15. Testing the digits first keeps out 0x-5, whose minus
        // sign from_chars would accept.
        if (allOf(digits, s[1] == 'x' ? isHexDigit : isOctDigit)) {
            long long v = 0;
            auto [ptr, ec] =
                std::from_chars(digits.data(), digits.data() + digits.size(), v, s[1] == 'x' ? 16 : 8);
            if (ec == std::errc() && ptr == digits.data() + digits.size())
                return v;
        }
        return std::string(s);
    }
    if (looksLikeDecimal(s)) {
        const std::string_view number = s[0] == '+' ? s.substr(1) : s;
        double d = 0;
        auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), d);
        if (ec == std::errc() && ptr == number.data() + number.size())
            return d;
        // Underflow to a subnormal still has a value; overflow has none.
        if (ec == std::errc::result_out_of_range) {
            // strtod needs a terminated string, which a view does not promise. 1e400 comes back
            // infinite and 1e-400 as zero, so both stay text.
            char* end = nullptr;
            const std::string copy(number);
            const double v = std::strtod(copy.c_str(), &end);
            if (v != 0 && std::isfinite(v))
                return v;
        }
        return std::string(s);
    }
    return std::string(s);
}

// The parser reads the text in place, so its bytes must stay valid until this returns.
Json parse(std::string_view text, Scalars scalars, const Limits& limits, ReadWork* work) {
    Parser p;
    yaml_parser_set_input_string(&p.parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    Builder builder(scalars, limits, work);
    for (;;) {
        Event e;
        if (!yaml_parser_parse(&p.parser, &e.event))
            fail(p.parser);
        switch (e.event.type) {
        // An empty stream has no document and comes here with the root still null.
        case YAML_STREAM_END_EVENT:
            return builder.take();
        case YAML_DOCUMENT_END_EVENT:
            // Only the first document is read; the rest of the stream is not looked at.
            return builder.take();
        case YAML_SCALAR_EVENT:
            builder.scalar(e.event);
            break;
        case YAML_ALIAS_EVENT:
            builder.alias(e.event);
            break;
        case YAML_SEQUENCE_START_EVENT:
            builder.start(e.event.data.sequence_start.anchor, false);
            break;
        case YAML_MAPPING_START_EVENT:
            builder.start(e.event.data.mapping_start.anchor, true);
            break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
            builder.end();
            break;
        default:
            break;
        }
    }
}

} // namespace yamlread
