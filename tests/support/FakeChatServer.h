#pragma once

#include "TestHttpServer.h"

#include <nlohmann/json.hpp>

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QTcpServer;
class QTimer;
class QWebSocket;
class QWebSocketServer;

// A Chatwoot installation with one API inbox, as a real local server: the public client API under
// "/public/api/v1/inboxes/<inbox>" and the Action Cable socket at "/cable" on the same port (the
// front port hands each connection to the HTTP fake or the socket server by its first request).
// Contacts, conversations and messages are kept in memory; tests script agent messages, typing,
// dropped sockets, missing conversations and failing requests.
class FakeChatServer : public QObject {
public:
    using Doc = nlohmann::ordered_json;

    struct Contact {
        QString sourceId;
        QString pubsubToken;
        qint64 id = 0;
        Doc fields; // the members of the last create or update
    };
    struct Conversation {
        qint64 id = 0;
        QString sourceId;
        QList<Doc> messages; // REST message objects, oldest first
    };

    explicit FakeChatServer(QString inbox = QStringLiteral("inbox-1"), QObject* parent = nullptr);
    ~FakeChatServer() override;

    bool listen();
    QString baseUrl() const; // "http://127.0.0.1:<port>"
    const QString& inbox() const { return m_inbox; }
    TestHttpServer& http() { return m_http; } // the REST requests, as read

    // The data.
    const Contact* contact(const QString& sourceId) const;
    const QList<Contact>& contacts() const { return m_contacts; }
    Conversation* conversation(qint64 id);
    qint64 addConversation(const QString& sourceId);
    // Adds a message to the conversation; with `push` it also goes to the contact's socket.
    Doc addMessage(qint64 conversationId, const QString& content, int messageType, bool push = true);
    Doc addAgentMessage(qint64 conversationId, const QString& content) {
        return addMessage(conversationId, content, 1);
    }
    void removeConversation(qint64 id);
    // Gives the contact a new pubsub token (the old one is then never confirmed).
    void rotateToken(const QString& sourceId);
    void removeContact(const QString& sourceId);
    void pushTyping(const QString& sourceId, bool on, bool isPrivate = false);
    // Pushes any event to the sockets subscribed for the contact.
    void pushEvent(const QString& sourceId, const QString& event, const Doc& data);
    // Sends this text as it stands to every open socket.
    void pushRawFrame(const QString& text);
    // The subscription identifier of the contact's socket.
    QString identifierOf(const QString& sourceId) const;

    // Scripting.
    // The next request whose method and path end match answers with this status (once).
    void failNext(const QByteArray& method, const QString& pathEnd, int status);
    bool confirmSubscriptions = true; // a wrong token is never confirmed either way
    bool echoOverSocket = true;       // a contact's message comes back as message.created with its echo_id
    bool pushBeforeReply = false;     // ... before the REST reply instead of after it
    void setPingIntervalMs(int ms);   // 0 = no pings (a silent link)
    void dropSockets();               // closes every open socket from the server's side

    // What the socket side saw.
    int socketConnections() const { return m_socketConnections; }
    int openSockets() const { return int(m_sockets.size()); }
    const QStringList& origins() const { return m_origins; }
    const QStringList& subprotocols() const { return m_subprotocols; }
    const QList<Doc>& socketCommands() const { return m_commands; } // frames the client sent
    int subscribedSockets() const;

    // Runs the event loop until the condition holds; false after the guard time.
    static bool waitUntil(const std::function<bool()>& condition, int guardMs = 10000);

private:
    std::optional<TestResponse> handle(const RecordedRequest& request);
    TestResponse handleContacts(const RecordedRequest& request, const QStringList& rest);
    void onSocket(QWebSocket* socket);
    void relay(class QTcpSocket* front);
    Doc pushObject(const Doc& message, const QString& echoId) const;
    QString tokenOf(const QString& sourceId) const;

    QString m_inbox;
    TestHttpServer m_http;
    QTcpServer* m_front = nullptr;
    QWebSocketServer* m_ws = nullptr;
    QTimer* m_ping = nullptr;
    QList<Contact> m_contacts;
    QMap<qint64, Conversation> m_conversations;
    qint64 m_nextContact = 1;
    qint64 m_nextConversation = 1;
    qint64 m_nextMessage = 100;
    struct Failure {
        QByteArray method;
        QString pathEnd;
        int status;
    };
    QList<Failure> m_failures;
    QList<QWebSocket*> m_sockets;
    QMap<QWebSocket*, QString> m_subscriptions; // socket -> subscribed identifier
    int m_socketConnections = 0;
    QStringList m_origins;
    QStringList m_subprotocols;
    QList<Doc> m_commands;
};
