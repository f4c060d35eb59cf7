#include "panel/sspanel/SspanelAccountClient.h"

#include "panel/sspanel/SSPanelMetronAuthApi.h"
#include "panel/sspanel/SSPanelMetronUserApi.h"

namespace {
SspanelAuthOutcome outcomeOf(const SspanelAuthResult& r) {
    return {r.success, r.cookie, r.message};
}
} // namespace

QCoro::Task<SspanelAuthOutcome> SspanelAccountClient::login(QString email, QString password) {
    SSPanelMetronAuthApi api(m_network, m_tokens);
    const SspanelAuthResult r = co_await api.login(email, password);
    co_return outcomeOf(r);
}

QCoro::Task<SspanelAuthOutcome> SspanelAccountClient::registerAccount(QString name, QString email,
                                                                      QString password,
                                                                      std::optional<QString> inviteCode,
                                                                      std::optional<QString> emailCode) {
    SSPanelMetronAuthApi api(m_network, m_tokens);
    const SspanelAuthResult r = co_await api.registerAccount(email, emailCode, inviteCode, name, password);
    co_return outcomeOf(r);
}

QCoro::Task<SspanelUserOutcome> SspanelAccountClient::fetchUser() {
    SSPanelMetronUserApi api(m_network, m_tokens);
    const SspanelResult<SspanelUserInfo> r = co_await api.getUserInfo();
    SspanelUserOutcome out;
    out.success = r.success && r.data;
    if (out.success)
        out.user = SSPanelMetronUserApi::toUser(*r.data);
    out.message = r.message;
    out.sessionInvalid = r.sessionInvalid;
    out.softFailure = r.softFailure;
    co_return out;
}

QCoro::Task<SspanelAuthOutcome> SspanelAccountClient::changePassword(QString newPassword,
                                                                     QString oldPassword) {
    SSPanelMetronUserApi api(m_network, m_tokens);
    const SspanelResult<bool> r = co_await api.changePassword(newPassword, oldPassword);
    co_return SspanelAuthOutcome{r.success, std::nullopt, r.message};
}
