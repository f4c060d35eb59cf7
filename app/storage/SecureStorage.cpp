#include "storage/SecureStorage.h"

#include "base/AesUtil.h"
#include "base/AppLog.h"
#include "base/AppPaths.h"

#include "platform/KeychainStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThreadPool>

SecureStorage::SecureStorage(QString filePath) : m_path(std::move(filePath)) {}

QString SecureStorage::storeFile() {
    return AppPaths::supportDir() + QStringLiteral("/.secure_storage.dat");
}

QCoro::Task<std::optional<QString>> SecureStorage::read(const QString& key) {
    return instance()->get(key);
}
QCoro::Task<bool> SecureStorage::write(const QString& key, const QString& value) {
    return instance()->set(key, value);
}
QCoro::Task<bool> SecureStorage::remove(const QString& key) {
    return instance()->erase(key);
}
QCoro::Task<> SecureStorage::ensureLoaded() {
    return instance()->load();
}
QCoro::Task<> SecureStorage::migrateFromKeychain() {
    return instance()->migrateFrom(*KeychainStore::instance());
}

QCoro::Task<> SecureStorage::load() {
    if (m_map)
        co_return;
    // Concurrent first callers share one load.
    co_await m_pendingLoad.run([this]() -> QCoro::Task<> {
        loadFromFile();
        co_return;
    });
}

QCoro::Task<std::optional<QString>> SecureStorage::get(QString key) {
    co_await load();
    const auto it = m_map->find(json::toStd(key));
    if (it == m_map->end())
        co_return std::nullopt;
    co_return json::toQString(it->get<std::string>());
}

// Writes and deletes apply and queue their rewrite without suspending after the load, so rewrites
// happen one at a time in call order and each file holds the map as of its own change.
QCoro::Task<bool> SecureStorage::set(QString key, QString value) {
    co_await load();
    (*m_map)[json::toStd(key)] = json::toStd(value);
    auto writing = persist();
    co_return co_await std::move(writing);
}

QCoro::Task<bool> SecureStorage::erase(QString key) {
    co_await load();
    m_map->erase(json::toStd(key));
    auto writing = persist();
    co_return co_await std::move(writing);
}

void SecureStorage::loadFromFile() {
    if (m_map)
        return;
    QFile file(m_path);
    if (!file.exists()) {
        m_map = Json::object();
        return;
    }
    try {
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        const QByteArray raw = file.readAll();
        file.close();
        if (raw.trimmed().isEmpty()) {
            m_map = Json::object();
            return;
        }
        QString plain;
        try {
            plain = AesUtil::decryptWithBuiltinKey(QString::fromLatin1(raw));
        } catch (const std::exception& e) {
            appLog(QStringLiteral("[SecureStorage] 解密失败: ") + errorText(e));
            setAside();
            m_map = Json::object();
            return;
        }
        if (plain.isEmpty()) {
            m_map = Json::object();
            return;
        }
        // The parser's own message quotes the text it read, which here is the secrets.
        const std::optional<Json> parsed = json::parse(plain);
        if (!parsed)
            throw std::runtime_error("store document is not valid JSON");
        const Json& doc = *parsed;
        if (!doc.is_object())
            throw std::runtime_error("store document is not a JSON object");
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            if (!it->is_string())
                throw std::runtime_error("value of \"" + it.key() + "\" is not a string");
        }
        m_map = doc;
        appLog(QStringLiteral("[SecureStorage] 📋 文件存储加载成功，共 %1 个 key").arg(doc.size()));
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[SecureStorage] ❌ 加载缓存失败: ") + errorText(e));
        setAside();
        m_map = Json::object();
    }
}

// Keeps an unreadable file (the latest one) instead of letting the next write replace it.
void SecureStorage::setAside() {
    m_unreadableNotice = true;
    const QString target = corruptCopyPath();
    QFile::remove(target);
    if (QFile::rename(m_path, target) || (QFile::copy(m_path, target) && QFile::remove(m_path))) {
        appLog(QStringLiteral(
                   "[SecureStorage] ⚠️ 无法读取的存储文件已移至 %1，以空存储启动")
                   .arg(QFileInfo(target).fileName()));
    } else {
        appLog(
            QStringLiteral("[SecureStorage] ⚠️ 无法移走无法读取的存储文件: %1").arg(m_path));
    }
}

namespace {
QThreadPool* writerThread() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool; // lives for the whole run
        p->setMaxThreadCount(1);
        return p;
    }();
    return pool;
}
} // namespace

QCoro::Task<bool> SecureStorage::persist() {
    if (!m_map)
        co_return false;
    qsizetype size = 0;
    for (const auto& value : *m_map)
        size += qsizetype(value.get_ref<const std::string&>().size());
    // A small map is written at once. One holding a stored subscription of megabytes takes longer
    // to serialise and seal than a frame lasts, so it goes to the writer thread, and so does every
    // rewrite while one waits there, to keep them in call order.
    if (*m_queuedWrites == 0 && size < kWriteAtOnceBytes)
        co_return writeFile(m_path, *m_map);
    const std::shared_ptr<int> queued = m_queuedWrites;
    ++*queued;
    // The task starts now, before the caller suspends: the copy is the map as of this change.
    auto writing =
        runOnWorker(writerThread(), [map = *m_map, path = m_path] { return writeFile(path, map); });
    const bool written = co_await std::move(writing);
    --*queued;
    co_return written;
}

bool SecureStorage::writeFile(const QString& path, const Json& map) {
    try {
        const QString sealed = AesUtil::encryptWithBuiltinKey(json::dump(map));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error(file.errorString().toStdString());
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QByteArray bytes = sealed.toLatin1();
        if (file.write(bytes) != bytes.size() || !file.commit())
            throw std::runtime_error(file.errorString().toStdString());
        return true;
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[SecureStorage] 保存缓存失败: ") + errorText(e));
        return false;
    }
}

QCoro::Task<> SecureStorage::migrateFrom(KeychainStore& keychain) {
    try {
        const KeychainStore::Items items = co_await keychain.readAll();
        if (items.isEmpty())
            co_return;
        appLog(QStringLiteral("[SecureStorage] 发现 %1 个 Keychain 项，开始迁移...").arg(items.size()));
        co_await load();
        for (const auto& [key, value] : items) {
            const std::string k = json::toStd(key);
            if (!m_map->contains(k))
                (*m_map)[k] = json::toStd(value);
        }
        // Keychain items are deleted only once the store file holds them.
        const bool written = co_await persist();
        if (!written)
            throw std::runtime_error("store file not written, keychain items kept");
        co_await keychain.deleteAll();
        appLog(QStringLiteral("[SecureStorage] ✅ Keychain 迁移完成"));
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[SecureStorage] Keychain 迁移跳过: ") + errorText(e));
    }
}
