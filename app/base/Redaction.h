#pragma once

#include "base/HttpHeaders.h"
#include "base/Json.h"

#include <QString>

// The one place that decides what a log line may show of a request. Every logger of headers,
// bodies, form fields and URLs goes through these.
namespace redaction {
inline const QString kRedacted = QStringLiteral("[REDACTED]");
}

// Header map as "{Name: value, ...}" with the values of Authorization and Cookie (any case) hidden.
QString redactHeaders(const HttpHeaders& headers);

// A decoded JSON value (or a request body) for the log: null gives "null", a text stays as it is,
// maps are written "{key: value, ...}" with secret keys hidden at every depth, inside lists too.
QString redactLogMap(const Json& value);

// A form map for the "Data" lines of the session-cookie panels: "{key: value, ...}" with the
// password, token, key, secret and cookie fields hidden; "null" when there is no map.
QString redactSensitiveFields(const Json& fields);
// The same, also hiding auth_data; used by the form-post transport.
QString redactFormFields(const Json& fields);

// A URL or a text holding URLs: secret query values (token=, key=, auth=, secret=, password=, sub=,
// sid=, also as the end of a longer name), user info, and path segments or host labels that look
// like access tokens are replaced by "[REDACTED]".
QString redactUrlSecrets(const QString& text);

// A reply body for the log: JSON goes through redactLogMap, anything else through
// redactUrlSecrets; the result is cut to `limit` characters followed by "...".
QString redactBodyText(const QString& body, int limit = 200);

// The plain text form used by the redacting writers ("{a: 1, b: [x, y]}", texts unquoted).
QString logText(const Json& value);
