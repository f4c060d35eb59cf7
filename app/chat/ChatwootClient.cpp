/*
 * Runs one contact's chat over HTTP requests and the cable's live events, and reports through
 * callbacks. create() restores or creates the contact and starts the cable; from then on m_record
 * says which contact and conversation the requests address. A sent text carries an echo id, and
 * both its HTTP reply and its live event end in confirmSent(), which reports it once. Coroutines
 * can resume after the client is disposed or destroyed, so code that goes on using members after a
 * wait must first know that the client is still in use.
 */
#include "chat/ChatwootClient.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "net/NetworkEnvironment.h"

#include <QPointer>
#include <QUrl>

#include <algorithm>

namespace {
void logLine(const QString& line) {
    appLog(QStringLiteral("[ChatwootClient] ") + line);
}

// Request paths start with a slash, so the base must not end in one. A base of slashes alone
// becomes empty, which create() refuses.
QString trimmedBase(QString base) {
    while (base.endsWith('/'))
        base.chop(1);
    return base;
}

// Slashes are encoded too: an id "a/b" becomes "a%2Fb" and stays one path segment. The encoded
// bytes are plain ASCII, so reading them as Latin-1 loses nothing.
QString segment(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

std::string str(const QString& s) {
    return s.toStdString();
}

std::optional<Json> jsonBody(const HttpResponse& r) {
    return json::parse(r.body);
}

[[noreturn]] void unreadable(const QString& operation) {
    throw ChatwootError(operation + QStringLiteral(": 无法解析服务器响应"));
}

// Runs a reader over a reply; a member of the wrong type fails the operation as unreadable.
template <typename Read> auto readReply(const QString& operation, Read read) {
    // The member that was wrong is named in the log only; the caller gets the general error of the
    // operation.
    try {
        return read();
    } catch (const JsonFormatError& e) {
        logLine(operation + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        unreadable(operation);
    }
}
} // namespace

// The initialisers read m_config because the parameter has been moved from, so m_config must be
// declared before m_http and m_store. Without a user the store gets an empty identifier.
ChatwootClient::ChatwootClient(ChatwootClientConfig config, ChatwootCallbacks callbacks)
    : m_config(std::move(config)), m_callbacks(std::move(callbacks)),
      m_http(HttpTransport::Options{
          std::nullopt, m_config.requestTimeoutMs, m_config.requestTimeoutMs,
          HttpHeaders{{QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                      {QStringLiteral("Accept"), QStringLiteral("application/json")}},
          false}),
      m_store(m_config.baseUrl, m_config.inboxIdentifier,
              m_config.user ? m_config.user->identifier : QString(), m_config.storageDirectory) {}

ChatwootClient::~ChatwootClient() {
    dispose();
}

// Throws ChatwootError when the base or the inbox is missing or the contact can't be created; the
// unique_ptr in the coroutine frame then destroys the half-built client. A restored record skips
// the POST, so that path sends no contact request.
QCoro::Task<std::unique_ptr<ChatwootClient>> ChatwootClient::create(ChatwootClientConfig config,
                                                                    ChatwootCallbacks callbacks) {
    config.baseUrl = trimmedBase(config.baseUrl);
    if (config.baseUrl.isEmpty() || config.inboxIdentifier.isEmpty())
        throw ChatwootError(QStringLiteral("创建客户端失败: 缺少 baseUrl 或 inboxIdentifier"));
    std::unique_ptr<ChatwootClient> client(new ChatwootClient(std::move(config), std::move(callbacks)));
    std::optional<ChatwootContactRecord> stored;
    if (client->m_config.persistence)
        stored = co_await client->m_store.loadRecord();
    if (stored) {
        client->m_record = *stored;
        // Messages sent in earlier runs keep their echo ids through the server's retrieves.
        for (const auto& m : client->m_store.loadMessages(client->m_record)) {
            // If message 42 was stored with echo id "e1", a later retrieve that returns 42 without
            // one gets "e1" back through echoFor().
            if (m.id && !m.echoId.isEmpty())
                client->m_echoById.insert(*m.id, m.echoId);
        }
        logLine(QStringLiteral("已恢复本地保存的联系人"));
    } else {
        co_await client->createContact();
    }
    client->m_cable = new ChatwootCable(client->m_config.baseUrl, client->m_record.pubsubToken,
                                        client->m_config.cable, client.get());
    // The cable is a child of the client and can't outlive it, so its callbacks may hold the bare
    // pointer. They are set before start(), so no signal finds them empty.
    ChatwootClient* raw = client.get();
    client->m_cable->onSubscribed = [raw]() {
        if (!raw->m_disposed && raw->m_callbacks.onWelcome)
            raw->m_callbacks.onWelcome();
    };
    client->m_cable->onEvent = [raw](const QString& event, const Json& data) { raw->onEvent(event, data); };
    client->m_cable->onSubscribeTimeout = [raw]() {
        // An unconfirmed subscription makes the client fetch the contact's current token;
        // refreshToken() reconnects only if it differs.
        startDetached(QStringLiteral("[ChatwootClient] 刷新订阅令牌失败: "),
                      [self = QPointer(raw)]() -> QCoro::Task<> {
                          if (self)
                              co_await self->refreshToken();
                      });
    };
    client->m_cable->start();
    co_return std::move(client);
}

// Identity fields shared by creating and updating a contact. Empty values are left out rather than
// sent as empty texts, and without a user the object is empty.
Json ChatwootClient::contactFields() const {
    Json body = Json::object();
    if (!m_config.user)
        return body;
    const ChatwootUser& u = *m_config.user;
    if (!u.identifier.isEmpty())
        body["identifier"] = str(u.identifier);
    if (u.identifierHash && !u.identifierHash->isEmpty())
        body["identifier_hash"] = str(*u.identifierHash);
    return body;
}

// m_record is replaced only once the whole reply has been read, so a failed request or an
// unreadable reply leaves it as it was. The new record's conversationId keeps its default.
QCoro::Task<> ChatwootClient::createContact() {
    Json body = contactFields();
    if (m_config.user) {
        const ChatwootUser& u = *m_config.user;
        if (!u.name.isEmpty())
            body["name"] = str(u.name);
        if (!u.email.isEmpty())
            body["email"] = str(u.email);
        if (u.customAttributes && u.customAttributes->is_object() && !u.customAttributes->empty())
            body["custom_attributes"] = *u.customAttributes;
    }
    const QString op = QStringLiteral("创建联系人失败");
    const HttpResponse reply =
        co_await request(QStringLiteral("POST"), QStringLiteral("/contacts"), body, op);
    const std::optional<Json> doc = jsonBody(reply);
    if (!doc || !doc->is_object())
        unreadable(op);
    const ChatwootContactReply contact = readReply(op, [&]() { return chatwootContactFromJson(*doc); });
    ChatwootContactRecord record;
    record.sourceId = contact.sourceId;
    record.pubsubToken = contact.pubsubToken;
    record.contactId = contact.contactId;
    m_record = record;
    logLine(QStringLiteral("✅ 联系人已创建"));
    co_await persistRecord();
}

// Does nothing without persistence or after dispose(), so callers needn't test for either.
QCoro::Task<> ChatwootClient::persistRecord() {
    if (m_config.persistence && !m_disposed)
        co_await m_store.saveRecord(m_record);
}

QString ChatwootClient::contactPath() const {
    return QStringLiteral("/contacts/") + segment(m_record.sourceId);
}

// Needs a known conversation: callers either run ensureConversation() first or check that the id
// isn't 0. Source id "ab" with conversation 7 gives "/contacts/ab/conversations/7".
QString ChatwootClient::conversationPath() const {
    return contactPath() + QStringLiteral("/conversations/") + QString::number(m_record.conversationId);
}

// Returns only 2xx replies; a closed client, a transport failure and any other status throw
// ChatwootError. Redirects aren't followed, so a 302 fails as "HTTP 302". The parameters are
// values because they must live in the coroutine frame across the wait.
QCoro::Task<HttpResponse> ChatwootClient::request(QString method, QString path, std::optional<Json> body,
                                                  QString operation) {
    HttpTransport::Request req;
    req.method = method;
    req.url = m_config.baseUrl + QStringLiteral("/public/api/v1/inboxes/") +
              segment(m_config.inboxIdentifier) + path;
    req.followRedirects = false;
    if (body)
        req.body = QByteArray::fromStdString(body->dump());
    // Taken before the wait, since the client may be destroyed meanwhile. Testing self first keeps
    // m_disposed from being read through a dead pointer.
    QPointer<ChatwootClient> self(this);
    const HttpTransport::Outcome outcome = co_await m_http.send(req);
    // Whoever awaits a request touches the client afterwards only when it is still in use.
    if (!self || m_disposed)
        throw ChatwootError(operation + QStringLiteral(": 客户端已关闭"));
    if (!outcome.response) {
        const QString kind =
            outcome.error ? transportErrorKindName(outcome.error->kind) : QStringLiteral("unknown");
        throw ChatwootError(operation + QStringLiteral(": ") + kind);
    }
    // The status travels with the error, which lets callers tell a 404 from other failures through
    // isNotFound().
    const int status = outcome.response->statusCode;
    if (status < 200 || status > 299)
        throw ChatwootError(operation + QStringLiteral(": HTTP ") + QString::number(status), status);
    co_return *outcome.response;
}

// Delivers the stored messages first, then the server's list. A ChatwootError goes to onError
// instead of the awaiting caller, and nothing is reported once the client is closed.
QCoro::Task<> ChatwootClient::loadMessages() {
    QPointer<ChatwootClient> self(this);
    if (m_config.persistence && !m_disposed && m_callbacks.onPersistedMessagesRetrieved) {
        const QList<ChatwootMessage> persisted = m_store.loadMessages(m_record);
        m_callbacks.onPersistedMessagesRetrieved(persisted);
    }
    // The error is copied out of the handler because C++ forbids co_await inside a catch block,
    // and the 404 case below has to wait for persistRecord().
    std::optional<ChatwootError> failure;
    try {
        // An id of 0 means that no conversation is known yet, so the server is asked for the
        // latest one, which is saved before its messages are fetched.
        if (m_record.conversationId == 0) {
            const HttpResponse reply =
                co_await request(QStringLiteral("GET"), contactPath() + QStringLiteral("/conversations"),
                                 std::nullopt, QStringLiteral("加载对话失败"));
            if (!self || m_disposed)
                co_return;
            const std::optional<Json> doc = jsonBody(reply);
            if (!doc)
                unreadable(QStringLiteral("加载对话失败"));
            const qint64 latest =
                readReply(QStringLiteral("加载对话失败"), [&]() { return chatwootLatestConversation(*doc); });
            if (latest == 0) {
                // A new contact has no conversation until its first message.
                if (m_callbacks.onMessagesRetrieved)
                    m_callbacks.onMessagesRetrieved({});
                co_return;
            }
            m_record.conversationId = latest;
            co_await persistRecord();
            if (!self || m_disposed)
                co_return;
        }
        const HttpResponse reply =
            co_await request(QStringLiteral("GET"), conversationPath() + QStringLiteral("/messages"),
                             std::nullopt, QStringLiteral("加载消息失败"));
        if (!self || m_disposed)
            co_return;
        const std::optional<Json> doc = jsonBody(reply);
        if (!doc || !doc->is_array())
            unreadable(QStringLiteral("加载消息失败"));
        QList<ChatwootMessage> messages = chatwootMessagesFromJson(*doc);
        // Only missing echo ids are filled in; a message this client doesn't know stays without
        // one.
        for (auto& m : messages) {
            if (m.id && m.echoId.isEmpty())
                m.echoId = echoFor(*m.id);
        }
        // The store receives a merge with what it already holds, while the callback gets the
        // server's list alone.
        storeMessages(messages);
        logLine(QStringLiteral("📚 已获取 %1 条消息").arg(messages.size()));
        if (m_callbacks.onMessagesRetrieved)
            m_callbacks.onMessagesRetrieved(messages);
    } catch (const ChatwootError& e) {
        failure = e;
    }
    if (!failure || !self || m_disposed)
        co_return;
    // With an id of 0 the 404 came from the contact's own path and there is nothing to reset. In
    // both cases the error is still reported below.
    if (failure->isNotFound() && m_record.conversationId != 0) {
        // The conversation is gone: the next message starts a new one.
        m_record.conversationId = 0;
        co_await persistRecord();
        if (!self || m_disposed)
            co_return;
    }
    logLine(QStringLiteral("❌ ") + failure->text());
    if (m_callbacks.onError)
        m_callbacks.onError(*failure);
}

// Unlike loadMessages(), failures are thrown to the caller and the page isn't saved. A beforeId of
// 120 asks for "?before=120"; with no conversation the list is empty and no request is made.
QCoro::Task<QList<ChatwootMessage>> ChatwootClient::loadOlderMessages(qint64 beforeId) {
    if (m_record.conversationId == 0 || m_disposed)
        co_return QList<ChatwootMessage>();
    const HttpResponse reply =
        co_await request(QStringLiteral("GET"),
                         conversationPath() + QStringLiteral("/messages?before=") + QString::number(beforeId),
                         std::nullopt, QStringLiteral("加载更早消息失败"));
    const std::optional<Json> doc = jsonBody(reply);
    if (!doc || !doc->is_array())
        unreadable(QStringLiteral("加载更早消息失败"));
    QList<ChatwootMessage> messages = chatwootMessagesFromJson(*doc);
    for (auto& m : messages) {
        if (m.id && m.echoId.isEmpty())
            m.echoId = echoFor(*m.id);
    }
    co_return QList<ChatwootMessage>(messages);
}

// Returns at once when a conversation is known. A body that isn't JSON counts as id 0 and fails
// like any id that isn't positive, so m_record never takes an unusable one from this reply.
QCoro::Task<> ChatwootClient::ensureConversation() {
    if (m_record.conversationId != 0)
        co_return;
    const QString op = QStringLiteral("创建对话失败");
    const HttpResponse reply = co_await request(
        QStringLiteral("POST"), contactPath() + QStringLiteral("/conversations"), Json::object(), op);
    const std::optional<Json> doc = jsonBody(reply);
    const qint64 id = doc ? readReply(op, [&]() { return chatwootConversationId(*doc); }) : 0;
    if (id <= 0)
        unreadable(op);
    m_record.conversationId = id;
    logLine(QStringLiteral("✅ 对话已创建"));
    co_await persistRecord();
}

// Both texts are references held across a wait, so the caller must keep them alive until the task
// ends; sendMessage() does so with its by-value parameters. A reply without a message id counts as
// unreadable.
QCoro::Task<ChatwootMessage> ChatwootClient::postMessage(const QString& content, const QString& echoId) {
    const QString op = QStringLiteral("发送消息失败");
    const Json body = {{"content", str(content)}, {"echo_id", str(echoId)}};
    const HttpResponse reply =
        co_await request(QStringLiteral("POST"), conversationPath() + QStringLiteral("/messages"), body, op);
    const std::optional<Json> doc = jsonBody(reply);
    std::optional<ChatwootMessage> message = doc ? ChatwootMessage::fromJson(*doc) : std::nullopt;
    if (!message || !message->id)
        unreadable(op);
    co_return ChatwootMessage(*message);
}

// True means that the server's reply confirmed the message. Blank text, a closed client and a
// failed send give false, and only the failure calls onMessageFailed. The text is posted
// untrimmed.
QCoro::Task<bool> ChatwootClient::sendMessage(QString content, QString echoId) {
    if (content.trimmed().isEmpty() || m_disposed)
        co_return false;
    QPointer<ChatwootClient> self(this);
    // Registered before posting, because the live event for this message can arrive ahead of the
    // HTTP reply and readEvent() must recognise its echo id.
    m_pendingEchoes.insert(echoId);
    try {
        co_await ensureConversation();
        if (!self || m_disposed)
            co_return false;
        std::optional<ChatwootMessage> sent;
        try {
            ChatwootMessage m = co_await postMessage(content, echoId);
            sent = m;
        } catch (const ChatwootError& e) {
            // A 404 means the conversation is gone and nothing was stored: start a new one once.
            if (!e.isNotFound() || !self || m_disposed)
                throw;
        }
        if (!self || m_disposed)
            co_return false;
        // An empty sent here means the first post got a 404. If conversation 7 is gone, the id
        // goes to 0, ensureConversation() creates, say, 9, and the text is posted there with the
        // same echo id. A second 404 goes to the outer handler.
        if (!sent) {
            m_record.conversationId = 0;
            co_await ensureConversation();
            if (!self || m_disposed)
                co_return false;
            ChatwootMessage m = co_await postMessage(content, echoId);
            sent = m;
            if (!self || m_disposed)
                co_return false;
        }
        confirmSent(*sent, echoId);
        co_return true;
    } catch (const ChatwootError& e) {
        if (!self || m_disposed)
            co_return false;
        m_pendingEchoes.remove(echoId);
        logLine(QStringLiteral("❌ ") + e.text());
        if (m_callbacks.onMessageFailed)
            m_callbacks.onMessageFailed(echoId, e);
        // Only a contact that is gone fails a send with 404 (a gone conversation is replaced above).
        if (e.isNotFound() && m_callbacks.onError)
            m_callbacks.onError(e);
        co_return false;
    }
}

// The reply and the live event may come in either order. If the event for id 42 and echo "e1" is
// first, it calls onMessageSent; the reply then stores the message again, finds "e1" confirmed and
// returns.
void ChatwootClient::confirmSent(ChatwootMessage message, const QString& echoId) {
    m_pendingEchoes.remove(echoId);
    message.echoId = echoId;
    if (message.id)
        m_echoById.insert(*message.id, echoId);
    storeMessages({message});
    if (m_confirmedEchoes.contains(echoId))
        return;
    m_confirmedEchoes.insert(echoId);
    if (m_callbacks.onMessageSent)
        m_callbacks.onMessageSent(message, echoId);
}

// An unknown id gives an empty text.
QString ChatwootClient::echoFor(qint64 id) const {
    return m_echoById.value(id);
}

// Load, merge and save run with no co_await between them, so another coroutine on this thread
// can't write in between and lose its messages. The merge is given the store's size limit.
void ChatwootClient::storeMessages(const QList<ChatwootMessage>& messages) {
    if (!m_config.persistence || m_disposed || messages.isEmpty())
        return;
    const QList<ChatwootMessage> merged =
        mergeChatwootMessages(m_store.loadMessages(m_record), messages, ChatwootStore::kMaxStoredMessages);
    m_store.saveMessages(m_record, merged);
}

// A malformed event costs only itself. Other standard exceptions pass through to the cable, which
// logs them.
void ChatwootClient::onEvent(const QString& event, const Json& data) {
    if (m_disposed)
        return;
    try {
        readEvent(event, data);
    } catch (const JsonFormatError& e) {
        logLine(QStringLiteral("⚠️ 实时事件 %1 格式不对，已跳过: %2")
                    .arg(event, QString::fromUtf8(e.what())));
    }
}

void ChatwootClient::readEvent(const QString& event, const Json& data) {
    if (event == QLatin1String("conversation.typing_on") ||
        event == QLatin1String("conversation.typing_off")) {
        if (data.is_object() && chatwootFlag(data, "is_private", false))
            return; // an agent typing a private note
        // "typing_off" ends in "off", not "on", so the suffix alone tells the two events apart.
        const auto& cb =
            event.endsWith(QLatin1String("on")) ? m_callbacks.onTypingOn : m_callbacks.onTypingOff;
        if (cb)
            cb();
        return;
    }
    if (event == QLatin1String("conversation.created")) {
        const qint64 id = data.is_object() ? chatwootConversationId(data) : 0;
        // A live event may supply the conversation id only while none is known; it never replaces
        // one. Saving is detached because this method isn't a coroutine and can't wait.
        if (m_record.conversationId == 0 && id > 0) {
            m_record.conversationId = id;
            startDetached(QStringLiteral("[ChatwootClient] 保存联系人失败: "),
                          [this, self = QPointer(this)]() -> QCoro::Task<> {
                              if (self)
                                  co_await persistRecord();
                          });
        }
        return;
    }
    if (event != QLatin1String("message.created"))
        return;
    // Without an id a message can be neither tied to its echo nor checked for repeats, so it is
    // dropped.
    std::optional<ChatwootMessage> message = ChatwootMessage::fromJson(data);
    if (!message || !message->id)
        return;
    // This has to come before the storing below, so private messages reach neither the store nor a
    // callback.
    if (chatwootFlag(data, "private", false))
        return;
    // Both ids must be known for a mismatch: with conversation 7 open, a message of 9 is dropped,
    // while one that carries 0 is accepted.
    if (m_record.conversationId != 0 && message->conversationId != 0 &&
        message->conversationId != m_record.conversationId)
        return;
    // These are the contact's own messages. A known echo id confirms a send of this client;
    // otherwise the message is stored without a callback.
    if (message->messageType == ChatwootMessage::incoming) {
        if (!message->echoId.isEmpty() &&
            (m_pendingEchoes.contains(message->echoId) || m_confirmedEchoes.contains(message->echoId))) {
            confirmSent(*message, message->echoId);
            return;
        }
        storeMessages({*message});
        return;
    }
    storeMessages({*message});
    // An event delivered twice is stored through the merge again but reported once, by message id.
    // Messages that aren't from an agent are stored and not reported.
    if (!message->isFromAgent() || m_reportedIds.contains(*message->id))
        return;
    m_reportedIds.insert(*message->id);
    logLine(QStringLiteral("📬 收到客服消息 id=%1").arg(*message->id));
    if (m_callbacks.onMessageReceived)
        m_callbacks.onMessageReceived(*message);
}

// A stored token the server no longer knows: the contact record carries the current one.
QCoro::Task<> ChatwootClient::refreshToken() {
    QPointer<ChatwootClient> self(this);
    std::optional<ChatwootError> failure;
    QString token;
    try {
        const HttpResponse reply = co_await request(QStringLiteral("GET"), contactPath(), std::nullopt,
                                                    QStringLiteral("刷新联系人失败"));
        const std::optional<Json> doc = jsonBody(reply);
        // A body that isn't JSON leaves the token empty, which below counts as no change.
        if (doc)
            token = readReply(QStringLiteral("刷新联系人失败"),
                              [&]() { return jsonread::optText(*doc, "pubsub_token").value_or(QString()); });
    } catch (const ChatwootError& e) {
        failure = e;
    }
    if (!self || m_disposed)
        co_return;
    if (failure) {
        logLine(QStringLiteral("❌ ") + failure->text());
        // A contact that is gone is reported like a gone conversation.
        if (failure->isNotFound() && m_callbacks.onError)
            m_callbacks.onError(*failure);
        co_return;
    }
    // Reconnecting is pointless with no token or with the one already in use.
    if (token.isEmpty() || token == m_record.pubsubToken)
        co_return;
    logLine(QStringLiteral("🔄 订阅令牌已更新，重新订阅"));
    // Saved before resubscribing, so that with persistence the next run starts with the new token.
    m_record.pubsubToken = token;
    co_await persistRecord();
    if (!self || m_disposed)
        co_return;
    m_cable->resubscribeWith(token);
}

// The caller's fields are applied last and win over the identity fields of the same name. Fields
// that aren't an object are ignored, and the PATCH still goes out. Failures are thrown to the
// caller.
QCoro::Task<> ChatwootClient::updateContact(Json fields) {
    Json body = contactFields();
    if (fields.is_object()) {
        for (auto it = fields.begin(); it != fields.end(); ++it)
            body[it.key()] = it.value();
    }
    co_await request(QStringLiteral("PATCH"), contactPath(), body, QStringLiteral("更新联系人失败"));
}

// m_record stays in memory, so the running client keeps its contact and conversation.
QCoro::Task<> ChatwootClient::clearLocalData() {
    m_echoById.clear();
    co_await m_store.clear();
    logLine(QStringLiteral("🗑️ 已清除本地聊天数据"));
}

// May be called repeatedly; the destructor calls it as well. The flag is set before the cable
// stops, so requests still waiting end with the closed error. m_cable isn't made yet when create()
// fails early.
void ChatwootClient::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    if (m_cable)
        m_cable->stop();
}

// Any HTTP status counts as reachable: a 404 or 500 is returned, and only the lack of a response
// throws. It uses its own transport and no state of a client.
QCoro::Task<int> ChatwootClient::probe(QString baseUrl, int timeoutMs) {
    HttpTransport transport(HttpTransport::Options{std::nullopt, timeoutMs, timeoutMs, {}, false});
    HttpTransport::Request req;
    req.url = trimmedBase(baseUrl) + QStringLiteral("/api");
    req.headers.set(QStringLiteral("User-Agent"), SessionHooks::instance()->userAgent());
    const HttpTransport::Outcome outcome = co_await transport.send(req);
    if (!outcome.response) {
        const QString kind =
            outcome.error ? transportErrorKindName(outcome.error->kind) : QStringLiteral("unknown");
        throw ChatwootError(QStringLiteral("连通性测试失败: ") + kind);
    }
    co_return outcome.response->statusCode;
}
