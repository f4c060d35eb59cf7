/*
 * Converts Markdown to HTML with cmark-gfm and builds the style sheet that goes with it. The
 * source is first cut to a bounded nesting depth, then parsed and rendered. The finished HTML is
 * walked once more, tag by tag, to put in emoji and colour swatches. Working on the output rather
 * than the source lets that last step tell prose from code and leave tags, with the addresses in
 * them, untouched.
 */
#include "ui/common/RichText.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <QHash>
#include <QRegularExpression>

#include <mutex>

namespace {
// The short codes panels use most; an unknown one stays as written.
const QHash<QString, QString>& emojiTable() {
    // Filled once, on the first call; the language makes other threads wait for it. The returned
    // reference stays valid because the table is static.
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        const std::pair<const char*, const char*> rows[] = {
            {"smile", "😄"},
            {"smiley", "😃"},
            {"grin", "😁"},
            {"joy", "😂"},
            {"wink", "😉"},
            {"blush", "😊"},
            {"heart_eyes", "😍"},
            {"sunglasses", "😎"},
            {"thinking", "🤔"},
            {"cry", "😢"},
            {"sob", "😭"},
            {"angry", "😠"},
            {"heart", "❤️"},
            {"+1", "👍"},
            {"thumbsup", "👍"},
            {"-1", "👎"},
            {"thumbsdown", "👎"},
            {"clap", "👏"},
            {"pray", "🙏"},
            {"wave", "👋"},
            {"ok_hand", "👌"},
            {"muscle", "💪"},
            {"point_right", "👉"},
            {"point_left", "👈"},
            {"tada", "🎉"},
            {"confetti_ball", "🎊"},
            {"gift", "🎁"},
            {"fire", "🔥"},
            {"star", "⭐"},
            {"sparkles", "✨"},
            {"rocket", "🚀"},
            {"zap", "⚡"},
            {"warning", "⚠️"},
            {"bell", "🔔"},
            {"loudspeaker", "📢"},
            {"mega", "📣"},
            {"memo", "📝"},
            {"pushpin", "📌"},
            {"link", "🔗"},
            {"lock", "🔒"},
            {"key", "🔑"},
            {"bulb", "💡"},
            {"wrench", "🔧"},
            {"hammer", "🔨"},
            {"gear", "⚙️"},
            {"calendar", "📅"},
            {"clock1", "🕐"},
            {"hourglass", "⌛"},
            {"moneybag", "💰"},
            {"gem", "💎"},
            {"credit_card", "💳"},
            {"chart_with_upwards_trend", "📈"},
            {"globe_with_meridians", "🌐"},
            {"earth_asia", "🌏"},
            {"white_check_mark", "✅"},
            {"heavy_check_mark", "✔️"},
            {"x", "❌"},
            {"no_entry", "⛔"},
            {"question", "❓"},
            {"exclamation", "❗"},
            {"new", "🆕"},
            {"free", "🆓"},
            {"hot", "🔥"},
            {"100", "💯"},
            {"eyes", "👀"},
            {"rainbow", "🌈"},
            {"sunny", "☀️"},
            {"snowflake", "❄️"},
            {"christmas_tree", "🎄"},
            {"santa", "🎅"},
            {"balloon", "🎈"},
        };
        for (const auto& [code, emoji] : rows)
            t.insert(QString::fromLatin1(code), QString::fromUtf8(emoji));
        return t;
    }();
    return table;
}

// Walks the HTML's text between tags outside <code> and <pre>, giving each run to `edit`; code
// spans' own text goes to `editCode`.
QString rewriteText(const QString& html, const std::function<QString(const QString&)>& edit,
                    const std::function<QString(const QString&)>& editCode) {
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QString out;
    out.reserve(html.size());
    // Counters rather than flags, since inline HTML may nest these tags. They are held at zero on
    // the way down: a stray "</code>" would otherwise give -1, which tests as true and would turn
    // the rest of the body into code.
    int inCode = 0, inPre = 0;
    qsizetype at = 0;
    auto it = tag.globalMatch(html);
    const auto emitText = [&](qsizetype from, qsizetype to) {
        if (to <= from)
            return;
        const QString text = html.mid(from, to - from);
        // Tested before inCode because a fenced block is rendered as <pre><code>, with both counts
        // set; its text must come out unchanged.
        if (inPre)
            out += text;
        else if (inCode)
            out += editCode(text);
        else
            out += edit(text);
    };
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // The text before a tag belongs to the state before that tag, so it is written before the
        // counters change.
        emitText(at, m.capturedStart());
        const QString t = m.captured().toLower();
        // Compared by prefix because the tag may carry attributes, as in <code class="...">.
        if (t.startsWith(QLatin1String("<code")))
            ++inCode;
        else if (t.startsWith(QLatin1String("</code")))
            inCode = std::max(0, inCode - 1);
        else if (t.startsWith(QLatin1String("<pre")))
            ++inPre;
        else if (t.startsWith(QLatin1String("</pre")))
            inPre = std::max(0, inPre - 1);
        out += m.captured();
        at = m.capturedEnd();
    }
    // The rest after the last tag; for HTML without a tag this is the whole text.
    emitText(at, html.size());
    return out;
}
// Each quote or list marker at a line's start opens one more container, so a body of 100,000 ">"
// makes a document as deep, which the text browser lays out level by level. Markers past this depth
// are dropped; the line's text stays.
constexpr int kMaxNesting = 16;

// The length of the container marker at `at` (up to three spaces of indent, then ">", a bullet and a
// blank, or up to nine digits, "." or ")" and a blank), 0 when there is none.
qsizetype containerMarker(const QByteArray& text, qsizetype at, qsizetype end) {
    qsizetype q = at;
    // A fourth space is left standing at q and matches no marker, so the line counts as having
    // none; Markdown reads such an indent as a code block.
    while (q < end && q - at < 3 && text[q] == ' ')
        ++q;
    if (q >= end)
        return 0;
    const auto blank = [&](qsizetype i) { return i < end && (text[i] == ' ' || text[i] == '\t'); };
    // Needs no blank after it, so ">>>" is three markers of length 1.
    if (text[q] == '>')
        return q + 1 - at;
    if ((text[q] == '-' || text[q] == '*' || text[q] == '+') && blank(q + 1))
        return q + 2 - at;
    qsizetype d = q;
    // Stops after nine digits, the most Markdown allows in a list number: for "1234567890."
    // text[d] is then the tenth digit, not the dot, and the result is 0. For "12. x" d is 2 and
    // the length is 4.
    while (d < end && d - q < 9 && text[d] >= '0' && text[d] <= '9')
        ++d;
    if (d > q && d < end && (text[d] == '.' || text[d] == ')') && blank(d + 1))
        return d + 2 - at;
    return 0;
}

// Works line by line: it steps over the whole run of markers at the line's start, remembers where
// the first one too deep begins, and leaves out the stretch from there to the end of the run.
QByteArray boundNesting(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size());
    qsizetype line = 0;
    while (line < text.size()) {
        qsizetype end = text.indexOf('\n', line);
        // The line includes its "\n", so the copies below keep the line breaks as they were.
        end = end < 0 ? text.size() : end + 1;
        qsizetype at = line;
        qsizetype cut = -1;
        // Needs no limit of its own: a marker is at least one byte long and never reaches past
        // end, so the run is used up at the latest there.
        for (int depth = 1;; ++depth) {
            const qsizetype n = containerMarker(text, at, end);
            if (n == 0)
                break;
            // Set once, at marker 17, while at goes on to the end of the run. For twenty ">"
            // followed by "hi", cut is 16 and at is 20, which leaves sixteen ">" and "hi".
            if (depth > kMaxNesting && cut < 0)
                cut = at;
            at += n;
        }
        if (cut < 0) {
            out.append(text.constData() + line, end - line);
        } else {
            out.append(text.constData() + line, cut - line);
            out.append(text.constData() + at, end - at);
        }
        line = end;
    }
    return out;
}
} // namespace

QString emojiForShortCode(const QString& code) {
    return emojiTable().value(code);
}

QString markdownToHtml(const QString& markdown) {
    static std::once_flag registered;
    // The extensions must be registered before they can be found by name below; call_once also
    // holds back a second thread until that is done.
    std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
    // Raw HTML is kept: the text browser has no script and loads no resource by itself.
    const int options = CMARK_OPT_UNSAFE | CMARK_OPT_GITHUB_PRE_LANG;
    cmark_parser* parser = cmark_parser_new(options);
    // Attached before any text is fed, as they take part in the parsing. A name that is not found
    // is passed over and its syntax stays plain text.
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
        if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, ext);
    const QByteArray bytes = boundNesting(markdown.toUtf8());
    cmark_parser_feed(parser, bytes.constData(), size_t(bytes.size()));
    cmark_node* document = cmark_parser_finish(parser);
    // The extension list belongs to the parser, so the parser may be freed only after rendering.
    char* rendered = cmark_render_html(document, options, cmark_parser_get_syntax_extensions(parser));
    QString html = QString::fromUtf8(rendered);
    // The buffer is C memory from cmark's default allocator and goes back to it, after fromUtf8
    // has made its own copy.
    cmark_get_default_mem_allocator()->free(rendered);
    cmark_node_free(document);
    cmark_parser_free(parser);

    static const QRegularExpression shortCode(QStringLiteral(":([a-z0-9_+\\-]+):"));
    // Anchored at both ends: a span holding just "#FF0000" gets a swatch, "color: #FF0000" does
    // not. Only 3, 6 or 8 hex digits count.
    static const QRegularExpression colour(
        QStringLiteral("^\\s*(#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8}))\\s*$"));
    return rewriteText(
        html,
        [](const QString& text) {
            QString out;
            qsizetype at = 0;
            auto it = shortCode.globalMatch(text);
            while (it.hasNext()) {
                const QRegularExpressionMatch m = it.next();
                const QString emoji = emojiForShortCode(m.captured(1));
                // Leaving at where it is keeps an unknown code in the text: in "10:30:45" the
                // match ":30:" has no emoji, and the final mid() copies it as written.
                if (emoji.isEmpty())
                    continue;
                out += text.mid(at, m.capturedStart() - at) + emoji;
                at = m.capturedEnd();
            }
            return out + text.mid(at);
        },
        [](const QString& code) {
            const QRegularExpressionMatch m = colour.match(code);
            if (!m.hasMatch())
                return code;
            // The capture holds just "#" and hex digits, so nothing else from the body gets into
            // the style attribute. The code text itself follows unchanged.
            return QStringLiteral("<span style=\"color:%1\">&#9632;</span>&nbsp;").arg(m.captured(1)) + code;
        });
}

QString richTextStyleSheet(const RichTextLook& look) {
    // Written as "#rrggbb"; any alpha in the look's colours is dropped.
    const QString accent = QColor(look.accent.red(), look.accent.green(), look.accent.blue()).name();
    const QString codeBg =
        look.dark ? QStringLiteral("rgba(255,255,255,0.1)") : QStringLiteral("rgba(0,0,0,0.05)");
    const QString rule = look.dark ? QStringLiteral("1px solid rgba(255,255,255,0.15)")
                                   : QStringLiteral("1px solid rgba(0,0,0,0.1)");
    // Each arg() fills the lowest number still open, everywhere it occurs, so the calls below must
    // follow the numbering. %3 stands twice and takes one value; the "%" after it is the CSS unit.
    return QStringLiteral("body { color: %1; font-size: %2px; line-height: %3%; }\n"
                          "p, li { line-height: %3%; }\n"
                          "a { color: %4; text-decoration: underline; }\n"
                          "img { border-radius: 8px; }\n"
                          "code, pre { background-color: %5; padding: 4px 8px; border-radius: 4px; "
                          "font-family: monospace; }\n"
                          "hr { border-top: %6; margin: 16px 0; }\n")
        .arg(QColor(look.text.red(), look.text.green(), look.text.blue()).name())
        .arg(look.fontSize)
        .arg(look.lineHeightPercent)
        .arg(accent, codeBg, rule);
}
