/*
 * Turns .msg files into a Catalogue and stops at the first fault. readCatalogue walks each file
 * line by line: an unindented line starts a message through Reader::parseHeader, and an indented
 * one adds a locale's text, which goes through unquote and then parseTemplate before it is stored.
 * A message is complete only when the next header or the end of its file is reached, so
 * Reader::finish looks for absent locales there. checkRepeats runs last, because a marked repeat
 * may match a message that is read later. The failing helpers put their message into the caller's
 * error string and return false, which is passed straight up.
 */
#include "MessageData.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace l10ngen {

// The order also decides which absent locale Reader::finish names first. The list is a
// function-local static, so the returned reference stays valid for the whole run.
const std::vector<std::string>& requiredLocales() {
    static const std::vector<std::string> locales{"ar", "en", "fa", "ja", "ko", "ru", "vi", "zh", "zh_TW"};
    return locales;
}

// A locale without an entry, such as ja, gets the shared empty list, so readCatalogue rejects a
// line like "ja.one". "other" is not listed anywhere, so "en.other" is rejected too; that wording
// is the plain "en" line.
const std::vector<std::string>& pluralCategories(const std::string& locale) {
    static const std::map<std::string, std::vector<std::string>> categories{
        {"en", {"one"}},
        {"fa", {"one"}},
        {"ru", {"one", "few", "many"}},
        {"ar", {"zero", "one", "two", "few", "many"}}};
    static const std::vector<std::string> none;
    const auto it = categories.find(locale);
    return it == categories.end() ? none : it->second;
}

namespace {

// Keys that cannot name a C++ member function.
const std::set<std::string>& cppKeywords() {
    // A key found here is still accepted: readCatalogue appends "Text" to form its C++ name, so
    // "delete" becomes "deleteText". Argument names are not looked up here.
    static const std::set<std::string> words{
        "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case",
        "catch", "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const", "consteval",
        "constexpr", "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype",
        "default", "delete", "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern",
        "false", "float", "for", "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace",
        "new", "noexcept", "not", "not_eq", "nullptr", "operator", "or", "or_eq", "private", "protected",
        "public", "register", "reinterpret_cast", "requires", "return", "short", "signed", "sizeof", "static",
        "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local", "throw",
        "true", "try", "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual", "void",
        "volatile", "wchar_t", "while", "xor", "xor_eq",
        // Qt's keyword macros and members of the table itself.
        "emit", "signals", "slots", "foreach", "forever", "localeName", "layoutDirection", "of",
        "isSupportedLocale", "messageText", "templateText"};
    return words;
}

bool isIdentifier(const std::string& s) {
    // The casts matter because the character functions are undefined for negative values, which a
    // plain char can hold for bytes of UTF-8 text. The first character may not be a digit, so
    // "2fa" fails and "_2fa" passes.
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_'))
        return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// A string of nothing but spaces and tabs gives an empty result, which lets callers test for blank
// input with empty().
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Holds the position in one file, so that each failure can be reported as "file:line". It is built
// by aggregate initialisation as {path, 0, error}, so the order of the fields must stay as it is.
// The error field refers to the caller's string, which must outlive the reader.
struct Reader {
    std::string file;
    int line = 0;
    std::string& error;

    // Returns false in every case, so a caller can report and leave in one statement. Without
    // atLine the current line is named; finish passes the header's line instead, as reading has
    // moved past it by then.
    bool fail(const std::string& what, int atLine = -1) {
        std::ostringstream out;
        out << file << ':' << (atLine < 0 ? line : atLine) << ": error: " << what;
        error = out.str();
        return false;
    }

    // Header line: key or key(name: kind, name: kind).
    bool parseHeader(const std::string& text, Message& message) {
        // Without a parenthesis, open is npos and substr takes the whole text as the key.
        const auto open = text.find('(');
        message.key = trim(text.substr(0, open));
        if (!isIdentifier(message.key))
            return fail("bad message key \"" + message.key + "\"");
        if (open == std::string::npos)
            return true;
        // The caller passes trimmed, non-empty text, so back() is the last visible character.
        // Passing this check also means that at least "()" is present, which keeps the length open
        // + 1 to size - 2 below from wrapping around.
        if (text.back() != ')')
            return fail("argument list of \"" + message.key + "\" is not closed");
        std::stringstream list(text.substr(open + 1, text.size() - open - 2));
        std::string item;
        while (std::getline(list, item, ',')) {
            const auto colon = item.find(':');
            if (colon == std::string::npos)
                return fail("argument \"" + trim(item) + "\" needs a kind (text or number)");
            Argument argument;
            argument.name = trim(item.substr(0, colon));
            const std::string kind = trim(item.substr(colon + 1));
            if (!isIdentifier(argument.name))
                return fail("bad argument name \"" + argument.name + "\"");
            if (kind == "text")
                argument.kind = ArgKind::text;
            else if (kind == "number")
                argument.kind = ArgKind::number;
            else
                return fail("unknown argument kind \"" + kind + "\"");
            for (const Argument& other : message.arguments)
                if (other.name == argument.name)
                    return fail("argument \"" + argument.name + "\" is named twice");
            message.arguments.push_back(argument);
        }
        // The upper limit is tested after the whole list is read. "key()" ends here as well: the
        // list is empty, getline yields no item and no argument was added. A message without
        // arguments is written without parentheses.
        if (message.arguments.empty() || message.arguments.size() > 2)
            return fail("a message takes one or two arguments inside its parentheses");
        return true;
    }

    // A quoted text with the escapes \" \\ \n; nothing may follow the closing quote.
    bool unquote(const std::string& text, std::string& out) {
        // The size test rejects a lone quote, which would otherwise be both the opening and the
        // closing one.
        if (text.size() < 2 || text.front() != '"')
            return fail("a text must stand in double quotes");
        out.clear();
        for (size_t i = 1; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') {
                // The first quote without a backslash ends the text, so only blanks may come after
                // it.
                if (!trim(text.substr(i + 1)).empty())
                    return fail("unexpected characters after the closing quote");
                return true;
            }
            if (c == '\\') {
                // A backslash as the last character leaves the loop, not a switch, and so ends in
                // the "not closed" failure below. The break statements inside the switch leave
                // only the switch.
                if (++i >= text.size())
                    break;
                switch (text[i]) {
                case 'n':
                    out += '\n';
                    break;
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                default:
                    return fail(std::string("unknown escape \\") + text[i]);
                }
                continue;
            }
            out += c;
        }
        return fail("the text is not closed by a double quote");
    }

    // Splits a template into literal text and placeholders; {{ and }} stand for braces.
    bool parseTemplate(const Message& message, const std::string& locale, LocaleText& text,
                       int optional = -1) {
        // For a message with (name: text, count: number), "Hi {name}: {count}" becomes literal "Hi
        // ", argument 0, literal ": ", argument 1. Braces are resolved here and not in raw, so raw
        // still holds "{{" where the literal segment holds "{".
        std::string literal;
        std::set<int> used;
        const std::string& raw = text.raw;
        // Ends the literal collected so far. Nothing is pushed when it is empty, so "{a}{b}" gives
        // two segments and an empty template gives none.
        auto flush = [&] {
            if (!literal.empty())
                text.segments.push_back({Segment::Kind::literal, literal, -1});
            literal.clear();
        };
        for (size_t i = 0; i < raw.size(); ++i) {
            // Doubled braces are tested before single ones; in the other order "{{" would be taken
            // as the start of a placeholder. The extra ++i skips the second brace.
            if (raw[i] == '{' && i + 1 < raw.size() && raw[i + 1] == '{') {
                literal += '{';
                ++i;
            } else if (raw[i] == '}' && i + 1 < raw.size() && raw[i + 1] == '}') {
                literal += '}';
                ++i;
            } else if (raw[i] == '}') {
                return fail(locale + " text of \"" + message.key + "\" has a stray \"}\"");
            } else if (raw[i] == '{') {
                const auto close = raw.find('}', i);
                if (close == std::string::npos)
                    return fail(locale + " text of \"" + message.key + "\" has an unclosed placeholder");
                std::string name = raw.substr(i + 1, close - i - 1);
                bool fold = false;
                // "{name|fold}" splits into the argument name and the form. The name is compared
                // exactly, so blanks inside the braces make it an unknown argument.
                if (const auto bar = name.find('|'); bar != std::string::npos) {
                    if (name.substr(bar + 1) != "fold")
                        return fail("unknown placeholder form {" + name + "} in \"" + message.key + "\"");
                    fold = true;
                    name = name.substr(0, bar);
                }
                int index = -1;
                for (size_t a = 0; a < message.arguments.size(); ++a)
                    if (message.arguments[a].name == name)
                        index = int(a);
                if (index < 0)
                    return fail(locale + " text of \"" + message.key + "\" has the placeholder {" + name +
                                "}, which is not an argument of the message");
                if (fold && message.arguments[size_t(index)].kind != ArgKind::text)
                    return fail("a fold figure needs a text argument in \"" + message.key + "\"");
                // The pending literal must go out before the argument, or the segments would be in
                // the wrong order.
                flush();
                text.segments.push_back(
                    {fold ? Segment::Kind::foldArgument : Segment::Kind::argument, {}, index});
                used.insert(index);
                // Moves to the closing brace; the loop's own increment then steps past it. In
                // "{name}}}" this leaves "}}", which is read as one literal brace.
                i = close;
            } else if (raw[i] == '\x01' || raw[i] == '\x02') {
                return fail("control characters are not allowed in texts");
            } else {
                literal += raw[i];
            }
        }
        flush();
        // Placeholders may come in any order and more than once, but each argument must appear at
        // least once. The exception is the index in optional: with the count as argument 0, an
        // "en.one" text may read just "once". The default of -1 matches no index, so plain texts
        // must use every argument.
        for (size_t a = 0; a < message.arguments.size(); ++a)
            if (!used.count(int(a)) && int(a) != optional)
                return fail(locale + " text of \"" + message.key + "\" lacks the placeholder {" +
                            message.arguments[a].name + "}");
        return true;
    }

    // Looks only at the plain texts; a plural form such as "en.one" does not make up for an absent
    // "en" line.
    bool finish(Message& message) {
        for (const std::string& locale : requiredLocales())
            if (!message.texts.count(locale))
                return fail("message \"" + message.key + "\" has no " + locale + " text", message.line);
        return true;
    }
};

// A text marked as a repeat must equal a text that stands on its own: another message's text in
// the same locale or this message's text in another locale. A repeat that matches a repeat counts
// once that one is settled, so two marked texts cannot vouch only for each other.
bool checkRepeats(const Catalogue& catalogue, std::string& error) {
    // Messages whose text in a locale stands on its own or is a settled repeat, by (locale, text).
    std::map<std::pair<std::string, std::string>, std::set<size_t>> held;
    // Filled in message order and, within a message, in the map's locale order. The failure
    // message names the first entry left, so the result is the same on each run.
    std::vector<std::pair<size_t, std::string>> open; // (message, locale) of repeats not yet settled
    for (size_t m = 0; m < catalogue.messages.size(); ++m)
        for (const auto& [locale, text] : catalogue.messages[m].texts) {
            if (text.repeat)
                open.emplace_back(m, locale);
            else
                held[{locale, text.raw}].insert(m);
        }
    // Tells whether an open text is backed by a settled one. Across messages the locale must be
    // the same; across locales the match must belong to this very message, which is why the set is
    // searched for m.
    auto repeatsHeldText = [&](size_t m, const std::string& locale) {
        const std::string& raw = catalogue.messages[m].texts.at(locale).raw;
        if (held.count({locale, raw})) // the open text itself is never held, so this is another message
            return true;
        for (const auto& [other, text] : catalogue.messages[m].texts)
            if (other != locale && text.raw == raw)
                if (auto it = held.find({other, raw}); it != held.end() && it->second.count(m))
                    return true;
        return false;
    };
    // Goes over the open repeats until a pass settles none. Suppose A's ja text repeats B's ja
    // text, itself marked as a repeat of B's en text. The first pass cannot settle A but settles B
    // through en, and the second settles A. A pass that goes on has removed at least one entry, so
    // the loop ends.
    for (bool settled = true; settled && !open.empty();) {
        settled = false;
        for (auto it = open.begin(); it != open.end();) {
            if (repeatsHeldText(it->first, it->second)) {
                const LocaleText& text = catalogue.messages[it->first].texts.at(it->second);
                held[{it->second, text.raw}].insert(it->first);
                // erase returns the next element, so the iterator must not be advanced as well.
                it = open.erase(it);
                settled = true;
            } else {
                ++it;
            }
        }
    }
    if (open.empty())
        return true;
    const Message& message = catalogue.messages[open.front().first];
    const std::string& locale = open.front().second;
    const LocaleText& text = message.texts.at(locale);
    error = text.file + ':' + std::to_string(text.line) + ": error: the " + locale + " text of \"" +
            message.key + "\" is marked as a repeat but is neither another message's " + locale +
            " text nor this message's text in another locale";
    return false;
}

} // namespace

// Both maps span all files, so a key used in two files is caught. The catalogue is not cleared at
// the start, and after a failure it keeps the messages read up to that point.
bool readCatalogue(const std::vector<std::string>& files, Catalogue& catalogue, std::string& error) {
    std::map<std::string, std::string> seenKeys;  // key -> where
    std::map<std::string, std::string> seenNames; // C++ name -> key
    for (const std::string& path : files) {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return (error = path + ": error: cannot read the file"), false;
        Reader reader{path, 0, error};
        // Points into catalogue.messages. A push_back may move the elements, so the pointer is
        // taken anew after each one and nothing else may add messages while it is in use. It
        // starts as null for each file, so a message cannot continue in the next file.
        Message* current = nullptr;
        std::string line;
        while (std::getline(in, line)) {
            ++reader.line;
            // The file is opened in binary mode, so a CRLF line end leaves its carriage return in
            // the line.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const std::string content = trim(line);
            if (content.empty() || content[0] == '#')
                continue;
            // Indentation alone tells a text line from a header. The content is not empty here, so
            // line[0] exists.
            if (line[0] != ' ' && line[0] != '\t') {
                if (current && !reader.finish(*current))
                    return false;
                Message message;
                message.file = path;
                message.line = reader.line;
                if (!reader.parseHeader(content, message))
                    return false;
                // Checked before the C++ name, because a repeated key would also repeat its name
                // and be reported as a clash of names.
                if (auto it = seenKeys.find(message.key); it != seenKeys.end())
                    return reader.fail("duplicate key \"" + message.key + "\" (first at " + it->second + ")");
                seenKeys[message.key] = path + ":" + std::to_string(reader.line);
                message.cppName = cppKeywords().count(message.key) ? message.key + "Text" : message.key;
                // Different keys can still meet: "delete" becomes "deleteText", which a key
                // spelled "deleteText" already is.
                if (auto it = seenNames.find(message.cppName); it != seenNames.end())
                    return reader.fail("\"" + message.key + "\" and \"" + it->second +
                                       "\" would share the C++ name " + message.cppName);
                seenNames[message.cppName] = message.key;
                catalogue.messages.push_back(std::move(message));
                current = &catalogue.messages.back();
                continue;
            }
            if (!current)
                return reader.fail("a text line needs a message key above it");
            // Only a space ends the locale. Without one, substr takes the whole content, and the
            // missing text is reported further down once the locale is known to be valid.
            const auto blank = content.find(' ');
            std::string locale = content.substr(0, blank);
            std::string category;
            if (const auto dot = locale.find('.'); dot != std::string::npos) {
                category = locale.substr(dot + 1);
                locale = locale.substr(0, dot);
            }
            const auto& locales = requiredLocales();
            if (std::find(locales.begin(), locales.end(), locale) == locales.end())
                return reader.fail("unknown locale \"" + locale + "\" (zh_CN takes the zh text)");
            if (!category.empty()) {
                const auto& known = pluralCategories(locale);
                if (std::find(known.begin(), known.end(), category) == known.end())
                    return reader.fail("\"" + category + "\" is no plural form of " + locale);
                // Set by the first plural form of the message and kept for the rest. The loop does
                // not stop at a match, so with two number arguments the result is 1, the last one.
                // A message without plural forms keeps -1.
                if (current->countArgument < 0)
                    for (size_t a = 0; a < current->arguments.size(); ++a)
                        if (current->arguments[a].kind == ArgKind::number)
                            current->countArgument = int(a);
                if (current->countArgument < 0)
                    return reader.fail("plural forms of \"" + current->key + "\" need a number argument");
                if (current->forms[locale].count(category))
                    return reader.fail("message \"" + current->key + "\" gives its " + locale + "." +
                                       category + " text twice");
            } else if (current->texts.count(locale)) {
                return reader.fail("message \"" + current->key + "\" gives its " + locale + " text twice");
            }
            LocaleText text;
            text.file = path;
            text.line = reader.line;
            // Must come before the substr below, which throws when it is given npos as its start.
            if (blank == std::string::npos)
                return reader.fail("a text line needs a quoted text");
            std::string quoted = trim(content.substr(blank));
            if (!quoted.empty() && quoted[0] == '=') {
                // checkRepeats goes through the plain texts only, so a mark on a plural form would
                // never be verified.
                if (!category.empty())
                    return reader.fail("a plural form cannot be a repeat");
                // The mark does not fetch any text: the wording is still written in full after "="
                // and is compared with the others at the end.
                text.repeat = true;
                quoted = trim(quoted.substr(1));
            }
            if (!reader.unquote(quoted, text.raw))
                return false;
            // Relies on countArgument, which has been set above for any plural form.
            if (!reader.parseTemplate(*current, locale, text, category.empty() ? -1 : current->countArgument))
                return false;
            if (category.empty())
                current->texts[locale] = std::move(text);
            else
                current->forms[locale][category] = std::move(text);
        }
        // The last message of a file has no following header to trigger this check.
        if (current && !reader.finish(*current))
            return false;
    }
    if (catalogue.messages.empty())
        return (error = "error: no messages found"), false;
    return checkRepeats(catalogue, error);
}

} // namespace l10ngen
