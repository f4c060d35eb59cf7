#include "chat/ChatwootTypes.h"

#include <QDateTime>
#include <QUrl>

#include <algorithm>

namespace {
QString textOf(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    if (it->is_number_integer())
        return QString::number(it->get<qint64>());
    return {};
}

std::optional<qint64> intOf(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end())
        return std::nullopt;
    if (it->is_number_integer())
        return it->get<qint64>();
    if (it->is_string()) {
        bool ok = false;
        const qint64 v = QString::fromStdString(it->get<std::string>()).toLongLong(&ok);
        if (ok)
            return v;
    }
    return std::nullopt;
}

// created_at is unix seconds in both shapes; an ISO text is read too.
qint64 createdSeconds(const Json& obj) {
    if (auto v = intOf(obj, "created_at"))
        return *v;
    const QDateTime t = QDateTime::fromString(textOf(obj, "created_at"), Qt::ISODateWithMs);
    return t.isValid() ? t.toSecsSinceEpoch() : 0;
}

ChatwootAttachment attachmentFrom(const Json& a) {
    ChatwootAttachment out;
    out.fileType = textOf(a, "file_type");
    out.dataUrl = textOf(a, "data_url");
    out.thumbUrl = textOf(a, "thumb_url");
    out.fileName = textOf(a, "file_name");
    if (out.fileName.isEmpty() && !out.dataUrl.isEmpty())
        out.fileName = QUrl(out.dataUrl).fileName();
    return out;
}
} // namespace

QString ChatwootMessage::createdAtText() const {
    return QDateTime::fromSecsSinceEpoch(createdAt, Qt::UTC).toString(Qt::ISODate);
}

Json ChatwootMessage::toJson() const {
    Json j = Json::object();
    j["id"] = id ? Json(*id) : Json(nullptr);
    j["content"] = content ? Json(content->toStdString()) : Json(nullptr);
    j["message_type"] = messageType;
    j["created_at"] = createdAt;
    j["conversation_id"] = conversationId;
    if (!attachments.isEmpty()) {
        Json list = Json::array();
        for (const auto& a : attachments)
            list.push_back({{"file_type", a.fileType.toStdString()},
                            {"data_url", a.dataUrl.toStdString()},
                            {"thumb_url", a.thumbUrl.toStdString()},
                            {"file_name", a.fileName.toStdString()}});
        j["attachments"] = list;
    }
    if (!senderName.isEmpty() || !senderType.isEmpty())
        j["sender"] = {{"name", senderName.toStdString()}, {"type", senderType.toStdString()}};
    if (!echoId.isEmpty())
        j["echo_id"] = echoId.toStdString();
    return j;
}

std::optional<ChatwootMessage> ChatwootMessage::fromJson(const Json& value) {
    if (!value.is_object())
        return std::nullopt;
    ChatwootMessage m;
    m.id = intOf(value, "id");
    const auto content = value.find("content");
    if (content != value.end() && content->is_string())
        m.content = QString::fromStdString(content->get<std::string>());
    m.messageType = int(intOf(value, "message_type").value_or(incoming));
    m.createdAt = createdSeconds(value);
    m.conversationId = intOf(value, "conversation_id").value_or(0);
    const auto attachments = value.find("attachments");
    if (attachments != value.end() && attachments->is_array()) {
        for (const Json& a : *attachments) {
            if (a.is_object())
                m.attachments.append(attachmentFrom(a));
        }
    }
    const auto sender = value.find("sender");
    if (sender != value.end() && sender->is_object()) {
        m.senderName = textOf(*sender, "name");
        m.senderType = textOf(*sender, "type");
    }
    m.echoId = textOf(value, "echo_id");
    return m;
}

QList<ChatwootMessage> chatwootMessagesFromJson(const Json& list) {
    QList<ChatwootMessage> out;
    if (!list.is_array())
        return out;
    for (const Json& item : list) {
        if (auto m = ChatwootMessage::fromJson(item))
            out.append(*m);
    }
    return out;
}

ChatwootContactReply chatwootContactFromJson(const Json& doc) {
    ChatwootContactReply out;
    out.sourceId = jsonread::text(doc, "source_id");
    out.pubsubToken = jsonread::text(doc, "pubsub_token");
    out.contactId = jsonread::optInt(doc, "id").value_or(0);
    if (out.sourceId.isEmpty() || out.pubsubToken.isEmpty())
        throw JsonFormatError("\"source_id\" or \"pubsub_token\" is empty");
    return out;
}

qint64 chatwootLatestConversation(const Json& list) {
    if (!list.is_array())
        throw JsonFormatError("expected a list of conversations");
    qint64 latest = 0;
    for (const Json& c : list) {
        if (const auto id = json::integer(c, "id"))
            latest = std::max<qint64>(latest, *id);
    }
    return latest;
}

qint64 chatwootConversationId(const Json& doc) {
    return jsonread::optInt(doc, "id").value_or(0);
}

bool chatwootFlag(const Json& doc, const char* key, bool fallback) {
    const Json* v = jsonread::member(doc, key);
    if (!v)
        return fallback;
    if (!v->is_boolean())
        throw JsonFormatError(std::string("\"") + key + "\" is not a boolean");
    return v->get<bool>();
}
