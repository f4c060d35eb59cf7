#pragma once

#include <map>
#include <string>
#include <vector>

// The message data as read from the .msg files: every message with its arguments and one template
// per locale. Templates keep placeholders as {name} or {name|fold}.
namespace l10ngen {

enum class ArgKind { text, number };

struct Argument {
    std::string name;
    ArgKind kind = ArgKind::text;
};

// A piece of a parsed template: literal text, or an argument inserted as given or as a fold figure.
struct Segment {
    enum class Kind { literal, argument, foldArgument };
    Kind kind = Kind::literal;
    std::string text; // literal text
    int argument = -1;
};

struct LocaleText {
    std::string raw; // the template as written, after unescaping
    std::vector<Segment> segments;
    // Written after "=": the locale has no wording of its own, so the text must repeat another
    // message's text in this locale or this message's text in another locale.
    bool repeat = false;
    std::string file;
    int line = 0;
};

// The plural categories a locale's counts fall into, besides "other" (the message's own text).
const std::vector<std::string>& pluralCategories(const std::string& locale);

struct Message {
    std::string key;
    std::string cppName;
    std::vector<Argument> arguments;
    std::map<std::string, LocaleText> texts;
    // A counted message's other forms, written "en.one": locale -> category -> text. They follow
    // the count (the message's last number argument), which a form may leave out ("once").
    std::map<std::string, std::map<std::string, LocaleText>> forms;
    int countArgument = -1;
    std::string file;
    int line = 0;
};

struct Catalogue {
    std::vector<Message> messages;
};

// The locales every message must give, in table order. zh_CN is not written: it is the zh text.
const std::vector<std::string>& requiredLocales();

// Reads every file in order into one catalogue and checks every text marked as a repeat; on the
// first fault writes "file:line: error: ..." into `error` and returns false.
bool readCatalogue(const std::vector<std::string>& files, Catalogue& catalogue, std::string& error);

} // namespace l10ngen
