#include "panel/DialectPorts.h"

#include "l10n/Localizations.h"
#include "panel/ppanel/PpanelPorts.h"
#include "panel/sspanel/SspanelAccountClient.h"

QString dialectUnavailableText() {
    return currentMessages().panelTypeUnsupported();
}

namespace {
template <typename T> ApiResult<T> unavailable() {
    return ApiResult<T>::failure(dialectUnavailableText());
}
SspanelAuthOutcome unavailableAuth() {
    return {false, std::nullopt, dialectUnavailableText()};
}

dialects::PpanelFactory& ppanelFactory() {
    static dialects::PpanelFactory f;
    return f;
}
dialects::SspanelFactory& sspanelFactory() {
    static dialects::SspanelFactory f;
    return f;
}
} // namespace

QCoro::Task<ApiResult<AuthToken>> PpanelUserPort::login(QString, QString) {
    co_return unavailable<AuthToken>();
}
QCoro::Task<ApiResult<AuthToken>> PpanelUserPort::registerAccount(QString, QString, std::optional<QString>,
                                                                  std::optional<QString>) {
    co_return unavailable<AuthToken>();
}
QCoro::Task<ApiResult<AuthToken>> PpanelUserPort::resetPassword(QString, QString, QString) {
    co_return unavailable<AuthToken>();
}
QCoro::Task<ApiResult<bool>> PpanelUserPort::sendEmailCode(QString, int) {
    co_return unavailable<bool>();
}
QCoro::Task<ApiResult<User>> PpanelUserPort::getUserInfo() {
    co_return unavailable<User>();
}
QCoro::Task<ApiResult<SubscribeInfo>> PpanelUserPort::getSubscribe() {
    co_return unavailable<SubscribeInfo>();
}
QCoro::Task<ApiResult<UserSubscribe>> PpanelUserPort::getSubscribeWithUser() {
    co_return unavailable<UserSubscribe>();
}
QCoro::Task<ApiResult<bool>> PpanelUserPort::changePassword(QString) {
    co_return unavailable<bool>();
}

QCoro::Task<SspanelAuthOutcome> SspanelAccountPort::login(QString, QString) {
    co_return unavailableAuth();
}
QCoro::Task<SspanelAuthOutcome> SspanelAccountPort::registerAccount(QString, QString, QString,
                                                                    std::optional<QString>,
                                                                    std::optional<QString>) {
    co_return unavailableAuth();
}
QCoro::Task<SspanelUserOutcome> SspanelAccountPort::fetchUser() {
    co_return SspanelUserOutcome{false, std::nullopt, dialectUnavailableText(), false};
}
QCoro::Task<SspanelAuthOutcome> SspanelAccountPort::changePassword(QString, QString) {
    co_return unavailableAuth();
}

namespace dialects {
std::unique_ptr<PpanelUserPort> ppanelUser(NetworkService* network, TokenService* tokens,
                                           PpanelSiteConfig* site) {
    if (ppanelFactory())
        return ppanelFactory()();
    return site ? makePpanelUserClient(network, tokens, *site) : std::make_unique<PpanelUserPort>();
}
std::unique_ptr<SspanelAccountPort> sspanelAccount(NetworkService* network, TokenService* tokens) {
    return sspanelFactory() ? sspanelFactory()() : std::make_unique<SspanelAccountClient>(network, tokens);
}
void setPpanelUserFactory(PpanelFactory factory) {
    ppanelFactory() = std::move(factory);
}
void setSspanelAccountFactory(SspanelFactory factory) {
    sspanelFactory() = std::move(factory);
}
} // namespace dialects
