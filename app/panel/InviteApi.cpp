#include "panel/InviteApi.h"

#include "base/JsonRead.h"
#include "config/AppConfigService.h"
#include "l10n/Localizations.h"
#include "net/HttpErrorTexts.h"
#include "panel/SupportPorts.h"
#include "panel/sspanel/SspanelSupportClient.h"

namespace {

constexpr char kFacade[] = "InviteApi";
QString fetchFailedText() {
    return operationFailedText(currentMessages().opInviteInfo());
}

// What a code request gave: the code itself, or only the word that one was made.
struct SavedCode {
    std::optional<QString> code;
    bool madeWithoutCode = false;
};

// SSPanel-Metron pays commission out through its own pages: nothing to send.
ApiResult<bool> sspanelUnsupported() {
    return ApiResult<bool>::failure(currentMessages().panelOperationUnsupported());
}

SavedCode savedCodeFrom(const Json& data) {
    if (data.is_object()) {
        if (const Json* code = jsonread::member(data, "code"))
            return {jsonread::textForm(code), false};
    }
    // The server families answer true and leave the code to the next fetch.
    if (data.is_boolean() && data.get<bool>())
        return {std::nullopt, true};
    return {jsonread::textForm(&data), false};
}

} // namespace

InviteApi::CurrentUserSource& InviteApi::currentUserSource() {
    static CurrentUserSource source;
    return source;
}

void InviteApi::setCurrentUserSource(CurrentUserSource source) {
    currentUserSource() = std::move(source);
}

InviteApi::InviteApi(NetworkService* network, TokenService* tokens, const AppConfigService& config,
                     PpanelSiteConfig* ppanelSite)
    : TokenStyleApi(network, tokens, config, ppanelSite) {}

QCoro::Task<ApiResult<InviteInfo>> InviteApi::fetchTokenStyle() {
    const HttpResponse reply = co_await authedGet(QStringLiteral("api/v1/user/invite/fetch"));
    logResponse(kFacade, "fetch", reply);
    co_return parseResponse<InviteInfo>(reply, &InviteInfo::fromTokenJson);
}

QCoro::Task<ApiResult<InviteInfo>> InviteApi::fetch() {
    return guarded<InviteInfo>(
        errorLinePrefix(kFacade, "fetch"),
        [this]() -> QCoro::Task<ApiResult<InviteInfo>> {
            if (config().isPpanel())
                co_return co_await dialects::ppanelInvite(network(), tokens(), ppanelSite())->fetch();
            if (config().isSspanelMetron())
                co_return co_await sspanelsupport::inviteInfo(network(), tokens());
            co_return co_await fetchTokenStyle();
        },
        fetchFailedText());
}

QString InviteApi::noManualCodeText() {
    return currentMessages().manualInviteCodeUnsupported();
}

QCoro::Task<ApiResult<QString>> InviteApi::generatePpanel() {
    const CurrentUserSource& source = currentUserSource();
    std::optional<User> user;
    if (source)
        user = co_await source(true);
    if (user && user->inviteCode && !user->inviteCode->isEmpty())
        co_return ApiResult<QString>::success(*user->inviteCode);
    co_return ApiResult<QString>::failure(noManualCodeText());
}

// SSPanel-Metron makes the user's code itself; it is the one the invitation data carry.
QCoro::Task<ApiResult<QString>> InviteApi::generateSspanel() {
    const ApiResult<InviteInfo> info = co_await sspanelsupport::inviteInfo(network(), tokens());
    if (!info.isSuccess())
        co_return info.failureAs<QString>();
    if (!info.data()->codes.isEmpty())
        co_return ApiResult<QString>::success(info.data()->codes.first().code);
    co_return ApiResult<QString>::failure(noManualCodeText());
}

QCoro::Task<ApiResult<QString>> InviteApi::generate() {
    return guarded<QString>(
        errorLinePrefix(kFacade, "generate"),
        [this]() -> QCoro::Task<ApiResult<QString>> {
            if (config().isPpanel())
                co_return co_await generatePpanel();
            if (config().isSspanelMetron())
                co_return co_await generateSspanel();
            const HttpResponse reply = co_await authedGet(QStringLiteral("api/v1/user/invite/save"));
            logResponse(kFacade, "generate", reply);
            const ApiResult<SavedCode> saved = parseResponse<SavedCode>(reply, &savedCodeFrom);
            if (!saved.isSuccess())
                co_return saved.failureAs<QString>();
            if (!saved.data()->madeWithoutCode)
                co_return ApiResult<QString>::success(saved.data()->code.value_or(QString()));
            // The code exists now; the newest one is listed last. When the list cannot be read
            // the request still succeeded, and the screen reloads the codes anyway.
            const ApiResult<InviteInfo> codes = co_await fetchTokenStyle();
            if (codes.isSuccess() && !codes.data()->codes.isEmpty())
                co_return ApiResult<QString>::success(codes.data()->codes.last().code);
            co_return ApiResult<QString>::success(QString());
        },
        operationFailedText(currentMessages().opGenerateInviteCode()));
}

QCoro::Task<ApiResult<bool>> InviteApi::withdraw(QString method, QString account) {
    return guarded<bool>(
        errorLinePrefix(kFacade, "withdraw"),
        [this, method, account]() -> QCoro::Task<ApiResult<bool>> {
            if (config().isPpanel())
                co_return co_await dialects::ppanelInvite(network(), tokens(), ppanelSite())
                    ->withdraw(method, account);
            if (config().isSspanelMetron())
                co_return sspanelUnsupported();
            const Json body = {{"withdraw_method", method.toStdString()},
                               {"withdraw_account", account.toStdString()}};
            const HttpResponse reply =
                co_await authedPost(QStringLiteral("api/v1/user/ticket/withdraw"), body);
            co_return parseActionResponse(reply);
        },
        operationFailedText(currentMessages().opWithdraw()));
}

QCoro::Task<ApiResult<bool>> InviteApi::transfer(qint64 amount) {
    return guarded<bool>(
        errorLinePrefix(kFacade, "transfer"),
        [this, amount]() -> QCoro::Task<ApiResult<bool>> {
            if (config().isPpanel())
                co_return co_await dialects::ppanelInvite(network(), tokens(), ppanelSite())
                    ->transfer(amount);
            if (config().isSspanelMetron())
                co_return sspanelUnsupported();
            const Json body = {{"transfer_amount", amount}};
            const HttpResponse reply = co_await authedPost(QStringLiteral("api/v1/user/transfer"), body);
            co_return parseActionResponse(reply);
        },
        operationFailedText(currentMessages().opTransfer()));
}
