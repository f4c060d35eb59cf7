#pragma once

#include "base/AppWide.h"

#include <QCoroTask>
#include <QList>
#include <QSet>

#include <optional>

class SecureStorage;

// Which notices the user has opened or was shown, kept in the secure store as a JSON array of ids
// in the order they were first marked. Read once, on first use, and kept in memory for the run.
// No call throws: a store or JSON failure is logged and leaves the caller with an answer.
class NoticeStorage : public AppWide<NoticeStorage> {
public:
    static inline const QString kKey = QStringLiteral("read_notice_ids");

    // Null: the app-wide secure store.
    explicit NoticeStorage(SecureStorage* store = nullptr) : m_store(store) {}

    QCoro::Task<QSet<qint64>> getReadIds();
    // False for an empty list.
    QCoro::Task<bool> hasUnread(QList<qint64> ids);
    QCoro::Task<bool> isRead(qint64 id);
    QCoro::Task<> markRead(qint64 id);
    QCoro::Task<> clearAll();

private:
    SecureStorage* store() const;
    QSet<qint64> currentSet() const;

    SecureStorage* m_store;
    // In first-marked order; nothing until the first call reads the stored value.
    std::optional<QList<qint64>> m_readIds;
};
