#pragma once

#include "panel/DialectPorts.h"

// The account port of the facades and AuthService on SSPanel-Metron panels, served by the
// SSPanel-Metron clients over the given network and token services; a fresh client per call.
class SspanelAccountClient : public SspanelAccountPort {
public:
    SspanelAccountClient(NetworkService* network, TokenService* tokens)
        : m_network(network), m_tokens(tokens) {}
    QCoro::Task<SspanelAuthOutcome> login(QString email, QString password) override;
    QCoro::Task<SspanelAuthOutcome> registerAccount(QString name, QString email, QString password,
                                                    std::optional<QString> inviteCode,
                                                    std::optional<QString> emailCode) override;
    QCoro::Task<SspanelUserOutcome> fetchUser() override;
    QCoro::Task<SspanelAuthOutcome> changePassword(QString newPassword, QString oldPassword) override;

private:
    NetworkService* m_network;
    TokenService* m_tokens;
};
