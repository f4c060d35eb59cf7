#pragma once

#include "base/AppWide.h"

#include <memory>

#include "base/Async.h"

#include "base/Json.h"

#include <QCoroTask>
#include <QString>

#include <optional>

class KeychainStore;

// The encrypted key-value store of secrets and settings. One map of text to text, loaded once
// from ".secure_storage.dat" and rewritten whole, encrypted, after every change. A file that cannot
// be read is kept aside as ".secure_storage.dat.corrupt" rather than overwritten. Each rewrite goes
// to a temporary file renamed over the old one, so a crash mid-write leaves the previous file.
class SecureStorage : public AppWide<SecureStorage> {
public:
    // The app-wide store keeps its file in the support directory.
    static std::unique_ptr<SecureStorage> makeAppWide();
    explicit SecureStorage(QString filePath);

    // <application support>/.secure_storage.dat
    static QString storeFile();

    // The app-wide entry points, on the installed instance.
    static QCoro::Task<std::optional<QString>> read(const QString& key);
    // True once the file holds the change; false when it could not be persisted (the change
    // then lives in memory until the next successful rewrite).
    static QCoro::Task<bool> write(const QString& key, const QString& value);
    static QCoro::Task<bool> remove(const QString& key);
    static QCoro::Task<> ensureLoaded();
    // Moves the items of the platform keychain into the store (once, at start-up).
    static QCoro::Task<> migrateFromKeychain();

    // The same operations on this store. Key and value are taken by value: a coroutine must not
    // hold references to a caller's temporaries.
    QCoro::Task<std::optional<QString>> get(QString key);
    QCoro::Task<bool> set(QString key, QString value);
    QCoro::Task<bool> erase(QString key);
    QCoro::Task<> load();
    QCoro::Task<> migrateFrom(KeychainStore& keychain);

    const QString& filePath() const { return m_path; }
    QString corruptCopyPath() const { return m_path + QStringLiteral(".corrupt"); }

private:
    void loadFromFile();
    void setAside();
    bool persist();

    QString m_path;
    std::optional<Json> m_map; // an object of strings, in insertion order
    SharedPending<void> m_pendingLoad;
};
