#include "HttpHead.h"

#include <cstddef>
#include <cstdint>

// The request-head parser of the stand-in core's mixed port and controller.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bool bad = false;
    const auto head = parseHttpHead(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), &bad);
    if (head && (head->size <= 0 || head->size > qsizetype(size)))
        __builtin_trap();
    return 0;
}
