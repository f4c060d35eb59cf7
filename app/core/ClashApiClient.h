#pragma once

#include "base/Json.h"
#include "core/ControllerHttp.h"

#include <QCoroTask>

// The small controller client the proxy service keeps; unlike CoreController it raises.
class ClashApiClient {
public:
    // The reply body on 200; raises "无法连接到Clash核心: ..." otherwise.
    QCoro::Task<QString> getVersion(int timeoutMs = 30000);
    QCoro::Task<Json> getProxies(int timeoutMs = 30000);

private:
    ControllerHttp m_http;
};
