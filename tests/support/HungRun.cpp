/*
 * Ends a test process whose task hung, running the installed handler first.
 */
#include "support/HungRun.h"

#include "support/AsyncTest.h"

#include <cstdio>
#include <cstdlib>

namespace testsupport {
HungHandler& hungHandler() {
    static HungHandler handler = nullptr;
    return handler;
}

void endHungFunction() {
    if (hungHandler())
        hungHandler()();
    std::fprintf(stderr, "FAIL!  : %s: a task did not finish in time\n", hungFunction().constData());
    std::fflush(stdout);
    std::fflush(stderr);
    // Skips static destructors and stdio flushing, hence the explicit flushes above.
    std::_Exit(1);
}
} // namespace testsupport
