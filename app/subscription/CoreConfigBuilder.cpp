#include "subscription/CoreConfigBuilder.h"

namespace {
CoreConfigBuilder* g_builder = nullptr;
}

CoreConfigBuilder* CoreConfigBuilder::instance() {
    return g_builder;
}
void CoreConfigBuilder::setInstance(CoreConfigBuilder* builder) {
    g_builder = builder;
}
