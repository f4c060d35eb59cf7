#include "config/ConfigNeighbours.h"

#include "session/TokenService.h"

namespace {
PanelStatePort* g_port = nullptr;
}

QCoro::Task<> PanelStatePort::clearToken() {
    co_await TokenService::instance()->clearToken();
}

PanelStatePort* PanelStatePort::instance() {
    static PanelStatePort fallback;
    return g_port ? g_port : &fallback;
}

void PanelStatePort::setInstance(PanelStatePort* port) {
    g_port = port;
}
