#pragma once

#include "net/HttpTypes.h"

#include <QString>

#include <optional>

// Recognising what sits in front of a panel (nginx, CDNs, Cloudflare) and the fixed user texts
// for failed requests.

bool isJsonResponse(const HttpResponse& response);
bool looksLikeChallengePage(const QString& lowerBody);
bool isCloudflareChallenge(const HttpResponse& response);
bool isCdnErrorPage(const HttpResponse& response);

enum class EndpointFailureKind { host, route, none };
struct EndpointFailure {
    EndpointFailureKind kind = EndpointFailureKind::none;
    QString reason;
};
EndpointFailure classifyEndpointFailure(const HttpResponse& response);

// `operation` absent means no prefix; present (even empty) with accessDenied gives the prefix.
QString friendlyHttpErrorMessage(int status, const std::optional<QString>& operation = std::nullopt,
                                 bool accessDenied = false);

// "<operation> failed: <reason>" in the current locale; without an operation, the reason alone.
QString withOperation(const std::optional<QString>& operation, const QString& reason);
// "<operation> failed, please try again later" in the current locale.
QString operationFailedText(const QString& operation);

// Fixed user texts, in the current locale.
QString cloudflareChallengeText();
QString sessionExpiredText();
QString certificateTitle();
QString certificateMessage();

// The most a panel reply may hold: the largest a real panel sends (a long server list) is well under it.
inline constexpr qint64 kMaxPanelReplyBytes = 8 * 1024 * 1024;

// The error for a transport failure without a usable reply. A TLS verification failure becomes a
// NetworkUnavailableError with the certificate texts, so the screens can say what is wrong.
[[noreturn]] void throwTransportError(const TransportError& error);
// Only the message of the above (for logs and tests), in the current locale.
QString transportErrorText(const TransportError& error);
// "Network error" in the current locale: a request that ended without any answer to show.
QString networkErrorText();
