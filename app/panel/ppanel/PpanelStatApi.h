#pragma once

#include "models/StatRecords.h"
#include "net/ApiResult.h"

#include <QCoroTask>

// PPanel keeps no traffic log the client can read: the log is empty and nothing is sent.
class PpanelStatApi {
public:
    QCoro::Task<ApiResult<QList<TrafficStat>>> getTrafficLog() {
        co_return ApiResult<QList<TrafficStat>>::success({});
    }
};
