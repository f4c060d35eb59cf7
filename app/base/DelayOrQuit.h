#pragma once

#include <QCoroTask>

// Waits on the event loop for the given time (negative counts as zero), cut short when the
// application quits or has begun to: the main loop that would fire its timer has ended then, and a
// task waiting on it would stay suspended to the end. For a wait whose task has work to finish
// either way, such as a button's minimum busy time.
QCoro::Task<> delayMsOrUntilQuit(int ms);

// Starts watching for the application's quit, once. Start-up calls it before anything else connects
// to the quit: a quit handler that ends a task (the core's stop ends a connect) may start a wait, and
// that wait ends at once only when the watch has already seen the quit; a handler connected while
// the quit is being announced is not called for it.
void watchForAppQuit();
