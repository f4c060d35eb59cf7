/*
 * Turns headers, JSON values, form maps, URLs and reply bodies into log text in which recognised
 * secrets are replaced by one marker. JSON is judged by key name: the entry function picks a key
 * set, a redacted copy is built, and logText prints that copy. Free text is judged by pattern:
 * named query values first, then user info, host labels and path segments of the URLs found.
 * redactBodyText chooses between the two. Bodies are cut to length only after redaction, since a
 * cut secret might go unrecognised.
 */
#include "base/Redaction.h"

#include <QRegularExpression>
#include <QSet>

namespace {

// Entries of the key sets must be lower case, because isSecretKey lowers the incoming key before
// the lookup. The whole key has to match: Access_Token is found, while token_type is not.
const QSet<QString>& logMapKeys() {
    static const QSet<QString> keys{"password", "passwd", "repasswd", "token", "auth_data", "authorization",
                                    "cookie", "secret", "api_key", "apikey", "access_token", "refresh_token",
                                    "subscribe_url",
                                    // the password-change body
                                    "old_password", "new_password"};
    return keys;
}

const QSet<QString>& sensitiveFieldKeys() {
    static const QSet<QString> keys{"password", "passwd", "repasswd", "oldpwd", "pwd",
                                    "repwd",    "token",  "key",      "secret", "cookie"};
    return keys;
}

const QSet<QString>& formFieldKeys() {
    static const QSet<QString> keys = [] {
        QSet<QString> k = sensitiveFieldKeys();
        k.insert("auth_data");
        return k;
    }();
    return keys;
}

bool isSecretKey(const std::string& key, const QSet<QString>& keys) {
    return keys.contains(QString::fromStdString(key).toLower());
}

// Copy of a JSON value with secret keys hidden in every map, also inside lists.
Json redactDeep(const Json& value, const QSet<QString>& keys) {
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            // A secret key hides its whole value, even a map or a list, without looking inside.
            if (isSecretKey(it.key(), keys))
                out[it.key()] = redaction::kRedacted.toStdString();
            else
                out[it.key()] = redactDeep(it.value(), keys);
        }
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value)
            out.push_back(redactDeep(item, keys));
        return out;
    }
    return value;
}

QString flatFields(const Json& fields, const QSet<QString>& keys) {
    if (!fields.is_object())
        return QStringLiteral("null");
    Json copy = Json::object();
    for (auto it = fields.begin(); it != fields.end(); ++it)
        copy[it.key()] = isSecretKey(it.key(), keys) ? Json(redaction::kRedacted.toStdString()) : it.value();
    return logText(copy);
}

// A segment that reads like an access token rather than a word: long, one alphabet, letters and digits.
bool looksLikeToken(const QString& segment) {
    // Sixteen characters is the least that counts: a1b2c3d4e5f6a7b8 is hidden, while
    // subscription-page has 17 characters but no digit and stays readable.
    if (segment.size() < 16)
        return false;
    bool letter = false;
    bool digit = false;
    for (const QChar c : segment) {
        if (c.isDigit() && c.unicode() < 128)
            digit = true;
        else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            letter = true;
        else if (c != '-' && c != '_')
            return false;
    }
    return letter && digit;
}

QString redactSegments(const QString& part, QChar separator) {
    QStringList pieces = part.split(separator);
    for (auto& piece : pieces) {
        if (looksLikeToken(piece))
            piece = redaction::kRedacted;
    }
    return pieces.join(separator);
}

// scheme://[userinfo@]host[:port][/path][?query][#fragment], with the path part in `rest`.
QString redactOneUrl(const QString& url) {
    // The caller must pass text that contains "://"; redactUrlSecrets does, as its URL pattern
    // requires it.
    const int schemeEnd = int(url.indexOf(QStringLiteral("://")));
    const int authorityStart = schemeEnd + 3;
    int authorityEnd = int(url.size());
    for (int i = authorityStart; i < url.size(); ++i) {
        const QChar c = url.at(i);
        if (c == '/' || c == '?' || c == '#') {
            authorityEnd = i;
            break;
        }
    }
    QString authority = url.mid(authorityStart, authorityEnd - authorityStart);
    // The last @ ends the user info, so a password that itself contains @ is hidden in full.
    const int at = int(authority.lastIndexOf('@'));
    QString userInfo;
    if (at >= 0) {
        userInfo = redaction::kRedacted + '@';
        authority = authority.mid(at + 1);
    }
    // The query and fragment are copied as they stand, because redactUrlSecrets hides the named
    // query values before it calls this.
    QString rest = url.mid(authorityEnd);
    int pathEnd = int(rest.size());
    for (int i = 0; i < rest.size(); ++i) {
        if (rest.at(i) == '?' || rest.at(i) == '#') {
            pathEnd = i;
            break;
        }
    }
    return url.left(authorityStart) + userInfo + redactSegments(authority, '.') +
           redactSegments(rest.left(pathEnd), '/') + rest.mid(pathEnd);
}

} // namespace

// Nested values are printed by recursion in the same unquoted form; numbers and booleans reach
// json::dump at the end. Nothing is hidden here, so the redacting functions pass in a finished
// copy.
QString logText(const Json& value) {
    if (value.is_null())
        return QStringLiteral("null");
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_object()) {
        QStringList parts;
        for (auto it = value.begin(); it != value.end(); ++it)
            parts.append(QString::fromStdString(it.key()) + QStringLiteral(": ") + logText(it.value()));
        return '{' + parts.join(QStringLiteral(", ")) + '}';
    }
    if (value.is_array()) {
        QStringList parts;
        for (const auto& item : value)
            parts.append(logText(item));
        return '[' + parts.join(QStringLiteral(", ")) + ']';
    }
    return json::dump(value);
}

QString redactHeaders(const HttpHeaders& headers) {
    QStringList parts;
    for (const auto& [name, value] : headers) {
        const QString lower = name.toLower();
        const bool secret = lower == QLatin1String("authorization") || lower == QLatin1String("cookie");
        parts.append(name + QStringLiteral(": ") + (secret ? redaction::kRedacted : value));
    }
    return '{' + parts.join(QStringLiteral(", ")) + '}';
}

QString redactLogMap(const Json& value) {
    return logText(redactDeep(value, logMapKeys()));
}

QString redactSensitiveFields(const Json& fields) {
    return flatFields(fields, sensitiveFieldKeys());
}

QString redactFormFields(const Json& fields) {
    return flatFields(fields, formFieldKeys());
}

QString redactUrlSecrets(const QString& text) {
    // The name may follow other letters, so access_token=abc&x=1 becomes
    // access_token=[REDACTED]&x=1. A value runs up to the next & or the end of the text, spaces
    // included.
    static const QRegularExpression query(
        QStringLiteral("((?:token|key|auth|secret|password|sub|sid)=)([^&]+)"),
        QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    // This has to run before the URL pass, which leaves queries alone. The URL pattern allows the
    // marker's brackets, so a URL still matches past an inserted marker.
    out.replace(query, QStringLiteral("\\1") + redaction::kRedacted);

    static const QRegularExpression urls(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://[^\\s\"'<>]+"));
    QString result;
    qsizetype last = 0;
    auto it = urls.globalMatch(out);
    bool anyUrl = false;
    while (it.hasNext()) {
        const auto m = it.next();
        anyUrl = true;
        result += out.mid(last, m.capturedStart() - last);
        result += redactOneUrl(m.captured());
        last = m.capturedEnd();
    }
    result += out.mid(last);
    // A bare path ("/link/<token>?sub=1") is redacted like the path of a URL.
    if (!anyUrl && result.startsWith('/')) {
        int pathEnd = int(result.size());
        for (int i = 0; i < result.size(); ++i) {
            if (result.at(i) == '?' || result.at(i) == '#' || result.at(i).isSpace()) {
                pathEnd = i;
                break;
            }
        }
        result = redactSegments(result.left(pathEnd), '/') + result.mid(pathEnd);
    }
    return result;
}

QString redactBodyText(const QString& body, int limit) {
    QString text;
    // A bare JSON string or number parses too, but has no keys to judge by, so it takes the text
    // path.
    if (const auto parsed = json::parse(body); parsed && (parsed->is_object() || parsed->is_array()))
        text = redactLogMap(*parsed);
    else
        text = redactUrlSecrets(body);
    // A negative limit means no cut. With 200, a text of 201 characters comes out as its first 200
    // plus three dots.
    if (limit >= 0 && text.size() > limit)
        text = text.left(limit) + QStringLiteral("...");
    return text;
}

namespace {
// Group 1 takes the scheme and host, group 2 the rest from the first slash, question mark or hash.
// A comma, ] or } also ends a link, since logText puts them right after unquoted values.
const QRegularExpression& linkPattern() {
    static const QRegularExpression link(QStringLiteral(
        "([A-Za-z][A-Za-z0-9+.-]*://[^/?#\\s\"'<>@,\\]}]*@?[^/?#\\s\"'<>,\\]}]*)([/?#][^\\s\"'<>,\\]}]*)?"));
    return link;
}

QString linksToOrigins(const QString& text) {
    QString out;
    qsizetype last = 0;
    auto it = linkPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        const QString origin = redactUrlSecrets(m.captured(1));
        // A link with nothing after the host is printed as its origin; otherwise the whole
        // remainder, even a lone slash, becomes /[REDACTED].
        out += m.captured(2).isEmpty() ? origin : origin + '/' + redaction::kRedacted;
        last = m.capturedEnd();
    }
    out += text.mid(last);
    return out;
}
} // namespace

QString redactPaymentReply(const QString& body, int limit) {
    // The -1 postpones the cut, so links are reduced on the full text and the limit cannot split
    // one first.
    QString text = linksToOrigins(redactBodyText(body, -1));
    if (limit >= 0 && text.size() > limit)
        text = text.left(limit) + QStringLiteral("...");
    return text;
}
