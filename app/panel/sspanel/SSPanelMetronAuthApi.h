#pragma once

#include "panel/sspanel/SSPanelMetronBaseApi.h"

// The result of a sign-in or registration: the session cookie on success.
struct SspanelAuthResult {
    bool success = false;
    std::optional<QString> cookie;
    std::optional<QString> message;

    static SspanelAuthResult ok(QString cookie, std::optional<QString> message) {
        return {true, std::move(cookie), std::move(message)};
    }
    static SspanelAuthResult failure(QString message) { return {false, std::nullopt, std::move(message)}; }
};

// Sign-in, registration and the e-mail code of an SSPanel-Metron panel: form posts to the site's
// own pages without the session cookie. Sign-in and registration try the configured API URLs in
// turn when a URL fails.
class SSPanelMetronAuthApi : public SSPanelMetronBaseApi {
public:
    using SSPanelMetronBaseApi::SSPanelMetronBaseApi;

    QCoro::Task<SspanelAuthResult> login(QString email, QString password);
    QCoro::Task<SspanelAuthResult> registerAccount(QString email, std::optional<QString> emailCode,
                                                   std::optional<QString> inviteCode, QString name,
                                                   QString password);
    QCoro::Task<SspanelResult<bool>> sendEmailCode(QString email);

private:
    QCoro::Task<HttpResponse> postForm(QString page, Json fields, int attempt);
};
