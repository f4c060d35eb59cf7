#pragma once

class QCoreApplication;

// SIGTERM, SIGINT and SIGHUP end the application through its normal way out: the event loop ends, App
// then stops the core, the shutdown handler clears the system proxy and the process exits with
// status 0. The handler only writes a byte; the exit runs on the main thread. It asks the loop to
// end outright: a quit request would first ask the windows to close, and the main window only
// hides to the tray when asked, which would keep the process running.
void quitOnSignals(QCoreApplication& app);
