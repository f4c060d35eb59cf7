#include "platform/KeychainStore.h"

#include "platform/linux/LinuxKeychainStore.h"

namespace {
KeychainStore* g_override = nullptr;
}

KeychainStore* KeychainStore::instance() {
    if (g_override)
        return g_override;
    static LinuxKeychainStore platformStore;
    return &platformStore;
}

void KeychainStore::setInstance(KeychainStore* store) {
    g_override = store;
}
