/*
 * Passes the raw input to LogService::readDecrypted, with no exception tolerated.
 */
#include "FuzzSupport.h"

#include "diagnostics/LogService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet();
    (void)LogService::readDecrypted(fuzz::bytes(data, size));
    return 0;
}
