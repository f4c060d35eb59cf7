#pragma once

#include <QString>
#include <QUrl>

// The rules of the customer-service web pages, as pure functions.
namespace supportweb {

enum class Navigation { proceed, openExternally, block };

// The host is the domain itself or one of its subdomains, compared label by label (case aside):
// "evil-chatwoot.com" or "chatwoot.com.evil.net" are not "chatwoot.com".
bool hostMatches(const QString& host, const QString& domain);

// Only web links leave the app; any other scheme (file:, javascript:, custom handlers) is dropped.
Navigation external(const QUrl& url);
// The Chatwoot bridge: about:, data:, the hosted service's domain and the configured installation's
// host load inside; other web links open in the browser.
Navigation chatwootBridge(const QUrl& url, const QString& hostedDomain, const QString& installationUrl);
// The custom bridge: https:, about: and data: load inside; other web links open in the browser.
Navigation customBridge(const QUrl& url);

// Same scheme, host and port.
bool sameOrigin(const QUrl& a, const QUrl& b);

// The bridge text placed before the first "</head>"; a page without one stays as it is.
QString injectBridgeData(const QString& html, const QString& bridgeText);

// The MIME type of a picked file by the extension of its name.
QString mimeTypeForFileName(const QString& fileName);
// The file dialog's filter for an input's accept list ("image/*,.pdf", "*/*").
QString fileFilterForAccept(const QString& accept);

// A console line of a page for the log: level, then the message cut and with secrets hidden.
QString consoleLogLine(const QString& level, const QString& message);
constexpr int kConsoleLimit = 300;

// A JavaScript string literal (JSON escaping, non-ASCII as \u escapes).
QString jsString(const QString& text);

// Settings of the hosted Chatwoot service.
inline const QString kHostedChatwootDomain = QStringLiteral("chatwoot.com");
inline const QString kHostedChatwootApp = QStringLiteral("https://app.chatwoot.com");
inline const QString kCustomBridgeBase = QStringLiteral("https://localhost");

} // namespace supportweb
