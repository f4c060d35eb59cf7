#include "auth/AccountActionService.h"

#include "base/AppLog.h"
#include "config/AppConfigService.h"
#include "l10n/Localizations.h"
#include "panel/UserApi.h"

namespace {
const QString kLog = QStringLiteral("[AccountActionService] ");

void log(const QString& text) {
    appLog(kLog + text);
}

// One guarded panel action: the feature gate, the request, the success step, the error texts.
QCoro::Task<bool> runAction(PanelFeature feature, QString disabledLog, QString failText,
                            std::function<QCoro::Task<ApiResult<bool>>()> request,
                            AccountActionService::ErrorSetter setError, AccountActionService::Action after) {
    if (!AppConfigService::instance()->isFeatureEnabled(feature)) {
        log(disabledLog);
        co_return false;
    }
    try {
        const ApiResult<bool> result = co_await request();
        if (result.isSuccess()) {
            if (after)
                co_await after();
            co_return true;
        }
        const QString message = result.message().value_or(QString());
        if (setError)
            setError(message.isEmpty() ? failText : message);
        co_return false;
    } catch (const std::exception& e) {
        log(failText + QStringLiteral(": ") + errorText(e));
        if (setError)
            setError(failText);
        co_return false;
    }
}
} // namespace

AccountActionService::AccountActionService(UserApi* api) : m_api(api) {
    if (!m_api)
        qFatal("AccountActionService: built without a user API");
}

UserApi& AccountActionService::api() const {
    return *m_api;
}

QCoro::Task<bool> AccountActionService::deleteAccount(ErrorSetter setError, Action onSuccess) {
    UserApi* userApi = &api();
    return runAction(
        PanelFeature::deleteAccount, QStringLiteral("删除账户功能未启用"),
        currentMessages().operationFailed(currentMessages().opDeleteAccount()),
        [userApi] { return userApi->deleteAccount(); }, std::move(setError), std::move(onSuccess));
}

QCoro::Task<bool> AccountActionService::renewTraffic(ErrorSetter setError, Action refresh) {
    UserApi* userApi = &api();
    return runAction(
        PanelFeature::newPeriod, QStringLiteral("流量续期功能未启用"),
        currentMessages().operationFailed(currentMessages().opRenewTraffic()),
        [userApi] { return userApi->newPeriod(); }, std::move(setError), std::move(refresh));
}

QCoro::Task<GiftCardRedeemResult> AccountActionService::redeemGiftCard(QString code, Action refresh) {
    const QString failText = currentMessages().operationFailed(currentMessages().opRedeemGiftCard());
    if (code.isEmpty())
        co_return GiftCardRedeemResult{false, currentMessages().giftCardCodeMissing()};
    UserApi& userApi = api();
    try {
        const bool xboard = AppConfigService::instance()->isXboard();
        // Xboard has its own redemption route.
        std::optional<ApiResult<GiftCardRedeemResult>> reply;
        if (xboard)
            reply.emplace(co_await userApi.redeemGiftcardCode(code));
        else
            reply.emplace(co_await userApi.redeemGiftcard(code));
        const ApiResult<GiftCardRedeemResult>& result = *reply;
        if (result.isSuccess() && result.data()) {
            if (refresh)
                co_await refresh();
            co_return GiftCardRedeemResult(*result.data());
        }
        const QString message = result.message().value_or(QString());
        co_return GiftCardRedeemResult{false, message.isEmpty() ? failText : message};
    } catch (const std::exception& e) {
        log(failText + QStringLiteral(": ") + errorText(e));
        co_return GiftCardRedeemResult{false, failText};
    }
}
