#pragma once

#include "base/Json.h"

#include <stdexcept>
#include <string>
#include <string_view>

// The one YAML reader: libyaml's event parser straight into `Json`, without an intermediate
// node tree. Only the first document of a stream is read.
namespace yamlread {

// Every failure of the reader, syntax and limits alike, is this one type.
class YamlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Scalars {
    // Plain scalars resolve by the YAML core schema (null, bool, integer, real, else text);
    // quoted or !!str-tagged ones stay texts.
    typed,
    // Every scalar is the text it is written as; only a plain null (~, null, empty) is null.
    text,
};

struct Limits {
    // Collections nested deeper than this are refused before anything recurses over them.
    int maxDepth = 256;
    // Nodes that aliases may add in all: a few aliases of a small anchor are common, an
    // exponential chain of them is an attack.
    size_t maxAliasNodes = 1'000'000;
};

// What a read did, for tests that bound its work rather than its time.
struct ReadWork {
    size_t keyProbes = 0; // keys compared or looked up while placing the entries of maps
};

// Reads the first document; an empty stream is null. Throws YamlError.
Json parse(std::string_view text, Scalars scalars = Scalars::typed, const Limits& limits = {},
           ReadWork* work = nullptr);

// The core-schema value of one plain scalar.
Json resolvePlain(std::string_view s);
// Whether a plain scalar reads as a decimal number: [-+]?(digits(.digits*)?|.digits)([eE][-+]?digits)?
// The writer quotes such texts, so what it writes reads back the same.
bool looksLikeDecimal(std::string_view s);

} // namespace yamlread
