#pragma once

#include "platform/KeychainStore.h"

// No release ever kept secrets in a Linux keyring: the store is empty.
class LinuxKeychainStore : public KeychainStore {
public:
    QCoro::Task<Items> readAll() override { co_return Items{}; }
    QCoro::Task<> deleteAll() override { co_return; }
};
