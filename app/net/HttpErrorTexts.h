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

inline const QString kCloudflareChallengeText =
    QStringLiteral("检测到 Cloudflare 防护（5秒盾），APP 无法通过此验证。请联系服务商在 Cloudflare "
                   "中关闭\"Under Attack\"模式或将 API "
                   "域名加入白名单");
inline const QString kSessionExpiredText = QStringLiteral("登录已过期，请重新登录");
inline const QString kCertificateTitle = QStringLiteral("服务器证书校验失败");
inline const QString kCertificateMessage =
    QStringLiteral("本机系统根证书可能过旧，无法验证服务器证书。请运行系统更新后重试，或联系客服。");

// The most a panel reply may hold: the largest a real panel sends (a long server list) is well under it.
inline constexpr qint64 kMaxPanelReplyBytes = 8 * 1024 * 1024;

// The error for a transport failure without a usable reply. A TLS verification failure becomes a
// NetworkUnavailableError with the certificate texts, so the screens can say what is wrong.
[[noreturn]] void throwTransportError(const TransportError& error);
// Only the message of the above (for logs and tests), in the current locale.
QString transportErrorText(const TransportError& error);
// "Network error" in the current locale: a request that ended without any answer to show.
QString networkErrorText();
