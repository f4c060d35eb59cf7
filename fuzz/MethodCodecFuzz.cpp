/*
 * Runs the same bytes through three decoders, each in its own try so that one CodecError doesn't
 * skip the rest; other exceptions escape and end the run.
 */
#include "StandardMethodCodec.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        (void)StandardMethodCodec::decodeValue(bytes);
    } catch (const CodecError&) {
    }
    try {
        (void)StandardMethodCodec::decodeMethodCall(bytes);
    } catch (const CodecError&) {
    }
    try {
        (void)StandardMethodCodec::decodeEnvelope(bytes);
    } catch (const CodecError&) {
    }
    return 0;
}
