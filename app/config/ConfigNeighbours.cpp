#include "config/ConfigNeighbours.h"

#include "session/TokenService.h"

namespace {}

QCoro::Task<> PanelStatePort::clearToken() {
    co_await TokenService::instance()->clearToken();
}
