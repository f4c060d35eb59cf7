#pragma once

#include "storage/SecureStorage.h"

#include <QTemporaryDir>

#include <memory>

// An empty secure store in a temporary directory, installed for its lifetime; `reset` starts over.
class FreshSecureStore {
public:
    FreshSecureStore() { reset(); }
    ~FreshSecureStore() { SecureStorage::setInstance(nullptr); }
    void reset() {
        SecureStorage::setInstance(nullptr);
        m_store.reset();
        m_dir = std::make_unique<QTemporaryDir>();
        m_store = std::make_unique<SecureStorage>(m_dir->filePath(QStringLiteral(".secure_storage.dat")));
        SecureStorage::setInstance(m_store.get());
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SecureStorage> m_store;
};

// One per test executable: every test function starts from an empty store.
inline FreshSecureStore& freshSecureStore() {
    static FreshSecureStore store;
    return store;
}
