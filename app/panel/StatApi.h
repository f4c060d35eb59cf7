#pragma once

#include "models/StatRecords.h"
#include "panel/tokenstyle/TokenStyleApi.h"

// The user's traffic log, one record per local day. PPanel panels have none; SSPanel-Metron
// panels read theirs through their user client.
class StatApi : public TokenStyleApi {
public:
    StatApi(NetworkService* network, TokenService* tokens, const AppConfigService& config);

    QCoro::Task<ApiResult<QList<TrafficStat>>> getTrafficLog();
    // The records of a reply's data (a list, or an object's "stat" list), merged per local day.
    static QList<TrafficStat> parseTrafficLog(const Json& data);
};
