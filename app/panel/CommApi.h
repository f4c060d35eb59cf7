#pragma once

#include "panel/PanelConfig.h"
#include "panel/tokenstyle/TokenStyleApi.h"

// Guest calls of the token-style panel that are not about one account.
class CommApi : public TokenStyleApi {
public:
    CommApi(NetworkService* network, TokenService* tokens, const AppConfigService& config,
            PpanelSiteConfig* ppanelSite = nullptr);

    // The e-mail code for registration or reset; the token-style panels do not tell the two
    // apart, PPanel does (type 1 or 2).
    QCoro::Task<ApiResult<bool>> sendEmailCode(QString email, QString scene = QStringLiteral("register"));

    // The registration and sign-in settings of the panel, kept for the process once obtained
    // (shared by every CommApi) and dropped when the panel URL changes.
    QCoro::Task<ApiResult<PanelConfig>> getPanelConfig();
    static void clearPanelConfigCache();
};
