#pragma once

#include "net/NetworkEnvironment.h"

// The network layer's view of the session: the Authorization header from the token in memory,
// the sign-out after an expired session through AuthService, and the run's User-Agent.
class TokenSessionHooks : public SessionHooks {
public:
    HttpHeaders authHeaders() const override;
    bool hasSession() const override;
    QCoro::Task<> signOutExpired(QString message) override;
    QCoro::Task<QString> getUserAgent() override;
    QString userAgent() const override;
};
