#pragma once

#include "base/Json.h"
#include "base/JsonRead.h"

#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

// The contact the chat speaks for. The identifier, its hash and the e-mail are secrets of the
// user: they go to the chat server and the secure store, never to the log.
struct ChatwootUser {
    QString identifier;
    std::optional<QString> identifierHash;
    QString name;
    QString email;
    std::optional<Json> customAttributes; // an object of attribute name -> value
};

struct ChatwootAttachment {
    QString fileType; // image, file, video, audio, ...
    QString dataUrl;
    QString thumbUrl;
    QString fileName; // the server's file_name, else the last path segment of the data URL
};

// One message as the server stores it (REST reply or socket push).
struct ChatwootMessage {
    // Message types of the server: written by the contact, by an agent or bot, a system note, a template.
    enum Type { incoming = 0, outgoing = 1, activity = 2, templateMessage = 3 };

    std::optional<qint64> id;
    std::optional<QString> content;
    int messageType = incoming;
    qint64 createdAt = 0; // unix seconds
    qint64 conversationId = 0;
    QList<ChatwootAttachment> attachments;
    QString senderName;
    QString senderType;
    // The echo id the contact's own send carried; set once the client has matched it.
    QString echoId;

    // Only messages an agent or bot wrote reach the contact as received.
    bool isFromAgent() const { return messageType == outgoing; }
    // The creation time as ISO-8601 in UTC ("2024-03-05T09:07:00Z").
    QString createdAtText() const;

    Json toJson() const;
    // Tolerant: absent members keep their defaults; none when the value is not an object.
    static std::optional<ChatwootMessage> fromJson(const Json& value);
};

// A list of messages from a reply; entries that are not objects are skipped.
QList<ChatwootMessage> chatwootMessagesFromJson(const Json& list);

// Readers of the server's replies and pushes. A member of the wrong type raises JsonFormatError
// naming the member; callers turn it into their own failure or skip the frame, so it never leaves a
// slot.
struct ChatwootContactReply {
    QString sourceId;
    QString pubsubToken;
    qint64 contactId = 0;
};
// The reply to creating a contact: "source_id" and "pubsub_token" are required.
ChatwootContactReply chatwootContactFromJson(const Json& doc);
// The newest conversation of a conversations list, 0 when there is none. Entries without an
// integer "id" are skipped.
qint64 chatwootLatestConversation(const Json& list);
// A conversation's "id" (the created conversation's reply or push); 0 when absent.
qint64 chatwootConversationId(const Json& doc);
// An optional boolean member: `fallback` when absent or null.
bool chatwootFlag(const Json& doc, const char* key, bool fallback);

// A failed chat operation. The text names the operation and the HTTP status ("... HTTP 404") or
// the kind of transport failure; it never carries a URL, a token or message text.
class ChatwootError : public std::runtime_error {
public:
    explicit ChatwootError(const QString& text, int httpStatus = 0)
        : std::runtime_error(text.toStdString()), m_text(text), m_status(httpStatus) {}
    const QString& text() const { return m_text; }
    int httpStatus() const { return m_status; } // 0 when no reply arrived
    bool isNotFound() const { return m_status == 404; }

private:
    QString m_text;
    int m_status;
};
