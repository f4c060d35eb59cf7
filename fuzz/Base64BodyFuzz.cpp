#include "FuzzSupport.h"

#include "subscription/ProtocolParser.h"
#include "subscription/SubscriptionService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet();
    const QString body = fuzz::text(data, size);
    (void)ProtocolParser::decodeBase64Text(body);
    (void)SubscriptionService::decodeBase64IfNeeded(body);
    return 0;
}
