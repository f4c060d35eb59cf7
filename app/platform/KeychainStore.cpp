#include "platform/KeychainStore.h"

#include "platform/linux/LinuxKeychainStore.h"

std::unique_ptr<KeychainStore> KeychainStore::makeAppWide() {
    return std::make_unique<LinuxKeychainStore>();
}
