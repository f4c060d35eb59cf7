#include "FuzzSupport.h"

#include "base/Json.h"
#include "config/AppConfig.h"
#include "config/ProtectedContent.h"

// The remote app configuration: protected or plain, then every section's parser.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet();
    const QString text = fuzz::text(data, size);
    const QString decoded = decodeProtectedConfig(text).value_or(text);
    if (const auto doc = json::parse(decoded)) {
        try {
            const auto result = AppConfig::fromJson(*doc);
            (void)result;
        } catch (const std::exception&) {
            // the unguarded keys raise by design
        }
    }
    return 0;
}
