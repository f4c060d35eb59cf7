/*
 * Feeds the input as text to both Base64 readers; the first may raise std::runtime_error, while an
 * exception from the second ends the run.
 */
#include "FuzzSupport.h"

#include "subscription/ProtocolParser.h"
#include "subscription/SubscriptionService.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet();
    const QString body = fuzz::text(data, size);
    try {
        (void)ProtocolParser::decodeBase64Text(body);
    } catch (const std::runtime_error&) {
        // not Base64: the decoder's stated failure
    }
    (void)SubscriptionService::decodeBase64IfNeeded(body);
    return 0;
}
