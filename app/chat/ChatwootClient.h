#pragma once

#include "chat/ChatwootCable.h"
#include "chat/ChatwootStore.h"
#include "chat/ChatwootTypes.h"

#include "net/HttpTransport.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

// What the client reports. Every callback runs on the UI thread; none runs after dispose().
struct ChatwootCallbacks {
    std::function<void()> onWelcome; // the live connection is subscribed (again after each reconnect)
    std::function<void()> onTypingOn;
    std::function<void()> onTypingOff;
    // A new message of an agent or bot, once per message.
    std::function<void(const ChatwootMessage&)> onMessageReceived;
    // The server holds the contact's message sent with this echo id; once per echo id.
    std::function<void(const ChatwootMessage&, const QString& echoId)> onMessageSent;
    // The message with this echo id was not sent. The chat itself goes on.
    std::function<void(const QString& echoId, const ChatwootError&)> onMessageFailed;
    std::function<void(const QList<ChatwootMessage>&)> onPersistedMessagesRetrieved;
    std::function<void(const QList<ChatwootMessage>&)> onMessagesRetrieved;
    // Loading failed; the text contains "404" when the contact or its conversation is gone.
    std::function<void(const ChatwootError&)> onError;
};

struct ChatwootClientConfig {
    QString baseUrl;
    QString inboxIdentifier;
    std::optional<ChatwootUser> user; // none: an anonymous contact
    bool persistence = true;          // keep the contact and its messages between runs
    int requestTimeoutMs = 15000;     // every REST request
    ChatwootCableTimings cable;
    QString storageDirectory; // empty: <support>/chatwoot
};

// The contact side of a Chatwoot API inbox: the public client API for the contact, its conversation
// and messages, and the live socket for agent messages, typing and send confirmations.
class ChatwootClient : public QObject {
public:
    static constexpr int kProbeTimeoutMs = 10000;
    static constexpr int kPageSize = 20; // messages per page of the server

    // Creates or restores the contact and starts the live connection; ChatwootError on failure.
    static QCoro::Task<std::unique_ptr<ChatwootClient>> create(ChatwootClientConfig config,
                                                               ChatwootCallbacks callbacks);
    ~ChatwootClient() override;

    // The persisted messages first (with persistence on), then the conversation's latest page.
    QCoro::Task<> loadMessages();
    // The page of messages before the given id, oldest first; empty when there are no more.
    QCoro::Task<QList<ChatwootMessage>> loadOlderMessages(qint64 beforeId);
    // Starts a conversation when there is none. False when nothing was sent (empty text, failure).
    QCoro::Task<bool> sendMessage(QString content, QString echoId);
    // PATCH of the contact with these fields (e.g. {"custom_attributes": {...}}); ChatwootError on failure.
    QCoro::Task<> updateContact(Json fields);
    // Forgets the stored contact and messages of this user.
    QCoro::Task<> clearLocalData();
    // Closes the connection; no callback runs afterwards.
    void dispose();

    bool isSubscribed() const { return m_cable && m_cable->isSubscribed(); }
    qint64 conversationId() const { return m_record.conversationId; }

    // GET "<base>/api" with the app's User-Agent within kProbeTimeoutMs: the status, or ChatwootError.
    static QCoro::Task<int> probe(QString baseUrl, int timeoutMs = kProbeTimeoutMs);

private:
    ChatwootClient(ChatwootClientConfig config, ChatwootCallbacks callbacks);
    QCoro::Task<HttpResponse> request(QString method, QString path, std::optional<Json> body,
                                      QString operation);
    QString contactPath() const;
    QString conversationPath() const;
    QCoro::Task<> createContact();
    QCoro::Task<> ensureConversation();
    QCoro::Task<> persistRecord();
    QCoro::Task<ChatwootMessage> postMessage(const QString& content, const QString& echoId);
    void confirmSent(ChatwootMessage message, const QString& echoId);
    void storeMessages(const QList<ChatwootMessage>& messages);
    QString echoFor(qint64 id) const;
    void onEvent(const QString& event, const Json& data);
    void readEvent(const QString& event, const Json& data);
    QCoro::Task<> refreshToken();
    Json contactFields() const;

    ChatwootClientConfig m_config;
    ChatwootCallbacks m_callbacks;
    HttpTransport m_http;
    ChatwootStore m_store;
    ChatwootContactRecord m_record;
    ChatwootCable* m_cable = nullptr;
    bool m_disposed = false;
    QSet<QString> m_pendingEchoes;   // sent, not yet confirmed
    QSet<QString> m_confirmedEchoes; // reported through onMessageSent
    QSet<qint64> m_reportedIds;      // agent messages reported through onMessageReceived
    QHash<qint64, QString> m_echoById;
};
