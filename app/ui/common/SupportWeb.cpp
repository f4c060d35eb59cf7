/*
 * Decides what an embedded support page may do and prepares the data passed between page and app.
 * The two bridge rules each let their own addresses load inside and hand everything else to one
 * shared rule, which opens web links in the browser and blocks the rest. The other functions turn
 * file names, accept lists, console messages and strings into the form the other side expects.
 * None of them keeps state, so they can be called in any order.
 */
#include "ui/common/SupportWeb.h"

#include "base/Json.h"
#include "base/Redaction.h"

#include <QStringList>

namespace supportweb {

bool hostMatches(const QString& host, const QString& domain) {
    // Two empty names would otherwise compare as equal, and an empty domain would reduce the
    // suffix to a lone dot.
    if (host.isEmpty() || domain.isEmpty())
        return false;
    const QString h = host.toLower();
    const QString d = domain.toLower();
    return h == d || h.endsWith(QLatin1Char('.') + d);
}

Navigation external(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty())
        return Navigation::openExternally;
    return Navigation::block;
}

namespace {
// Judged by the scheme alone, as these addresses name no host to compare.
bool isInline(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("about") || scheme == QLatin1String("data");
}
} // namespace

Navigation chatwootBridge(const QUrl& url, const QString& hostedDomain, const QString& installationUrl) {
    if (isInline(url))
        return Navigation::proceed;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        if (hostMatches(url.host(), hostedDomain))
            return Navigation::proceed;
        const QUrl installation(installationUrl);
        if (!installation.host().isEmpty() &&
            url.host().compare(installation.host(), Qt::CaseInsensitive) == 0)
            return Navigation::proceed;
    }
    return external(url);
}

Navigation customBridge(const QUrl& url) {
    // Plain http is not in this list, so it falls through to external() and opens in the browser.
    if (isInline(url) || url.scheme().toLower() == QLatin1String("https"))
        return Navigation::proceed;
    return external(url);
}

// The scheme must not be empty, or two empty URLs would pass as the same origin.
bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(-1) == b.port(-1) &&
           !a.scheme().isEmpty();
}

QString injectBridgeData(const QString& html, const QString& bridgeText) {
    const QString head = QStringLiteral("</head>");
    const qsizetype at = html.indexOf(head);
    if (at < 0)
        return html;
    QString out = html;
    // At the end of the head the script runs before any script in the body, which can then read
    // window.BRIDGE_DATA; one earlier in the head runs before it is set.
    out.replace(at, head.size(),
                QStringLiteral("<script>window.BRIDGE_DATA = \"") + bridgeText +
                    QStringLiteral("\";</script></head>"));
    return out;
}

QString mimeTypeForFileName(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return QStringLiteral("application/octet-stream");
    // Only the part after the last dot counts: "a.b.PNG" gives "png". A name ending in a dot gives
    // an empty extension and falls through to the general type.
    const QString ext = fileName.mid(dot + 1).toLower();
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    static const QList<std::pair<QString, QString>> table = {
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("webp"), QStringLiteral("image/webp")},
        {QStringLiteral("mp4"), QStringLiteral("video/mp4")},
        {QStringLiteral("mov"), QStringLiteral("video/quicktime")},
        {QStringLiteral("webm"), QStringLiteral("video/webm")},
        {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
    };
    for (const auto& [e, mime] : table) {
        if (e == ext)
            return mime;
    }
    return QStringLiteral("application/octet-stream");
}

QString fileFilterForAccept(const QString& accept) {
    const QString images = QStringLiteral("*.jpg *.jpeg *.png *.gif *.webp");
    const QString videos = QStringLiteral("*.mp4 *.mov *.webm");
    QStringList patterns;
    bool any = false;
    const auto add = [&](const QString& list) {
        for (const QString& p : list.split(QLatin1Char(' ')))
            if (!patterns.contains(p))
                patterns << p;
    };
    for (QString item : accept.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        item = item.trimmed().toLower();
        if (item.isEmpty())
            continue;
        if (item == QLatin1String("*/*") || item == QLatin1String("*")) {
            any = true;
        } else if (item == QLatin1String("image/*")) {
            add(images);
        } else if (item == QLatin1String("video/*")) {
            add(videos);
        } else if (item.startsWith(QLatin1Char('.'))) {
            // Only plain extensions: a pattern from the page never widens into a path.
            const QString ext = item.mid(1);
            // An entry with any other character is dropped whole, such as ".tar.gz" for its inner
            // dot.
            if (!ext.isEmpty() &&
                std::all_of(ext.cbegin(), ext.cend(), [](QChar c) { return c.isLetterOrNumber(); }))
                add(QStringLiteral("*.") + ext);
        } else {
            static const QList<std::pair<QString, QString>> byType = {
                {QStringLiteral("image/jpeg"), QStringLiteral("*.jpg *.jpeg")},
                {QStringLiteral("image/png"), QStringLiteral("*.png")},
                {QStringLiteral("image/gif"), QStringLiteral("*.gif")},
                {QStringLiteral("image/webp"), QStringLiteral("*.webp")},
                {QStringLiteral("video/mp4"), QStringLiteral("*.mp4")},
                {QStringLiteral("video/quicktime"), QStringLiteral("*.mov")},
                {QStringLiteral("video/webm"), QStringLiteral("*.webm")},
                {QStringLiteral("application/pdf"), QStringLiteral("*.pdf")},
            };
            // A type not in the table adds nothing.
            for (const auto& [type, list] : byType)
                if (type == item)
                    add(list);
        }
    }
    // An empty list, or one with no usable entry, must not leave the dialog without a filter, so
    // it shows all files.
    if (patterns.isEmpty())
        any = true;
    QStringList filters;
    if (!patterns.isEmpty())
        filters << QStringLiteral("(%1)").arg(patterns.join(QLatin1Char(' ')));
    if (any)
        filters << QStringLiteral("(*)");
    // ";;" is what Qt's file dialogs expect between filters.
    return filters.join(QStringLiteral(";;"));
}

QString consoleLogLine(const QString& level, const QString& message) {
    // Redaction comes before the cut, so it works on whole addresses and not on one broken off at
    // the limit.
    QString text = redactUrlSecrets(message);
    // Keeps a message of several lines on one log line.
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (text.size() > kConsoleLimit)
        text = text.left(kConsoleLimit) + QStringLiteral("...");
    return QStringLiteral("[WebView Console] ") + level + QStringLiteral(": ") + text;
}

QString jsString(const QString& text) {
    return QString::fromStdString(Json(text.toStdString()).dump(-1, ' ', true));
}

} // namespace supportweb
