#pragma once

#include "chat/ChatwootTypes.h"

#include <QCoroTask>
#include <QString>

#include <optional>

// What the client keeps of one contact between runs. The record lives in the secure store; the
// messages live in a file of their own under a random name, encrypted and authenticated with a
// random key that only the record holds.
struct ChatwootContactRecord {
    QString sourceId;
    QString pubsubToken;
    qint64 contactId = 0;
    qint64 conversationId = 0; // 0 = none yet
    QString messagesFile;      // file name inside the store's directory
    QByteArray messagesKey;    // 32 bytes AES key followed by 32 bytes HMAC key
};

class ChatwootStore {
public:
    // Messages kept on disk, newest last; older ones are dropped beyond this.
    static constexpr int kMaxStoredMessages = 200;

    // One contact of one inbox on one installation; `directory` empty = <support>/chatwoot.
    ChatwootStore(const QString& baseUrl, const QString& inbox, const QString& identifier,
                  QString directory = {});

    // The secure-store key of the record (a digest, so the key names no identifier).
    const QString& recordKey() const { return m_key; }

    QCoro::Task<std::optional<ChatwootContactRecord>> loadRecord();
    // Gives the record a file name and key when it has none yet.
    QCoro::Task<bool> saveRecord(ChatwootContactRecord& record);
    // A file that is missing, altered or unreadable gives an empty list.
    QList<ChatwootMessage> loadMessages(const ChatwootContactRecord& record) const;
    bool saveMessages(const ChatwootContactRecord& record, const QList<ChatwootMessage>& messages) const;
    // Removes the record and its file.
    QCoro::Task<> clear();

    QString filePath(const ChatwootContactRecord& record) const;

private:
    QString m_key;
    QString m_dir;
};

// Messages merged by id (the newer copy wins, echo ids kept), in id order, at most `limit`.
QList<ChatwootMessage> mergeChatwootMessages(const QList<ChatwootMessage>& stored,
                                             const QList<ChatwootMessage>& fresh, int limit);
