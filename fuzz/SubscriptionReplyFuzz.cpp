/*
 * Spends the first input byte on the choice between encrypted and plain, decodes the rest as a
 * reply body and parses the result into nodes.
 */
#include "FuzzSupport.h"

#include "config/AppConfig.h"
#include "subscription/ProtocolParser.h"
#include "subscription/SubscriptionService.h"

// A whole subscription reply: decoded (encrypted or not) and parsed into nodes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet();
    // Without this check data[0] would be read out of bounds and size - 1 would wrap around.
    if (size == 0)
        return 0;
    // Only the lowest bit counts: 0x03 means encrypted, 0x02 plain.
    const bool encrypted = data[0] & 1;
    const QString body = fuzz::text(data + 1, size - 1);
    const QString decoded = SubscriptionService::decodeReply(body, encrypted, std::nullopt, std::nullopt,
                                                             AppConfig::defaults().apiSettings);
    (void)ProtocolParser::parse(decoded);
    return 0;
}
