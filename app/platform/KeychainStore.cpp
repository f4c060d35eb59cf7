/*
 * Hands the caller ownership of a new LinuxKeychainStore as the backend.
 */
#include "platform/KeychainStore.h"

#include "platform/linux/LinuxKeychainStore.h"

std::unique_ptr<KeychainStore> KeychainStore::systemBackend() {
    return std::make_unique<LinuxKeychainStore>();
}
