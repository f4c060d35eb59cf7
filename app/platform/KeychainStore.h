#pragma once

#include "base/AppWide.h"

#include <memory>

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>

// The platform keychain in which earlier releases kept the app's secrets. Read once at start-up
// to move its items into SecureStorage, then emptied. On Linux there is nothing to migrate.
class KeychainStore : public AppWide<KeychainStore> {
public:
    // This system's backend, which start-up installs.
    static std::unique_ptr<KeychainStore> systemBackend();
    // Start-up builds and installs the app-wide one; reaching it before that stops the run.
    static constexpr const char* kInstalledByStartup = "KeychainStore";
    using Items = QList<QPair<QString, QString>>;
    virtual ~KeychainStore() = default;
    // Every item (key, value) the app holds there.
    virtual QCoro::Task<Items> readAll() = 0;
    virtual QCoro::Task<> deleteAll() = 0;
};
