/*
 * Checks the encrypted key-value store through its file: what a change writes, what a later store
 * reads back, and what happens when the file cannot be read or written. Tests seed or inspect the
 * file with sealed() and fileText(), which call the cipher directly, so a mistake shared by the
 * store's own reading and writing would still show. LogCapture checks the messages and that
 * secrets stay out of them. Keychain migration runs against a fake keychain that counts deletions.
 * The tests share one temporary folder, so init() clears the store file between them.
 */
#include "storage/SecureStorage.h"
#include "base/AesUtil.h"
#include "platform/KeychainStore.h"
#include "support/AsyncTest.h"
#include "support/LogCapture.h"
#include "support/ScopedInstance.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <BuildSettings.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

namespace {
// Decrypts the store file with the primitive (itself checked against openssl), not the store.
QString fileText(const QString& path) {
    const QByteArray cipher = QByteArray::fromBase64(testfiles::read(path));
    return QString::fromUtf8(
        AesUtil::ctrPaddedDecrypt(BuildSettings::aesKeyText, BuildSettings::aesIvText, cipher));
}
// The inverse of fileText(): encrypts, then encodes as base64, so a test can place any plaintext,
// broken JSON included, behind valid encryption.
QByteArray sealed(const QByteArray& plain) {
    return AesUtil::ctrPaddedEncrypt(BuildSettings::aesKeyText, BuildSettings::aesIvText, plain).toBase64();
}

// An in-memory keychain. Both methods are coroutines, so the exception for failRead surfaces where
// the task is awaited, not at the call.
class FakeKeychain : public KeychainStore {
public:
    Items items;
    bool failRead = false;
    int deletes = 0;
    QCoro::Task<Items> readAll() override {
        if (failRead)
            throw std::runtime_error("keychain locked");
        co_return items;
    }
    QCoro::Task<> deleteAll() override {
        ++deletes;
        items.clear();
        co_return;
    }
};
} // namespace

class SecureStorageTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString path() const { return m_dir.path() + "/.secure_storage.dat"; }

private slots:
    void init() {
        QFile::remove(path());
        QFile::remove(path() + ".corrupt");
    }

    void firstReadCreatesNothingFirstWriteCreatesFile() {
        SecureStorage store(path());
        QCOMPARE(runTask(store.get("token")), std::nullopt);
        QVERIFY(!QFile::exists(path()));
        QVERIFY(runTask(store.set("token", "abc")));
        QVERIFY(QFile::exists(path()));
        QCOMPARE(fileText(path()), QStringLiteral("{\"token\":\"abc\"}"));
        // The mask keeps the two read bits for group and others; the result must be empty, so
        // neither may read the stored values.
        QCOMPARE(QFile::permissions(path()) & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    }

    void fileKeepsInsertionOrderAndReloads() {
        {
            SecureStorage store(path());
            QVERIFY(runTask(store.set("b", "1")));
            QVERIFY(runTask(store.set("a", "2")));
            QVERIFY(runTask(store.set("c", "3")));
            QVERIFY(runTask(store.set("b", "4"))); // keeps its place
            QVERIFY(runTask(store.erase("a")));
            QVERIFY(runTask(store.set("a", "秘密 \"x\"\n"))); // back in at the end
        }
        // Keys went in as b, a, c. Setting b again kept its place, erasing a left b, c, and
        // setting a again put it last. The quotes and the line break in the value are escaped as
        // JSON.
        QCOMPARE(fileText(path()), QStringLiteral("{\"b\":\"4\",\"c\":\"3\",\"a\":\"秘密 \\\"x\\\"\\n\"}"));
        LogCapture log;
        SecureStorage reloaded(path());
        QCOMPARE(runTask(reloaded.get("a")), std::optional<QString>(QStringLiteral("秘密 \"x\"\n")));
        QCOMPARE(runTask(reloaded.get("b")), std::optional<QString>(QStringLiteral("4")));
        QVERIFY(log.contains("[SecureStorage] 📋 文件存储加载成功，共 3 个 key"));
    }

    // A map holding megabytes is rewritten on the writer thread; rewrites started meanwhile keep
    // their call order, so the file ends with the last change of each key.
    void largeRewritesKeepCallOrder() {
        const QString large(int(SecureStorage::kWriteAtOnceBytes), QLatin1Char('s'));
        {
            SecureStorage store(path());
            QVERIFY(runTask(store.set("token", "old")));
            // QCoro tasks start when called, so all three changes are under way before the first
            // is awaited. Were the small rewrites to overtake the large one, the file could end
            // with the subscription still in it.
            auto first = store.set("subscription", large);
            auto second = store.set("token", "new");
            auto third = store.erase("subscription");
            QVERIFY(runTask(std::move(first)));
            QVERIFY(runTask(std::move(second)));
            QVERIFY(runTask(std::move(third)));
        }
        QCOMPARE(fileText(path()), QStringLiteral("{\"token\":\"new\"}"));
    }

    void deletingAnAbsentKeyStillRewrites() {
        SecureStorage store(path());
        QVERIFY(runTask(store.erase("missing")));
        QCOMPARE(fileText(path()), QStringLiteral("{}"));
    }

    void unreadableFileIsSetAsideNotWiped_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("not base64") << QByteArray("%%%% not base64 %%%%") << "[SecureStorage] 解密失败: ";
        // Valid base64 and two whole 16-byte blocks, so the failure comes from the decrypted
        // content, not from the encoding or the length.
        QTest::newRow("wrong padding") << QByteArray(32, 'x').toBase64() << "[SecureStorage] 解密失败: ";
        QTest::newRow("not json") << sealed("{\"a\":") << "[SecureStorage] ❌ 加载缓存失败: ";
        // A flipped byte in the ciphertext breaks the JSON but not the padding.
        QTest::newRow("damaged json")
            << sealed("{\"secure_auth_data\":\"tok-secret-42") << "[SecureStorage] ❌ 加载缓存失败: ";
        // The text parses, but one number among the values makes the whole file unreadable: the
        // valid entry a is not salvaged, and get("a") gives nothing.
        QTest::newRow("non-string value")
            << sealed("{\"a\":\"1\",\"n\":2}") << "[SecureStorage] ❌ 加载缓存失败: ";
        QTest::newRow("array") << sealed("[\"a\"]") << "[SecureStorage] ❌ 加载缓存失败: ";
    }
    void unreadableFileIsSetAsideNotWiped() {
        QFETCH(QByteArray, content);
        QFETCH(QString, logLine);
        // An older copy is already there, so setting the file aside has to replace it rather than
        // fail on the taken name.
        QVERIFY(testfiles::write(path() + ".corrupt", "an older corrupt copy"));
        QVERIFY(testfiles::write(path(), content));
        LogCapture log;
        SecureStorage store(path());
        QCOMPARE(runTask(store.get("a")), std::nullopt);
        QVERIFY2(log.contains(logLine), qPrintable(log.lines().join('\n')));
        // The damaged row carries tok-secret in its plaintext, so this fails if the log message
        // quotes the text it could not parse.
        QVERIFY2(log.leaks({"tok-secret"}).isEmpty(), qPrintable(log.lines().join('\n')));
        QVERIFY(log.contains(".secure_storage.dat.corrupt"));
        // The latest unreadable file is kept; the store starts empty and writes a fresh file.
        QCOMPARE(testfiles::read(path() + ".corrupt"), content);
        QVERIFY(!QFile::exists(path()));
        QVERIFY(runTask(store.set("k", "v")));
        QCOMPARE(fileText(path()), QStringLiteral("{\"k\":\"v\"}"));
        QCOMPARE(testfiles::read(path() + ".corrupt"), content);
    }

    void emptyFileAndEmptyPlaintextAreAnEmptyStore() {
        // A file of zero bytes and one that decrypts to empty text both count as a store without
        // keys: nothing is set aside and nothing is logged.
        for (const QByteArray& content : {QByteArray(), sealed("")}) {
            QVERIFY(testfiles::write(path(), content));
            LogCapture log;
            SecureStorage store(path());
            QCOMPARE(runTask(store.get("a")), std::nullopt);
            QVERIFY(!QFile::exists(path() + ".corrupt"));
            QVERIFY(log.lines().isEmpty());
        }
    }

    void failedPersistIsReported() {
        // The store's folder is a plain file, so nothing can be written there.
        const QString blocker = m_dir.path() + "/blocker";
        QVERIFY(testfiles::write(blocker, "x"));
        LogCapture log;
        SecureStorage store(blocker + "/.secure_storage.dat");
        QVERIFY(!runTask(store.set("token", "t")));
        QVERIFY(log.contains("[SecureStorage] 保存缓存失败: "));
        // The change lives on in memory; removing is reported the same way.
        QCOMPARE(runTask(store.get("token")), std::optional<QString>(QStringLiteral("t")));
        QVERIFY(!runTask(store.erase("token")));
    }

    void concurrentCallsShareOneLoadAndPersistInOrder() {
        QVERIFY(testfiles::write(path(), sealed("{\"seed\":\"s\"}")));
        LogCapture log;
        SecureStorage store(path());
        // Start many operations before any completes; every one sees the loaded map.
        std::vector<QCoro::Task<bool>> writes;
        for (int i = 0; i < 50; ++i)
            writes.push_back(store.set(QStringLiteral("k%1").arg(i), QString::number(i)));
        // k0 is written twice: the seed plus k0 to k49 makes 51 keys, and the second write
        // replaces the value without adding a 52nd.
        writes.push_back(store.set("k0", "last"));
        for (auto& w : writes)
            QVERIFY(runTask(std::move(w)));
        // One success message for 51 calls shows that they shared a single load of the file.
        QCOMPARE(log.lines().filter("文件存储加载成功").size(), 1);
        const Json doc = Json::parse(fileText(path()).toStdString());
        QCOMPARE(int(doc.size()), 51);
        // Sorted keys would begin with k0, so seed in front shows that the loaded key kept its
        // place.
        QCOMPARE(doc.begin().key(), std::string("seed"));
        QCOMPARE(doc["k0"].get<std::string>(), std::string("last"));
        QCOMPARE(doc["k49"].get<std::string>(), std::string("49"));
        // No temporary files are left behind.
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).filter(".secure_storage").size(),
                 1);
    }

    void staticEntryPointsUseTheInstalledStore() {
        SecureStorage store(path());
        {
            ScopedInstance<SecureStorage> secureStorageScope{&store};
            QVERIFY(runTask(SecureStorage::write("selected_mode", "rule")));
            runTask(SecureStorage::ensureLoaded());
            QCOMPARE(runTask(SecureStorage::read("selected_mode")),
                     std::optional<QString>(QStringLiteral("rule")));
            QVERIFY(runTask(SecureStorage::remove("selected_mode")));
            QCOMPARE(runTask(store.get("selected_mode")), std::nullopt);
        }
        // With the scope gone, instance() is a store on the application's own path. Only the paths
        // are compared here.
        QCOMPARE(SecureStorage::instance()->filePath(), SecureStorage::storeFile());
        QVERIFY(SecureStorage::storeFile().endsWith("/io.telvo.app/.secure_storage.dat"));
    }

    void keychainMigration() {
        // The same key is in the file and the keychain with different values. The file's value
        // wins and only the missing selected_node is added, yet the keychain is emptied once, so
        // from-keychain is dropped.
        QVERIFY(testfiles::write(path(), sealed("{\"secure_auth_data\":\"from-file\"}")));
        FakeKeychain keychain;
        keychain.items = {{"secure_auth_data", "from-keychain"}, {"selected_node", "香港 01"}};
        LogCapture log;
        SecureStorage store(path());
        runTask(store.migrateFrom(keychain));
        QCOMPARE(keychain.deletes, 1);
        QVERIFY(log.contains("[SecureStorage] 发现 2 个 Keychain 项，开始迁移..."));
        QVERIFY(log.contains("[SecureStorage] ✅ Keychain 迁移完成"));
        QCOMPARE(fileText(path()),
                 QStringLiteral("{\"secure_auth_data\":\"from-file\",\"selected_node\":\"香港 01\"}"));
        // Nothing to migrate: silent.
        log.clear();
        // deleteAll() emptied the fake, so this second run reads no items, logs nothing and does
        // not delete again.
        runTask(store.migrateFrom(keychain));
        QVERIFY(log.lines().isEmpty());
        QCOMPARE(keychain.deletes, 1);
    }

    void keychainMigrationFailures() {
        LogCapture log;
        FakeKeychain locked;
        locked.failRead = true;
        SecureStorage store(path());
        // The exception from readAll() ends inside migrateFrom(): the call returns normally and
        // the reason goes to the log.
        runTask(store.migrateFrom(locked));
        QVERIFY(log.contains("[SecureStorage] Keychain 迁移跳过: keychain locked"));
        // The keychain keeps its items when the store file could not take them.
        const QString blocker = m_dir.path() + "/blocker2";
        QVERIFY(testfiles::write(blocker, "x"));
        SecureStorage unwritable(blocker + "/.secure_storage.dat");
        FakeKeychain keychain;
        keychain.items = {{"secure_saved_password", "pw"}};
        log.clear();
        runTask(unwritable.migrateFrom(keychain));
        // Deleting has to wait for a successful write; the other way round, a failed write would
        // lose the password for good.
        QCOMPARE(keychain.deletes, 0);
        QVERIFY(log.contains("[SecureStorage] Keychain 迁移跳过: "));
        QVERIFY(log.leaks({"pw"}).isEmpty());
    }

    void linuxKeychainIsEmpty() { QVERIFY(runTask(KeychainStore::instance()->readAll()).isEmpty()); }
};

TELVO_TEST(SecureStorageTest)
#include "SecureStorageTest.moc"
