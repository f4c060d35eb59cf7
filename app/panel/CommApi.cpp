#include "panel/CommApi.h"

#include "config/AppConfigService.h"
#include "l10n/Localizations.h"
#include "net/HttpErrorTexts.h"
#include "panel/DialectPorts.h"
#include "panel/ppanel/PpanelUserApi.h"
#include "panel/sspanel/SSPanelMetronAuthApi.h"

namespace {
QString sendCodeFailedText() {
    return operationFailedText(currentMessages().opSendCode());
}
QString panelConfigOperation() {
    return currentMessages().opPanelConfig();
}

// The one cached configuration and the panel URL it came from.
struct CachedPanelConfig {
    PanelConfig config;
    QString panelUrl;
};
std::optional<CachedPanelConfig>& panelConfigCache() {
    static std::optional<CachedPanelConfig> cache;
    return cache;
}
} // namespace

CommApi::CommApi(NetworkService* network, TokenService* tokens, const AppConfigService& config,
                 PpanelSiteConfig* ppanelSite)
    : TokenStyleApi(network, tokens, config, ppanelSite) {}

QCoro::Task<ApiResult<bool>> CommApi::sendEmailCode(QString email, QString scene) {
    return guarded<bool>(
        QString(),
        [this, email, scene]() -> QCoro::Task<ApiResult<bool>> {
            if (config().isPpanel()) {
                auto ppanel = dialects::ppanelUser(network(), tokens(), ppanelSite());
                co_return co_await ppanel->sendEmailCode(email, scene == QLatin1String("reset") ? 2 : 1);
            }
            if (config().isSspanelMetron()) {
                SSPanelMetronAuthApi sspanel(network(), tokens());
                const SspanelResult<bool> r = co_await sspanel.sendEmailCode(email);
                if (r.success)
                    co_return ApiResult<bool>::success(true);
                co_return ApiResult<bool>::failure(r.message.value_or(sendCodeFailedText()));
            }
            const Json body = {{"email", email.toStdString()}};
            const HttpResponse reply = co_await post(QStringLiteral("api/v1/passport/comm/sendEmailVerify"),
                                                     body, false, Repeatable::yes);
            co_return parseActionResponse(reply, currentMessages().opSendCode());
        },
        sendCodeFailedText());
}

void CommApi::clearPanelConfigCache() {
    panelConfigCache().reset();
}

QCoro::Task<ApiResult<PanelConfig>> CommApi::getPanelConfig() {
    auto& cache = panelConfigCache();
    const QString panelUrl = config().apiSettings().primaryUrl();
    // Another panel's settings would open or close registration wrongly.
    if (cache && cache->panelUrl != panelUrl)
        cache.reset();
    if (cache)
        co_return ApiResult<PanelConfig>::success(cache->config);

    if (config().isPpanel()) {
        if (!ppanelSite())
            co_return ApiResult<PanelConfig>::failure(dialectUnavailableText());
        PpanelUserApi ppanel(network(), tokens(), *ppanelSite());
        const ApiResult<Json> site = co_await ppanel.getSiteConfig();
        if (!site.isSuccess() || !site.data())
            co_return ApiResult<PanelConfig>::failure(
                site.message().value_or(currentMessages().operationFailed(currentMessages().opPanelConfig())),
                site.statusCode());
        try {
            const PanelConfig config = PanelConfig::fromPpanelSiteConfig(*site.data());
            cache = CachedPanelConfig{config, panelUrl};
            co_return ApiResult<PanelConfig>::success(config);
        } catch (const std::exception& e) {
            // Callers may have started this without waiting: a failure, never an escaping error.
            appLog(QStringLiteral("[CommApi] getPanelConfig 映射失败: ") + errorText(e));
            co_return ApiResult<PanelConfig>::failure(
                withOperation(panelConfigOperation(), currentMessages().invalidDataFormat()));
        }
    }

    try {
        const HttpResponse reply =
            co_await get(QStringLiteral("api/v1/guest/comm/config"), HttpHeaders(), false);
        ApiResult<PanelConfig> result =
            parseResponse<PanelConfig>(reply, &PanelConfig::fromJson, panelConfigOperation());
        if (result.isSuccess() && result.data())
            cache = CachedPanelConfig{*result.data(), panelUrl};
        co_return result;
    } catch (const std::exception&) {
        co_return ApiResult<PanelConfig>::failure(operationFailedText(currentMessages().opPanelConfig()));
    }
}
