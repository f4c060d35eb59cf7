#pragma once

#include "base/AppWide.h"

#include <memory>

#include "base/Async.h"

#include "base/Json.h"

#include <QCoroTask>
#include <QString>

#include <optional>
#include <utility>

class KeychainStore;

// The encrypted key-value store of secrets and settings. One map of text to text, loaded once
// from ".secure_storage.dat" and rewritten whole, encrypted, after every change. A file that cannot
// be read is kept aside as ".secure_storage.dat.corrupt" rather than overwritten. Each rewrite goes
// to a temporary file renamed over the old one, so a crash mid-write leaves the previous file.
class SecureStorage : public AppWide<SecureStorage> {
public:
    // Start-up builds and installs the app-wide one; reaching it before that stops the run.
    static constexpr const char* kInstalledByStartup = "SecureStorage";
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

    // Maps holding less text than this are rewritten at once; larger ones on the writer thread.
    static constexpr qsizetype kWriteAtOnceBytes = 256 * 1024;

    const QString& filePath() const { return m_path; }
    // True once after the load found the file unreadable and set it aside: the user is told that
    // the saved data is gone and a new sign-in is needed.
    bool takeUnreadableNotice() { return std::exchange(m_unreadableNotice, false); }
    QString corruptCopyPath() const { return m_path + QStringLiteral(".corrupt"); }

private:
    void loadFromFile();
    void setAside();
    // Rewrites the file with the map as it is now: at once, or on the store's writer thread when
    // the map is large (one rewrite at a time there, in call order).
    QCoro::Task<bool> persist();
    static bool writeFile(const QString& path, const Json& map);

    QString m_path;
    std::optional<Json> m_map; // an object of strings, in insertion order
    SharedPending<void> m_pendingLoad;
    bool m_unreadableNotice = false;
    // Rewrites waiting on the writer thread; shared, so a rewrite ending after the store counts right.
    std::shared_ptr<int> m_queuedWrites = std::make_shared<int>(0);
};
