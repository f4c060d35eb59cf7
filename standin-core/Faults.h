#pragma once

#include "HttpHead.h"

#include <QString>

// Faults the client's tests script through the environment. Every switch is off when unset.
//   STANDIN_CORE_CRASH_AFTER_MS=N      exit N ms after the start ...
//   STANDIN_CORE_CRASH_CODE=C          ... with exit code C (default 2)
//   STANDIN_CORE_CRASH_SIGNAL=S        ... or by raising signal S (6 aborts)
//   STANDIN_CORE_CRASH_FATAL=TEXT      ... after printing a fatal line with TEXT
//   STANDIN_CORE_READY_DELAY_MS=N      open the controller N ms late
//   STANDIN_CORE_CONTROLLER_BIND_ERROR=1   report a controller bind error and serve no controller
//   STANDIN_CORE_TUN_REFUSE=REASON     refuse TUN with the listener error line
//   STANDIN_CORE_NOISE_LINES=N         print N ordinary lines at the start
//   STANDIN_CORE_STDERR=TEXT           write TEXT to stderr at the start
//   STANDIN_CORE_IGNORE_SIGTERM=1      ignore SIGTERM (SIGKILL still works)
//   STANDIN_CORE_HEAD_TIMEOUT_MS=N     close connections whose request head is incomplete after N ms
//                                      (defaultHeadTimeoutMs when unset)
struct Faults {
    int crashAfterMs = -1;
    int crashCode = 2;
    int crashSignal = 0;
    QString crashFatal;
    int readyDelayMs = 0;
    bool controllerBindError = false;
    QString tunRefuse;
    int noiseLines = 0;
    QString stderrText;
    bool ignoreSigterm = false;
    int headTimeoutMs = defaultHeadTimeoutMs;

    static Faults fromEnvironment();
};
