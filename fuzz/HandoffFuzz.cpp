#include "Handoff.h"

#include <cstddef>
#include <cstdint>

// The stand-in core's reading of the hand-off frames on its standard input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QByteArray authKey(32, '\x5a');
    (void)Handoff::open(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), authKey);
    return 0;
}
