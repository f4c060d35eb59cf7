#include "FuzzSupport.h"

#include "base/OrvaneCrypto.h"
#include "config/ProtectedContent.h"

// Protected content and the hand-off frames as a receiver reads them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet();
    const QByteArray bytes = fuzz::bytes(data, size);
    (void)decodeProtectedConfig(QString::fromLatin1(bytes));
    try {
        (void)OrvaneCrypto::decrypt(bytes);
    } catch (const std::exception&) {
    }
    return 0;
}
