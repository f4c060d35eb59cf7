/*
 * Writes JSON values as block-style YAML text and hands parsing to yamlread. write() picks the
 * map, list or scalar path, and the map and list writers call each other for nested values, two
 * spaces deeper each time. Keys and texts pass through needsQuotes(), which decides between plain
 * and double-quoted form. Lists rendered ahead of time travel inside the JSON tree as binary
 * values told apart by their subtype, and the map writer copies their text into place. Long lists
 * are split over worker threads.
 */
#include "coreconfig/Yaml.h"

#include "base/Async.h"
#include "base/Slices.h"
#include "base/YamlReader.h"

#include <QFuture>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_view_literals;

bool isSpace(char c) {
    return c == ' ' || c == '\t';
}

// Only s is folded to lower case, so word must be given in lower case. The final length test
// rejects longer texts: "nullx" does not equal "null".
bool equalsLower(std::string_view s, const char* word) {
    size_t i = 0;
    for (; word[i]; ++i) {
        if (i >= s.size())
            return false;
        char c = s[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    return i == s.size();
}

// The length of a character at i that must be escaped inside double quotes (0 when none): C1
// controls (NEL included), the Unicode line and paragraph separators, the byte-order mark and the
// two non-characters U+FFFE and U+FFFF, all of which a reader would not keep as they are.
size_t specialLength(std::string_view s, size_t i) {
    // Reads past the end give 0, so a sequence cut short matches none of the patterns below.
    const auto at = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    const unsigned c = at(i);
    if (c == 0xc2 && at(i + 1) >= 0x80 && at(i + 1) <= 0x9f)
        return 2;
    if (c == 0xe2 && at(i + 1) == 0x80 && (at(i + 2) == 0xa8 || at(i + 2) == 0xa9))
        return 3;
    if (c == 0xef && ((at(i + 1) == 0xbb && at(i + 2) == 0xbf) || (at(i + 1) == 0xbf && at(i + 2) >= 0xbe)))
        return 3;
    return 0;
}

bool specialAt(std::string_view s, size_t i) {
    return specialLength(s, i) != 0;
}

// Code point of a valid UTF-8 sequence of the given length.
unsigned codePoint(std::string_view s, size_t i, size_t length) {
    const auto b = [&](size_t k) { return unsigned(static_cast<unsigned char>(s[i + k])); };
    // Handles only the two lengths specialLength() reports. The bytes e2 80 a8 give 0x2000 | 0 |
    // 0x28 = U+2028.
    return length == 2 ? ((b(0) & 0x1f) << 6) | (b(1) & 0x3f)
                       : ((b(0) & 0x0f) << 12) | ((b(1) & 0x3f) << 6) | (b(2) & 0x3f);
}

// Implicit keys are limited to 1024 characters; longer ones are written as explicit "? key".
constexpr size_t kMaxImplicitKey = 1000;

// Finds the number forms with a letter prefix or a special name, such as "0x1f", "0o17", "-.inf"
// and ".NaN". Left plain, such a text could be read back as a number.
bool looksLikeOtherNumber(std::string_view s) {
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'X' || s[1] == 'O'))
        return true;
    std::string_view t = s;
    if (!t.empty() && (t[0] == '-' || t[0] == '+'))
        t.remove_prefix(1);
    return equalsLower(t, ".inf") || equalsLower(t, ".nan");
}

void appendDouble(std::string& out, double d) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, end);
    // The shortest form of 2.0 is "2", which would read back as an integer, so it becomes "2.0". A
    // result with an exponent, such as "1e+30", stays as it is.
    if (s.find_first_of(".eEn") == std::string::npos)
        s += ".0";
    out += s;
}

// Empty maps and lists count as scalars because they are written inline as {} or []. In block form
// they would leave nothing after the key, which reads as null.
bool isScalarOrEmpty(const Json& v) {
    return !(v.is_object() || v.is_array()) || v.empty();
}

// Marks the binary values that hold a written list.
constexpr std::uint64_t kWrittenList = 0x594c;

// Marks the binary values that hold written items; the items' indent is added.
constexpr std::uint64_t kWrittenItems = 0x59490000;
// The indent fills the low 16 bits of the subtype, so the marks for written items span 0x59490000
// to 0x5949ffff and cannot meet kWrittenList.
constexpr std::uint64_t kMaxItemIndent = 0xffff;

std::optional<int> writtenItemsIndent(const Json& v) {
    if (!v.is_binary() || !v.get_binary().has_subtype())
        return std::nullopt;
    const std::uint64_t subtype = v.get_binary().subtype();
    if (subtype < kWrittenItems || subtype > kWrittenItems + kMaxItemIndent)
        return std::nullopt;
    return int(subtype - kWrittenItems);
}

// A written list's lines, each as a list item at `indent`.
void appendWrittenList(std::string& out, const Json& list, int indent) {
    const auto& bytes = list.get_binary();
    const std::string_view lines(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    for (size_t at = 0; at < lines.size();) {
        // The last line may lack a line break, so npos is cut to the size. "a\nb" at indent 2
        // becomes "  - a" and "  - b". The lines are copied unquoted, so they must already be
        // valid YAML.
        const size_t end = std::min(lines.find('\n', at), lines.size());
        out.append(size_t(indent), ' ');
        out += "- "sv;
        out += lines.substr(at, end - at);
        out += '\n';
        at = end + 1;
    }
}

// Callers pass scalars or empty containers: the object and array cases write only the empty form
// and would drop any contents.
void appendScalar(std::string& out, const Json& v) {
    switch (v.type()) {
    case Json::value_t::null:
        out += "null"sv;
        break;
    case Json::value_t::boolean:
        out += v.get<bool>() ? "true"sv : "false"sv;
        break;
    case Json::value_t::number_integer:
        out += std::to_string(v.get<long long>());
        break;
    case Json::value_t::number_unsigned:
        out += std::to_string(v.get<unsigned long long>());
        break;
    case Json::value_t::number_float:
        appendDouble(out, v.get<double>());
        break;
    case Json::value_t::string:
        Yaml::appendScalarText(out, v.get_ref<const std::string&>());
        break;
    case Json::value_t::object:
        out += "{}"sv;
        break;
    case Json::value_t::array:
        out += "[]"sv;
        break;
    default:
        out += "null"sv;
    }
}

void writeList(const Json& list, int indent, std::string& out, bool skipFirstIndent);

// With skipFirstIndent the first key continues the line after "- ", and the later keys are
// indented to line up under it: an item {"a":1,"b":2} gives "- a: 1", then "  b: 2".
void writeMap(const Json& map, int indent, std::string& out, bool skipFirstIndent) {
    bool first = true;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!(first && skipFirstIndent))
            out.append(size_t(indent), ' ');
        first = false;
        const std::string& key = it.key();
        const size_t keyStart = out.size();
        if (Yaml::needsQuotes(key))
            out += Yaml::doubleQuoted(key);
        else
            out += key;
        // Measured after quoting, since escapes lengthen the key. The "? " goes in front of it and
        // the value's ":" starts a new line at the same indent; every branch below begins with
        // that colon.
        if (out.size() - keyStart > kMaxImplicitKey) {
            out.insert(keyStart, "? "sv);
            out += '\n';
            out.append(size_t(indent), ' ');
        }
        const Json& v = it.value();
        // The binary marks are tested before isScalarOrEmpty(), which is true for a binary value
        // and would send it to appendScalar() to become null. They are recognised only here, as
        // the value of a map key, not as items of a list.
        if (const auto itemIndent = writtenItemsIndent(v)) {
            // Written items already carry their indentation and are copied byte for byte, so text
            // made for another depth would change the structure of the document.
            if (*itemIndent != indent + 2)
                throw std::logic_error("written items at another indent");
            const auto& bytes = v.get_binary();
            if (bytes.empty()) {
                out += ": []\n"sv;
            } else {
                out += ":\n"sv;
                // No line break is added, so the text must end with its own; otherwise the next
                // key would join its last line.
                out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            }
        } else if (Yaml::isWrittenList(v)) {
            if (v.get_binary().empty()) {
                out += ": []\n"sv;
            } else {
                out += ":\n"sv;
                appendWrittenList(out, v, indent + 2);
            }
        } else if (isScalarOrEmpty(v)) {
            out += ": "sv;
            appendScalar(out, v);
            out += '\n';
        } else if (v.is_object()) {
            out += ":\n"sv;
            writeMap(v, indent + 2, out, false);
        } else {
            out += ":\n"sv;
            writeList(v, indent + 2, out, false);
        }
    }
}

void writeItems(const Json& list, size_t from, size_t to, int indent, std::string& out, bool skipFirstIndent);

// A long list (the proxies of a large subscription, a group naming every node) is written in
// slices on several workers at once and joined in order: the same text in a fraction of the time.
constexpr size_t kSliceItems = 2048;

void writeList(const Json& list, int indent, std::string& out, bool skipFirstIndent) {
    const size_t count = list.size();
    // Each slice holds at least kSliceItems items, so splitting starts at 4096. With 5000 items
    // and eight threads there are two slices, 0 to 2500 and 2500 to 5000.
    const size_t slices = std::min(count / kSliceItems, size_t(std::max(1, QThread::idealThreadCount())));
    if (slices < 2 || workersInline()) {
        writeItems(list, 0, count, indent, out, skipFirstIndent);
        return;
    }
    std::vector<QFuture<std::string>> parts;
    parts.reserve(slices - 1);
    for (size_t k = 1; k < slices; ++k) {
        // One slice's end is computed like the next one's start, so rounding leaves no gap or
        // overlap: 7000 items in three slices split at 2333 and 4666.
        const size_t from = count * k / slices, to = count * (k + 1) / slices;
        parts.push_back(QtConcurrent::run(slicePool(), [&list, from, to, indent] {
            std::string part;
            // Later slices start on a fresh line and need their indent; only the first slice,
            // written on the calling thread, can continue a line after "- ".
            writeItems(list, from, to, indent, part, false);
            return part;
        }));
    }
    // The slices read `list`: every one has ended before this returns, whatever happens here.
    try {
        writeItems(list, 0, count / slices, indent, out, skipFirstIndent);
    } catch (...) {
        for (auto& part : parts)
            part.waitForFinished();
        throw;
    }
    // takeResult() waits for its slice, and going through the parts in order keeps the list's
    // order whichever worker ends first.
    for (auto& part : parts)
        out += part.takeResult();
}

// A nested container starts on the same line as its dash, and its later lines sit two columns
// deeper: [[1,2]] gives "- - 1", then "  - 2".
void writeItem(const Json& item, int indent, std::string& out, bool skipIndent) {
    if (!skipIndent)
        out.append(size_t(indent), ' ');
    out += "- "sv;
    if (isScalarOrEmpty(item)) {
        appendScalar(out, item);
        out += '\n';
    } else if (item.is_object()) {
        writeMap(item, indent + 2, out, true);
    } else {
        writeList(item, indent + 2, out, true);
    }
}

void writeItems(const Json& list, size_t from, size_t to, int indent, std::string& out,
                bool skipFirstIndent) {
    for (size_t i = from; i < to; ++i)
        writeItem(list[i], indent, out, i == from && skipFirstIndent);
}

} // namespace

namespace Yaml {

Json parse(const std::string& text) {
    return yamlread::parse(text);
}

// True when the plain form would not read back as the same text. The rules suit block style only:
// "a, b" and "a]" stay plain, so the result must not be placed inside a flow list or map.
bool needsQuotes(std::string_view s) {
    if (s.empty())
        return true;
    // Runs for every key and text written: the length decides which reserved words are possible.
    if (s.size() == 1 && (s[0] == '~' || s[0] == '?' || s[0] == ':' || s[0] == '-'))
        return true;
    if ((s.size() == 4 && (equalsLower(s, "true") || equalsLower(s, "null"))) ||
        (s.size() == 5 && equalsLower(s, "false")))
        return true;
    // A reader strips blanks around a plain scalar, so they survive only inside quotes.
    if (isSpace(s.front()) || isSpace(s.back()))
        return true;
    switch (s.front()) {
    case '{':
    case '}':
    case '[':
    case ']':
    case '>':
    case ',':
    case '&':
    case '*':
    case '#':
    case '|':
    case '@':
    case '%':
    case '\'':
    case '"':
    case '!':
    case '`':
        return true;
    default:
        break;
    }
    // These three are indicators only before a blank: "- x" is quoted, "-x" stays plain.
    if (s.size() >= 2 && (s[0] == '-' || s[0] == '?' || s[0] == ':') && isSpace(s[1]))
        return true;
    // At the start of a line these are document markers.
    if (s.size() >= 3 && (s.compare(0, 3, "---") == 0 || s.compare(0, 3, "...") == 0))
        return true;
    // One table look-up a character; only the rare marked ones are looked at closely.
    static const auto marked = [] {
        std::array<bool, 256> t{};
        for (int c = 0; c < 0x20; ++c)
            t[size_t(c)] = true;
        t[0x7f] = t[size_t(':')] = t[size_t('#')] = true;
        // Lead bytes of the characters a reader takes as line breaks, a byte-order mark or
        // not printable (C1 controls, U+2028/9, U+FEFF, U+FFFE/F).
        t[0xc2] = t[0xe2] = t[0xef] = true;
        return t;
    }();
    const size_t n = s.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (!marked[c])
            continue;
        if (c < 0x20 || c == 0x7f)
            return true;
        // A colon before a blank would split the text into key and value; "a:b" and "::1" stay
        // plain.
        if (c == ':' && i + 1 < n && isSpace(s[i + 1]))
            return true;
        // A "#" after a blank starts a comment and would cut the text there; "a#b" stays plain.
        if (c == '#' && i > 0 && isSpace(s[i - 1]))
            return true;
        // The marked lead bytes also begin many ordinary characters, so the whole sequence
        // decides.
        if (c >= 0xc2 && specialAt(s, i))
            return true;
    }
    // The loop looks for a blank after a colon and so passes over one at the very end, which would
    // turn the text into a key.
    if (s.back() == ':')
        return true;
    return yamlread::looksLikeDecimal(s) || looksLikeOtherNumber(s);
}

std::string doubleQuoted(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (size_t i = 0; i < s.size(); ++i) {
        const char ch = s[i];
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0xc2) {
            if (const size_t n = specialLength(s, i)) {
                char buf[8];
                // The special characters all lie at or below U+FFFF, so four hex digits are enough
                // and the escape fits the buffer.
                std::snprintf(buf, sizeof buf, "\\u%04x", codePoint(s, i, n));
                out += buf;
                // Skips the rest of the sequence; the loop's own step covers the last byte.
                i += n - 1;
                continue;
            }
        }
        switch (c) {
        case '\\':
            out += "\\\\"sv;
            break;
        case '"':
            out += "\\\""sv;
            break;
        case '\n':
            out += "\\n"sv;
            break;
        case '\r':
            out += "\\r"sv;
            break;
        case '\t':
            out += "\\t"sv;
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            } else {
                // Other bytes from 0x80 up pass through unchanged, so ordinary UTF-8 text stays
                // readable.
                out += ch;
            }
        }
    }
    out += '"';
    return out;
}

std::string scalar(const std::string& s) {
    return needsQuotes(s) ? doubleQuoted(s) : s;
}

void appendScalarValue(std::string& out, const Json& value) {
    appendScalar(out, value);
}

void appendScalarText(std::string& out, std::string_view s) {
    if (needsQuotes(s))
        out += doubleQuoted(s);
    else
        out += s;
}

// Takes one finished item per line, without dash or indent, which are added when the map is
// written. One closing line break is dropped, so "a\nb\n" and "a\nb" give the same value. Empty
// text is written as [].
Json writtenList(std::string lines) {
    if (!lines.empty() && lines.back() == '\n')
        lines.pop_back();
    return Json::binary(Json::binary_t::container_type(lines.begin(), lines.end()), kWrittenList);
}

bool isWrittenList(const Json& value) {
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == kWrittenList;
}

// Appends a whole item, dash, indent and closing line break included, so text gathered from
// several calls can go to writtenItems() with the same indent.
void appendItem(std::string& out, const Json& item, int indent) {
    writeItem(item, indent, out, false);
}

// The indent must be two more than that of the key that will hold the items: 2 under a top-level
// key, 4 one map deeper. writeMap() throws on any other.
Json writtenItems(std::string text, int indent) {
    // A larger indent would carry the subtype out of its range, and writtenItemsIndent() would no
    // longer recognise the value.
    if (indent < 0 || std::uint64_t(indent) > kMaxItemIndent)
        throw std::logic_error("written items indent out of range");
    return Json::binary(Json::binary_t::container_type(text.begin(), text.end()),
                        kWrittenItems + std::uint64_t(indent));
}

std::string write(const Json& value) {
    std::string out;
    if (value.is_object() && !value.empty()) {
        // Written items are most of a large configuration: room for them at once, not by doubling.
        size_t written = 0;
        for (const auto& v : value)
            if (v.is_binary())
                written += v.get_binary().size();
        // Counts only binary values directly under the root. With 8000 bytes of them the reserve
        // is 4096 + 8000 + 1000 = 13096; longer output still grows as needed.
        out.reserve(4096 + written + written / 8);
        writeMap(value, 0, out, false);
    } else if (value.is_array() && !value.empty()) {
        writeList(value, 0, out, false);
    } else {
        // Reached by scalars and by an empty root, which becomes "{}" or "[]" on a line of its
        // own.
        appendScalar(out, value);
        out += '\n';
    }
    return out;
}

} // namespace Yaml
