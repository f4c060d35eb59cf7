#pragma once

#include "base/AppWide.h"

#include <QCoroTask>
#include <QList>
#include <QSet>

#include <memory>
#include <optional>

class SecureStorage;

// Which notices the user has opened or was shown, kept in the secure store as a JSON array of ids
// in the order they were first marked. Read once, on first use, and kept in memory for the run.
// No call throws: a store or JSON failure is logged and leaves the caller with an answer.
// The app-wide one is built and installed by start-up over the app's store; instance() before
// that is a start-up fault and stops the app (a test builds its own over its own store).
class NoticeStorage : public AppWide<NoticeStorage> {
public:
    static inline const QString kKey = QStringLiteral("read_notice_ids");

    explicit NoticeStorage(SecureStorage& store) : m_store(store) {}
    static constexpr const char* kInstalledByStartup = "NoticeStorage";

    QCoro::Task<QSet<qint64>> getReadIds();
    // False for an empty list.
    QCoro::Task<bool> hasUnread(QList<qint64> ids);
    QCoro::Task<bool> isRead(qint64 id);
    QCoro::Task<> markRead(qint64 id);
    QCoro::Task<> clearAll();

private:
    QSet<qint64> currentSet() const;

    SecureStorage& m_store;
    // In first-marked order; nothing until the first call reads the stored value.
    std::optional<QList<qint64>> m_readIds;
};
