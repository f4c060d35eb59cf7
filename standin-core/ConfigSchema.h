#pragma once

#include <QHash>
#include <QString>

#include <vector>

#include <nlohmann/json.hpp>

// What the core's decoders accept for each key of a configuration block. Blocks inside proxies,
// groups and providers are decoded weakly (a number may stand for a text and a numeric text for a
// number); the top level and its tun, dns and profile blocks are decoded strictly by the YAML
// decoder. Keys the core does not read are ignored, as the core ignores them.
namespace schema {
using Json = nlohmann::ordered_json;

enum class Kind {
    text,
    integer,
    boolean,
    list,    // of texts
    map,     // with `nested` fields when given
    textMap, // text to text
    listMap, // text to list of texts
    bytes,   // a list of small integers or a base64 text
    mapList, // a list of maps, each with `nested` fields
    any,
};

struct Field;
using Fields = std::vector<Field>;

struct Field {
    const char* key; // as the core spells it
    Kind kind;
    bool required = false;
    const Fields* nested = nullptr;
};

// How a block's keys are matched to fields.
enum class Keys {
    exact,
    caseless,
    proxy, // case-insensitive, '_' read as '-'
};
enum class Typing { weak, strict };

// A block's values by key as the decoder finds them; a null value counts as absent.
class Block {
public:
    Block(const Json& map, Keys keys);
    const Json* find(const char* key) const;
    bool has(const char* key) const { return find(key) != nullptr; }
    // Weakly converted values of keys already checked; the fallback when absent.
    QString text(const char* key, const QString& fallback = {}) const;
    long long integer(const char* key, long long fallback = 0) const;
    bool boolean(const char* key, bool fallback = false) const;

private:
    QHash<QString, const Json*> m_values;
    Keys m_keys;
};

// Checks each known key of `map` (which must be a map) against its field: the first problem, or
// empty. `path` names the block in the message ("ws-opts" gives "'ws-opts.path' ...").
QString check(const Json& map, const Fields& fields, Keys keys, Typing typing, const QString& path = {});

// Weak conversions of one value.
QString asText(const Json& value);
long long asInteger(const Json& value);
bool asBoolean(const Json& value);
} // namespace schema
