#pragma once

#include "storage/SecureStorage.h"
#include "support/ScopedInstance.h"

#include <QTemporaryDir>

#include <memory>

// An empty secure store in a temporary directory, installed for its lifetime; `reset` starts over.
class FreshSecureStore {
public:
    FreshSecureStore() { reset(); }
    void reset() {
        m_scope.reset();
        m_store.reset();
        m_dir = std::make_unique<QTemporaryDir>();
        m_store = std::make_unique<SecureStorage>(m_dir->filePath(QStringLiteral(".secure_storage.dat")));
        m_scope.emplace(m_store.get());
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SecureStorage> m_store;
    std::optional<ScopedInstance<SecureStorage>> m_scope;
};

// One per test executable: every test function starts from an empty store.
inline FreshSecureStore& freshSecureStore() {
    static FreshSecureStore store;
    return store;
}
