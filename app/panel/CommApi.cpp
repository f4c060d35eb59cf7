#include "panel/CommApi.h"

#include "config/AppConfigService.h"
#include "panel/DialectPorts.h"

namespace {
const QString kSendCodeFailed = QStringLiteral("发送验证码失败，请稍后重试");
}

CommApi::CommApi(NetworkService* network, TokenService* tokens) : TokenStyleApi(network, tokens) {}

QCoro::Task<ApiResult<bool>> CommApi::sendEmailCode(QString email, QString scene) {
    return guarded<bool>(
        QString(),
        [this, email, scene]() -> QCoro::Task<ApiResult<bool>> {
            if (AppConfigService::instance()->isPpanel()) {
                auto ppanel = dialects::ppanelUser();
                co_return co_await ppanel->sendEmailCode(email, scene == QLatin1String("reset") ? 2 : 1);
            }
            const Json body = {{"email", email.toStdString()}};
            const HttpResponse reply = co_await post(QStringLiteral("api/v1/passport/comm/sendEmailVerify"),
                                                     body, false, Repeatable::yes);
            co_return parseActionResponse(reply, QStringLiteral("发送验证码"));
        },
        kSendCodeFailed);
}
