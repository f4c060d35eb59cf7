#pragma once

#include <QCoroTask>

// Waits on the event loop for the given time (negative counts as zero), cut short when the
// application quits or has begun to: the main loop that would fire its timer has ended then, and a
// task waiting on it would stay suspended to the end. For a wait whose task has work to finish
// either way, such as a button's minimum busy time.
QCoro::Task<> delayMsOrUntilQuit(int ms);
