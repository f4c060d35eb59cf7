#pragma once

#include "models/SupportRecords.h"
#include "panel/tokenstyle/TokenStyleApi.h"

#include <QList>

// The user's support tickets on the token-style panels; PPanel panels are forwarded to their
// client. SSPanel-Metron screens use their own ticket client.
class TicketApi : public TokenStyleApi {
public:
    TicketApi(NetworkService* network, TokenService* tokens, const AppConfigService& config);

    QCoro::Task<ApiResult<QList<Ticket>>> fetch();
    QCoro::Task<ApiResult<TicketDetail>> getDetail(qint64 id);
    // The server families refuse a ticket without a level, so none chosen travels as 0.
    QCoro::Task<ApiResult<Ticket>> create(QString subject, QString message,
                                          std::optional<int> level = std::nullopt);
    QCoro::Task<ApiResult<bool>> reply(qint64 id, QString message);
    QCoro::Task<ApiResult<bool>> close(qint64 id);
};
