#pragma once

#include "panel/tokenstyle/TokenStyleApi.h"

// Guest calls of the token-style panel that are not about one account.
class CommApi : public TokenStyleApi {
public:
    CommApi(NetworkService* network = nullptr, TokenService* tokens = nullptr);

    // The e-mail code for registration or reset; the token-style panels do not tell the two
    // apart, PPanel does (type 1 or 2).
    QCoro::Task<ApiResult<bool>> sendEmailCode(QString email, QString scene = QStringLiteral("register"));
};
