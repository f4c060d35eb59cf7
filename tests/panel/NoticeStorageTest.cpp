/*
 * Runs a notice store against a real secure store kept in a temporary directory and checks which
 * ids count as read. Each test starts from an empty store, then writes through the notice object
 * or puts raw text under its key, and compares the answers, the stored text and the log. The store
 * has to outlive the notice object, which works on it by reference.
 */
#include "support/AsyncTest.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

#include "panel/NoticeStorage.h"
#include "storage/SecureStorage.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

// QTest keeps column values in a QVariant, so the optional needs a metatype before it can be a
// column.
Q_DECLARE_METATYPE(std::optional<QString>)

// The read ids in the secure store: decoding the stored value, marking and clearing.
class NoticeStorageTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SecureStorage> m_store;

    // The old store goes first, because replacing the directory deletes the folder its file lies
    // in.
    SecureStorage& freshStore() {
        m_store.reset();
        m_dir = std::make_unique<QTemporaryDir>();
        m_store = std::make_unique<SecureStorage>(m_dir->filePath(QStringLiteral(".secure_storage.dat")));
        return *m_store;
    }

private slots:
    void storedValue_data() {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<bool>("anyUnread"); // over {1, 2}
        QTest::addColumn<bool>("logsFailure");
        QTest::newRow("absent") << std::optional<QString>() << true << false;
        // An empty stored text counts as nothing read and is not logged as a failure, unlike
        // broken JSON.
        QTest::newRow("empty text") << std::optional<QString>(QString()) << true << false;
        QTest::newRow("both read") << std::optional<QString>(QStringLiteral("[2,1]")) << false << false;
        QTest::newRow("one read") << std::optional<QString>(QStringLiteral("[1]")) << true << false;
        QTest::newRow("not JSON") << std::optional<QString>(QStringLiteral("[1,")) << true << true;
        QTest::newRow("an object") << std::optional<QString>(QStringLiteral("{\"1\":2}")) << true << true;
        QTest::newRow("a text element")
            << std::optional<QString>(QStringLiteral("[1,\"2\"]")) << true << true;
    }
    void storedValue() {
        QFETCH(std::optional<QString>, stored);
        QFETCH(bool, anyUnread);
        QFETCH(bool, logsFailure);
        SecureStorage& store = freshStore();
        if (stored)
            QVERIFY(runTask(store.set(NoticeStorage::kKey, *stored)));
        // The capture starts after construction, so the failure line has to come from the query
        // itself.
        NoticeStorage notices(store);
        LogCapture log;
        QCOMPARE(runTask(notices.hasUnread({1, 2})), anyUnread);
        QCOMPARE(log.contains(QStringLiteral("[NoticeStorage] 读取已读状态失败: ")), logsFailure);
        // An empty list never shows the dot.
        QVERIFY(!runTask(notices.hasUnread({})));
    }

    void markReadStoresInOrderOnce() {
        SecureStorage& store = freshStore();
        NoticeStorage notices(store);
        runTask(notices.markRead(100003));
        runTask(notices.markRead(7));
        LogCapture log;
        runTask(notices.markRead(100003));
        QVERIFY(log.lines().isEmpty());
        // Ids keep the order of marking, unsorted, and the repeated 100003 adds no second entry.
        QCOMPARE(runTask(store.get(NoticeStorage::kKey)),
                 std::optional<QString>(QStringLiteral("[100003,7]")));
        QVERIFY(runTask(notices.isRead(100003)));
        QVERIFY(!runTask(notices.isRead(3)));

        // A new run reads the set back.
        NoticeStorage again(store);
        // The second object shares the store but not the first one's memory, so its answer rests
        // on the stored text.
        QVERIFY(!runTask(again.hasUnread({7, 100003})));
    }

    void corruptValueIsOverwrittenByTheNextMark() {
        SecureStorage& store = freshStore();
        runTask(store.set(NoticeStorage::kKey, QStringLiteral("garbage")));
        NoticeStorage notices(store);
        QVERIFY(!runTask(notices.isRead(1)));
        // A query leaves the unreadable text in place; it is the next mark that replaces it with a
        // fresh list.
        QCOMPARE(runTask(store.get(NoticeStorage::kKey)), std::optional<QString>(QStringLiteral("garbage")));
        runTask(notices.markRead(4));
        QCOMPARE(runTask(store.get(NoticeStorage::kKey)), std::optional<QString>(QStringLiteral("[4]")));
    }

    void clearAllForgetsEverything() {
        SecureStorage& store = freshStore();
        NoticeStorage notices(store);
        runTask(notices.markRead(5));
        LogCapture log;
        runTask(notices.clearAll());
        QVERIFY(log.contains(QStringLiteral("[NoticeStorage] 已清除所有已读记录")));
        // Clearing removes the key: the store gives back no value rather than an empty list.
        QVERIFY(!runTask(store.get(NoticeStorage::kKey)));
        QVERIFY(runTask(notices.hasUnread({5})));
    }
};

TELVO_TEST(NoticeStorageTest)
#include "NoticeStorageTest.moc"
