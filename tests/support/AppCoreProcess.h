#pragma once

#include "base/Clock.h"
#include "core/CoreWarningBus.h"
#include "core/MihomoCoreService.h"
#include "platform/CorePlatform.h"
#include "platform/ToolRunner.h"

// The core process over what is in place now: the app's clock, tools, platform and warning bus,
// or the fakes a test installed before building its core.
inline CoreProcessServices appCoreProcess() {
    return {*Clock::instance(), *ToolRunner::instance(), *CorePlatform::instance(),
            *CoreWarningBus::instance()};
}
