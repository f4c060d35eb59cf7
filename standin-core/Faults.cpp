/*
 * Builds a Faults value from environment variables, replacing unusable numbers with defaults so
 * that a bad setting leaves its switch at the default.
 */
#include "Faults.h"

#include <QtGlobal>

namespace {
// ok is false for an unset variable and for text that is no integer, so both give the fallback,
// while an explicit 0 is kept.
int intVar(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}
} // namespace

Faults Faults::fromEnvironment() {
    Faults f;
    f.crashAfterMs = intVar("STANDIN_CORE_CRASH_AFTER_MS", -1);
    f.crashCode = intVar("STANDIN_CORE_CRASH_CODE", 2);
    f.crashSignal = intVar("STANDIN_CORE_CRASH_SIGNAL", 0);
    f.crashFatal = qEnvironmentVariable("STANDIN_CORE_CRASH_FATAL");
    // Negative delays are raised to 0.
    f.readyDelayMs = qMax(0, intVar("STANDIN_CORE_READY_DELAY_MS", 0));
    f.controllerBindError = intVar("STANDIN_CORE_CONTROLLER_BIND_ERROR", 0) != 0;
    f.tunRefuse = qEnvironmentVariable("STANDIN_CORE_TUN_REFUSE");
    f.noiseLines = qMax(0, intVar("STANDIN_CORE_NOISE_LINES", 0));
    f.stderrText = qEnvironmentVariable("STANDIN_CORE_STDERR");
    f.ignoreSigterm = intVar("STANDIN_CORE_IGNORE_SIGTERM", 0) != 0;
    // Zero and negative values leave the default timeout in place.
    if (const int ms = intVar("STANDIN_CORE_HEAD_TIMEOUT_MS", 0); ms > 0)
        f.headTimeoutMs = ms;
    return f;
}
