#pragma once

#include <QColor>
#include <QString>

// Panel-written bodies (notices, plan descriptions) as HTML for QTextBrowser, which runs no script
// and loads only what its view hands it.

// GitHub-flavoured Markdown to HTML: tables, strike-through, task lists, automatic links for web and
// e-mail addresses; inline HTML passes through (the text browser draws only its rich-text subset);
// emoji short codes between colons become the emoji, and a colour value in a code span gets a swatch.
QString markdownToHtml(const QString& markdown);

struct RichTextLook {
    QColor text;
    QColor accent;
    bool dark = true;
    int fontSize = 15;
    int lineHeightPercent = 160;
};

// The per-element styles of a body: links in the accent and underlined, rounded pictures, code on a
// faint tint, rules as a thin line.
QString richTextStyleSheet(const RichTextLook& look);

// The emoji of a short code ("tada" for ":tada:"), or an empty text for an unknown one.
QString emojiForShortCode(const QString& code);
