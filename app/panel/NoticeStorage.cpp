/*
 * Tracks read notice ids in memory and mirrors them to the secure store. getReadIds loads the
 * stored array once into m_readIds; hasUnread, isRead and markRead go through it, so later answers
 * come from memory. markRead changes memory and then writes the whole list, while clearAll erases
 * the store first and empties memory only if that worked.
 */
#include "panel/NoticeStorage.h"

#include "base/AppLog.h"
#include "base/Json.h"
#include "storage/SecureStorage.h"

#include <stdexcept>

namespace {
QString joined(const QList<qint64>& ids) {
    QStringList parts;
    for (qint64 id : ids)
        parts.append(QString::number(id));
    return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
}

// The stored array; throws on anything but an array of integers.
QList<qint64> decodeIds(const QString& text) {
    const Json doc = json::parseOrThrow(text);
    if (!doc.is_array())
        throw std::runtime_error("not a JSON array");
    QList<qint64> ids;
    for (const Json& e : doc) {
        if (!e.is_number_integer())
            throw std::runtime_error("element is not an integer: " + e.dump());
        const qint64 id = e.get<qint64>();
        // Repeats are dropped and the first-seen order stays: [3, 7, 3] gives 3, 7.
        if (!ids.contains(id))
            ids.append(id);
    }
    return ids;
}
} // namespace

QSet<qint64> NoticeStorage::currentSet() const {
    // m_readIds must already be filled, since an unset optional may not be dereferenced.
    const QList<qint64>& ids = *m_readIds;
    return QSet<qint64>(ids.begin(), ids.end());
}

QCoro::Task<QSet<qint64>> NoticeStorage::getReadIds() {
    if (m_readIds)
        co_return currentSet();
    QList<qint64> ids;
    try {
        const std::optional<QString> text = co_await m_store.get(kKey);
        if (text && !text->isEmpty())
            ids = decodeIds(*text);
        appLog(QStringLiteral("[NoticeStorage] 已读公告: ") + joined(ids));
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[NoticeStorage] 读取已读状态失败: ") + QString::fromUtf8(e.what()));
        // A failed read counts as nothing read, and that empty result is kept, so the store is not
        // asked again in this run.
        ids.clear();
    }
    // A call that raced this first read may have filled the set meanwhile; keep what it has.
    if (!m_readIds)
        m_readIds = ids;
    co_return currentSet();
}

QCoro::Task<bool> NoticeStorage::hasUnread(QList<qint64> ids) {
    if (ids.isEmpty())
        co_return false;
    const QSet<qint64> read = co_await getReadIds();
    for (qint64 id : ids)
        if (!read.contains(id))
            co_return true;
    co_return false;
}

QCoro::Task<bool> NoticeStorage::isRead(qint64 id) {
    const QSet<qint64> read = co_await getReadIds();
    co_return read.contains(id);
}

QCoro::Task<> NoticeStorage::markRead(qint64 id) {
    co_await getReadIds();
    if (m_readIds->contains(id))
        co_return;
    // Added before the write is awaited, so a second call for the same id meanwhile returns early.
    // If the write fails, the id still counts as read in this run.
    m_readIds->append(id);
    Json array = Json::array();
    for (qint64 each : *m_readIds)
        array.push_back(each);
    const bool stored = co_await m_store.set(kKey, json::dump(array));
    if (stored)
        appLog(QStringLiteral("[NoticeStorage] 标记公告 %1 为已读").arg(id));
    else
        appLog(QStringLiteral("[NoticeStorage] 标记已读失败: the secure store could not be written"));
}

QCoro::Task<> NoticeStorage::clearAll() {
    const bool removed = co_await m_store.erase(kKey);
    if (!removed) {
        appLog(QStringLiteral("[NoticeStorage] 清除已读记录失败: the secure store could not be written"));
        co_return;
    }
    // An empty list rather than an unset optional, so getReadIds keeps answering from memory.
    m_readIds = QList<qint64>();
    appLog(QStringLiteral("[NoticeStorage] 已清除所有已读记录"));
}
