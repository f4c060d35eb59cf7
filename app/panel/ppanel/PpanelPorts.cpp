#include "panel/ppanel/PpanelPorts.h"

#include "base/AppLog.h"
#include "config/ConfigNeighbours.h"
#include "l10n/Localizations.h"
#include "models/AccountRecords.h"
#include "panel/NoticeApi.h"
#include "panel/ppanel/PpanelSiteConfig.h"
#include "panel/ppanel/PpanelSubscriptionState.h"
#include "panel/ppanel/PpanelSupportApi.h"
#include "panel/ppanel/PpanelUserApi.h"

namespace {

class PpanelUserClient : public PpanelUserPort {
public:
    PpanelUserClient(NetworkService* network, TokenService* tokens, PpanelSiteConfig& site)
        : m_api(network, tokens, site) {}
    QCoro::Task<ApiResult<AuthToken>> login(QString email, QString password) override {
        co_return co_await m_api.login(email, password);
    }
    QCoro::Task<ApiResult<AuthToken>> registerAccount(QString email, QString password,
                                                      std::optional<QString> emailCode,
                                                      std::optional<QString> inviteCode) override {
        co_return co_await m_api.registerAccount(email, password, emailCode, inviteCode);
    }
    QCoro::Task<ApiResult<AuthToken>> resetPassword(QString email, QString code, QString password) override {
        co_return co_await m_api.resetPassword(email, code, password);
    }
    QCoro::Task<ApiResult<bool>> sendEmailCode(QString email, int type) override {
        co_return co_await m_api.sendEmailCode(email, type);
    }
    QCoro::Task<ApiResult<User>> getUserInfo() override { co_return co_await m_api.getUserInfo(); }
    QCoro::Task<ApiResult<SubscribeInfo>> getSubscribe() override { co_return co_await m_api.getSubscribe(); }
    QCoro::Task<ApiResult<UserSubscribe>> getSubscribeWithUser() override {
        co_return co_await m_api.getSubscribeWithUser();
    }
    QCoro::Task<ApiResult<bool>> changePassword(QString newPassword) override {
        co_return co_await m_api.changePassword(newPassword);
    }

private:
    PpanelUserApi m_api;
};

class PpanelTicketClient : public PpanelTicketPort {
public:
    PpanelTicketClient(NetworkService* network, TokenService* tokens) : m_api(network, tokens) {}
    QCoro::Task<ApiResult<QList<Ticket>>> fetch() override { co_return co_await m_api.fetch(); }
    QCoro::Task<ApiResult<TicketDetail>> getDetail(qint64 id) override {
        co_return co_await m_api.getDetail(id);
    }
    QCoro::Task<ApiResult<Ticket>> create(QString subject, QString message) override {
        co_return co_await m_api.create(subject, message);
    }
    QCoro::Task<ApiResult<bool>> reply(qint64 id, QString message) override {
        co_return co_await m_api.reply(id, message);
    }
    QCoro::Task<ApiResult<bool>> close(qint64 id) override { co_return co_await m_api.close(id); }

private:
    PpanelTicketApi m_api;
};

class PpanelInviteClient : public PpanelInvitePort {
public:
    PpanelInviteClient(NetworkService* network, TokenService* tokens, PpanelSiteConfig& site)
        : m_network(network), m_tokens(tokens), m_site(site), m_api(network, tokens, site) {}
    QCoro::Task<ApiResult<InviteInfo>> fetch() override { co_return co_await m_api.fetch(); }
    // PPanel withdraws an amount; the token-style screens withdraw the whole commission, so the
    // amount is the commission the panel holds now.
    QCoro::Task<ApiResult<bool>> withdraw(QString method, QString account) override {
        PpanelUserApi users(m_network, m_tokens, m_site);
        const ApiResult<User> user = co_await users.getUserInfo();
        if (!user.isSuccess() || !user.data())
            co_return user.failureAs<bool>();
        const qint64 amount = user.data()->commissionBalance.value_or(0);
        // The panel records a withdrawal of nothing as if it were one; there is nothing to ask for.
        if (amount <= 0)
            co_return ApiResult<bool>::failure(currentMessages().noCommissionToWithdraw());
        const QString content = method.isEmpty() ? account : method + QStringLiteral(": ") + account;
        co_return co_await m_api.withdraw(amount, content);
    }
    QCoro::Task<ApiResult<bool>> transfer(qint64) override {
        appLog(QStringLiteral("[PpanelInviteApi] transfer: 面板无佣金划转接口，不发送请求"));
        co_return ApiResult<bool>::failure(ppanelUnsupportedText());
    }

private:
    NetworkService* m_network;
    TokenService* m_tokens;
    PpanelSiteConfig& m_site;
    PpanelInviteApi m_api;
};

class PpanelPanelState : public PanelStatePort {
public:
    PpanelPanelState(PpanelSiteConfig& site, PpanelSubscriptionState& subscriptions, NoticeCache& notices)
        : m_site(site), m_subscriptions(subscriptions), m_notices(notices) {}
    QCoro::Task<> clearPpanelSubscriptionState() override { co_await m_subscriptions.clear(); }
    void clearPpanelSiteConfig() override { m_site.clear(); }
    void clearPanelCaches() override { m_notices.clear(); }
    QString ppanelSiteHost() const override { return m_site.siteHost; }

private:
    PpanelSiteConfig& m_site;
    PpanelSubscriptionState& m_subscriptions;
    NoticeCache& m_notices;
};

} // namespace

std::unique_ptr<PanelStatePort>
makePpanelPanelState(PpanelSiteConfig& site, PpanelSubscriptionState& subscriptions, NoticeCache& notices) {
    return std::make_unique<PpanelPanelState>(site, subscriptions, notices);
}

void installPpanelBackend(PpanelSiteConfig& site, PpanelSubscriptionState& subscriptions,
                          NoticeCache& notices) {
    static const std::unique_ptr<PanelStatePort> state = makePpanelPanelState(site, subscriptions, notices);
    PanelStatePort::install(state.get());
    setPanelCurrencySymbolSource([settings = &site] { return settings->currencySymbol; });
}

QString ppanelUnsupportedText() {
    return currentMessages().panelOperationUnsupported();
}

std::unique_ptr<PpanelUserPort> makePpanelUserClient(NetworkService* network, TokenService* tokens,
                                                     PpanelSiteConfig& site) {
    return std::make_unique<PpanelUserClient>(network, tokens, site);
}
std::unique_ptr<PpanelTicketPort> makePpanelTicketClient(NetworkService* network, TokenService* tokens) {
    return std::make_unique<PpanelTicketClient>(network, tokens);
}
std::unique_ptr<PpanelInvitePort> makePpanelInviteClient(NetworkService* network, TokenService* tokens,
                                                         PpanelSiteConfig& site) {
    return std::make_unique<PpanelInviteClient>(network, tokens, site);
}
