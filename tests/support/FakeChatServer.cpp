/*
 * Plays a chat server on one front port: relay() pipes each connection to the HTTP fake or to the
 * web socket server behind it. REST requests run through handle() and handleContacts(), which read
 * and change the contacts and conversations kept in memory. Events go out through pushEvent(),
 * which picks sockets by the identifier they subscribed with. So the order matters: listen, create
 * a contact, subscribe with its token, and only then can an event reach the client. Timers and
 * sockets need a running event loop, which waitUntil() provides to a test.
 */
#include "FakeChatServer.h"

#include <QEventLoop>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace {
// A missing key, a value that is not a string and a document that is not an object all read as an
// empty string.
QString text(const nlohmann::ordered_json& doc, const char* key) {
    const auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

TestResponse notFound() {
    return TestResponse::json(R"({"status":404,"error":"Not Found"})", 404);
}

// The ordered document keeps the channel before the token, as in
// {"channel":"RoomChannel","pubsub_token":"pubsub-1-9a7e"}. pushEvent() compares this text
// exactly, so a client that orders or spaces its identifier differently is confirmed but gets no
// events.
QString identifierFor(const QString& token) {
    return QString::fromStdString(
        nlohmann::ordered_json({{"channel", "RoomChannel"}, {"pubsub_token", token.toStdString()}}).dump());
}

void sendFrame(QWebSocket* socket, const nlohmann::ordered_json& frame) {
    socket->sendTextMessage(QString::fromStdString(frame.dump()));
}
} // namespace

FakeChatServer::FakeChatServer(QString inbox, QObject* parent) : QObject(parent), m_inbox(std::move(inbox)) {
    m_http.setHandler([this](const RecordedRequest& r) { return handle(r); });
    m_ws = new QWebSocketServer(QStringLiteral("fake-chat"), QWebSocketServer::NonSecureMode, this);
    m_ws->setSupportedSubprotocols({QStringLiteral("actioncable-v1-json")});
    connect(m_ws, &QWebSocketServer::newConnection, this, [this]() {
        // Drains the queue, so a connection that arrived together with another is not left waiting
        // for the next signal.
        while (QWebSocket* s = m_ws->nextPendingConnection())
            onSocket(s);
    });
    m_front = new QTcpServer(this);
    connect(m_front, &QTcpServer::newConnection, this, [this]() {
        while (QTcpSocket* s = m_front->nextPendingConnection())
            relay(s);
    });
    m_ping = new QTimer(this);
    connect(m_ping, &QTimer::timeout, this, [this]() {
        // Real time in seconds; a fake clock installed by a test does not move it. Pings go to
        // every open socket, subscribed or not.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        for (QWebSocket* s : std::as_const(m_sockets))
            sendFrame(s, {{"type", "ping"}, {"message", now}});
    });
    m_ping->start(3000);
}

// The sockets are children, deleted by the base destructor after the member lists are gone.
// Cutting their signals here keeps the disconnected handler from touching those lists.
FakeChatServer::~FakeChatServer() {
    for (QWebSocket* s : std::as_const(m_sockets))
        s->disconnect(this);
}

// Port 0 lets the system choose a free port. The two back ends come up before the front, so a
// connection accepted there already has somewhere to go.
bool FakeChatServer::listen() {
    return m_http.listen() && m_ws->listen(QHostAddress::LocalHost, 0) &&
           m_front->listen(QHostAddress::LocalHost, 0);
}

// Meaningful only after listen() succeeded, since the port is not known before.
QString FakeChatServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_front->serverPort());
}

// The first request line decides where the connection goes; the bytes are then piped both ways.
void FakeChatServer::relay(QTcpSocket* front) {
    front->setParent(this);
    // Runs on each arrival of data until the connection is routed. The peek leaves the bytes in
    // the buffer, so the back end still receives the request from its first byte.
    auto decide = [this, front]() {
        const QByteArray head = front->peek(64);
        if (!head.contains(' ') || front->property("routed").toBool())
            return;
        front->setProperty("routed", true);
        // "GET /cable" goes to the web socket server, and something like "POST /public/api/v1/..."
        // to the HTTP fake. The choice holds for the whole connection, later requests on it
        // included.
        const bool socket = head.startsWith("GET /cable");
        auto* back = new QTcpSocket(front);
        back->connectToHost(QHostAddress::LocalHost, socket ? m_ws->serverPort() : m_http.port());
        QObject::connect(back, &QTcpSocket::connected, front, [front, back]() {
            // Whatever arrived while the back end was connecting waits in the front's buffer and
            // goes first; only then does the running pipe start, which keeps the bytes in order.
            back->write(front->readAll());
            QObject::connect(front, &QTcpSocket::readyRead, back,
                             [front, back]() { back->write(front->readAll()); });
        });
        QObject::connect(back, &QTcpSocket::readyRead, front,
                         [front, back]() { front->write(back->readAll()); });
        QObject::connect(back, &QTcpSocket::disconnected, front, [front]() { front->disconnectFromHost(); });
        // The back socket is a child of the front one, so deleting the front frees both.
        QObject::connect(front, &QTcpSocket::disconnected, back, [front, back]() {
            back->disconnectFromHost();
            front->deleteLater();
        });
    };
    connect(front, &QTcpSocket::readyRead, this, decide);
    // The first bytes may have arrived before readyRead was connected, and no signal would repeat
    // for them.
    decide();
}

// Counts sockets, not subscribe commands: the map holds one identifier per socket, and a second
// subscribe replaces the first.
int FakeChatServer::subscribedSockets() const {
    return int(m_subscriptions.size());
}

void FakeChatServer::onSocket(QWebSocket* socket) {
    // The web socket server hands its connections out without a parent: they go with this server.
    socket->setParent(this);
    ++m_socketConnections;
    m_origins.append(socket->origin());
    m_subprotocols.append(socket->subprotocol());
    m_sockets.append(socket);
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& message) {
        const Doc frame = Doc::parse(message.toStdString(), nullptr, false);
        if (frame.is_discarded())
            return;
        // Recorded before any check, so tests also see commands that are refused. Text that is not
        // JSON is dropped without a record.
        m_commands.append(frame);
        const std::string command = frame.value("command", std::string());
        const QString identifier = text(frame, "identifier");
        if (command == "subscribe") {
            const Doc id = Doc::parse(identifier.toStdString(), nullptr, false);
            const QString token = id.is_object() ? text(id, "pubsub_token") : QString();
            // Compares with the contacts' present tokens, so a token replaced by rotateToken() or
            // belonging to a removed contact is unknown here.
            const bool known = std::any_of(m_contacts.begin(), m_contacts.end(),
                                           [&](const Contact& c) { return c.pubsubToken == token; });
            // The server sends nothing at all for a token it does not know.
            if (!known || !confirmSubscriptions || text(id, "channel") != QLatin1String("RoomChannel"))
                return;
            // Kept exactly as the client wrote it, because the confirmation and later events must
            // carry the same text.
            m_subscriptions.insert(socket, identifier);
            sendFrame(socket, {{"identifier", identifier.toStdString()}, {"type", "confirm_subscription"}});
        }
    });
    // Leaves both collections at once, so no ping or event is sent to a closed socket. The
    // deletion is deferred because this runs inside the socket's own signal.
    connect(socket, &QWebSocket::disconnected, this, [this, socket]() {
        m_sockets.removeAll(socket);
        m_subscriptions.remove(socket);
        socket->deleteLater();
    });
    sendFrame(socket, {{"type", "welcome"}});
}

// A new interval counts from this call, so the next ping comes a full `ms` later.
void FakeChatServer::setPingIntervalMs(int ms) {
    if (ms > 0)
        m_ping->start(ms);
    else
        m_ping->stop();
}

void FakeChatServer::dropSockets() {
    // A copy, because closing a socket can run the disconnected handler, which removes it from
    // m_sockets during the loop.
    const QList<QWebSocket*> open = m_sockets;
    for (QWebSocket* s : open)
        s->close(QWebSocketProtocol::CloseCodeGoingAway);
}

// Checks at once, then every 5 ms. The answer is a last check after the loop ends, so the
// condition must be repeatable and still hold then; one that was true only for a moment can give
// false.
bool FakeChatServer::waitUntil(const std::function<bool()>& condition, int guardMs) {
    if (condition())
        return true;
    QEventLoop loop;
    QTimer poll;
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(&poll, &QTimer::timeout, &loop, [&]() {
        if (condition())
            loop.quit();
    });
    poll.start(5);
    guard.start(guardMs);
    loop.exec();
    return condition();
}

// The result points into m_contacts, so don't hold it while contacts are added or removed.
const FakeChatServer::Contact* FakeChatServer::contact(const QString& sourceId) const {
    for (const Contact& c : m_contacts) {
        if (c.sourceId == sourceId)
            return &c;
    }
    return nullptr;
}

// An unknown contact gives an empty token, which matches no subscription, so events for it go
// nowhere.
QString FakeChatServer::tokenOf(const QString& sourceId) const {
    const Contact* c = contact(sourceId);
    return c ? c->pubsubToken : QString();
}

// Points into the map: don't keep it across removeConversation() for the same id.
FakeChatServer::Conversation* FakeChatServer::conversation(qint64 id) {
    auto it = m_conversations.find(id);
    return it == m_conversations.end() ? nullptr : &*it;
}

// Neither checks that the contact exists nor pushes an event; the REST route does both around this
// call.
qint64 FakeChatServer::addConversation(const QString& sourceId) {
    Conversation c;
    c.id = m_nextConversation++;
    c.sourceId = sourceId;
    m_conversations.insert(c.id, c);
    return c.id;
}

void FakeChatServer::removeConversation(qint64 id) {
    m_conversations.remove(id);
}

// "pubsub-1-9a7e" becomes "pubsub-1-9a7e-next". A socket subscribed with the old token stays open
// but gets no more events, as pushEvent() looks for the new one. The client can read the new token
// from a REST request for the contact.
void FakeChatServer::rotateToken(const QString& sourceId) {
    for (Contact& c : m_contacts) {
        if (c.sourceId == sourceId)
            c.pubsubToken += QStringLiteral("-next");
    }
}

// The contact's conversations stay in memory, but REST requests for them answer 404 because the
// contact is looked up first.
void FakeChatServer::removeContact(const QString& sourceId) {
    m_contacts.removeIf([&](const Contact& c) { return c.sourceId == sourceId; });
}

// Builds the socket form of a message on a copy, so the stored REST form never gains these
// members. The echo id therefore appears in the event only, not in the REST reply or the history.
FakeChatServer::Doc FakeChatServer::pushObject(const Doc& message, const QString& echoId) const {
    Doc push = message;
    push["account_id"] = 1;
    push["private"] = false;
    push["status"] = "sent";
    push["sender_type"] = message.value("message_type", 0) == 1 ? "User" : "Contact";
    if (!echoId.isEmpty())
        push["echo_id"] = echoId.toStdString();
    return push;
}

// Returns the REST form of the message, or a null document when the conversation does not exist.
FakeChatServer::Doc FakeChatServer::addMessage(qint64 conversationId, const QString& content, int messageType,
                                               bool push) {
    Conversation* c = conversation(conversationId);
    if (!c)
        return Doc();
    // Members are evaluated in order, so the time sees the id already advanced: the first message
    // has id 100 and time 1'800'000'101, and each later one is a second newer.
    Doc m = {{"id", m_nextMessage++},
             {"content", content.toStdString()},
             {"message_type", messageType},
             {"content_type", "text"},
             {"content_attributes", Doc::object()},
             {"created_at", 1'800'000'000 + m_nextMessage},
             {"conversation_id", conversationId}};
    m["sender"] = messageType == 1 ? Doc{{"id", 7}, {"name", "Agent Kim"}, {"type", "user"}}
                                   : Doc{{"id", 1}, {"name", "Contact"}, {"type", "contact"}};
    // Ids only grow, so appending keeps the list oldest first, which the paging in
    // handleContacts() relies on.
    c->messages.append(m);
    if (push)
        pushEvent(c->sourceId, QStringLiteral("message.created"), pushObject(m, {}));
    return m;
}

// The conversation id is always 1, whichever conversation the contact has; the user matches the
// agent that addMessage() names as sender.
void FakeChatServer::pushTyping(const QString& sourceId, bool on, bool isPrivate) {
    pushEvent(sourceId,
              on ? QStringLiteral("conversation.typing_on") : QStringLiteral("conversation.typing_off"),
              {{"conversation", {{"id", 1}}},
               {"user", {{"id", 7}, {"name", "Agent Kim"}}},
               {"is_private", isPrivate},
               {"account_id", 1}});
}

// Reaches every socket subscribed with the contact's present token. Nothing is queued: with no
// such socket the event is lost.
void FakeChatServer::pushEvent(const QString& sourceId, const QString& event, const Doc& data) {
    const QString identifier = identifierFor(tokenOf(sourceId));
    for (auto it = m_subscriptions.begin(); it != m_subscriptions.end(); ++it) {
        if (it.value() == identifier)
            sendFrame(it.key(), {{"identifier", identifier.toStdString()},
                                 {"message", {{"event", event.toStdString()}, {"data", data}}}});
    }
}

void FakeChatServer::pushRawFrame(const QString& text) {
    for (QWebSocket* s : std::as_const(m_sockets))
        s->sendTextMessage(text);
}

QString FakeChatServer::identifierOf(const QString& sourceId) const {
    return identifierFor(tokenOf(sourceId));
}

// Entries add up, so two equal calls fail the next two matching requests.
void FakeChatServer::failNext(const QByteArray& method, const QString& pathEnd, int status) {
    m_failures.append({method, pathEnd, status});
}

std::optional<TestResponse> FakeChatServer::handle(const RecordedRequest& request) {
    // Scripted failures come before routing, and the oldest match is used up. The request then
    // changes no data, so a retry starts from the same state.
    for (int i = 0; i < m_failures.size(); ++i) {
        if (m_failures[i].method == request.method && request.path.endsWith(m_failures[i].pathEnd)) {
            const int status = m_failures.takeAt(i).status;
            return status == 404 ? notFound() : TestResponse::json(R"({"error":"scripted"})", status);
        }
    }
    const QString prefix = QStringLiteral("/public/api/v1/inboxes/");
    if (!request.path.startsWith(prefix))
        return notFound();
    // For inbox "inbox-1", ".../inbox-1/contacts/src-1-6f1c" splits into three parts, and
    // handleContacts() receives just "src-1-6f1c".
    QStringList parts = request.path.mid(prefix.size()).split('/');
    if (parts.value(0) != m_inbox)
        return notFound();
    parts.removeFirst();
    if (parts.value(0) != QLatin1String("contacts"))
        return notFound();
    return handleContacts(request, parts.mid(1));
}

// `rest` is the path after "contacts": empty creates a contact, one part is the contact itself,
// two are its conversations, and four are one conversation's messages.
TestResponse FakeChatServer::handleContacts(const RecordedRequest& request, const QStringList& rest) {
    const Doc body =
        request.body.isEmpty() ? Doc::object() : Doc::parse(request.body.toStdString(), nullptr, false);
    if (body.is_discarded())
        return TestResponse::json(R"({"error":"bad json"})", 400);
    if (rest.isEmpty()) {
        if (request.method != "POST")
            return notFound();
        // Each POST makes a new contact, even with the same body as before: "src-1-6f1c", then
        // "src-2-6f1c".
        Contact c;
        c.id = m_nextContact++;
        c.sourceId = QStringLiteral("src-%1-6f1c").arg(c.id);
        c.pubsubToken = QStringLiteral("pubsub-%1-9a7e").arg(c.id);
        c.fields = body;
        m_contacts.append(c);
        Doc reply = {{"id", c.id},
                     {"source_id", c.sourceId.toStdString()},
                     {"pubsub_token", c.pubsubToken.toStdString()},
                     {"name", body.value("name", std::string("bold-haiku"))},
                     {"email", body.value("email", std::string())}};
        return TestResponse::json(QByteArray::fromStdString(reply.dump()));
    }
    const QString sourceId = rest[0];
    auto contactIt = std::find_if(m_contacts.begin(), m_contacts.end(),
                                  [&](const Contact& c) { return c.sourceId == sourceId; });
    if (contactIt == m_contacts.end())
        return notFound();
    if (rest.size() == 1) {
        // An update merges: members absent from the body keep their values. Other methods fall
        // through to the same reply, which carries the present token.
        if (request.method == "PATCH" || request.method == "PUT") {
            for (auto it = body.begin(); it != body.end(); ++it)
                contactIt->fields[it.key()] = it.value();
        }
        Doc reply = {{"id", contactIt->id},
                     {"source_id", sourceId.toStdString()},
                     {"pubsub_token", contactIt->pubsubToken.toStdString()}};
        return TestResponse::json(QByteArray::fromStdString(reply.dump()));
    }
    if (rest[1] != QLatin1String("conversations"))
        return notFound();
    if (rest.size() == 2) {
        if (request.method == "POST") {
            const qint64 id = addConversation(sourceId);
            // Sent before the REST reply is returned, so the client may hear of the conversation
            // on its socket first.
            pushEvent(sourceId, QStringLiteral("conversation.created"), {{"id", id}, {"status", "open"}});
            return TestResponse::json(QByteArray::fromStdString(
                Doc({{"id", id}, {"status", "open"}, {"messages", Doc::array()}}).dump()));
        }
        Doc list = Doc::array();
        for (const Conversation& c : std::as_const(m_conversations)) {
            if (c.sourceId == sourceId)
                list.push_back({{"id", c.id}, {"status", "open"}});
        }
        return TestResponse::json(QByteArray::fromStdString(list.dump()));
    }
    // A part that is not a number reads as 0, which no conversation has, since ids start at 1.
    // Another contact's conversation is answered as missing too.
    Conversation* conv = conversation(rest[2].toLongLong());
    if (!conv || conv->sourceId != sourceId || rest.value(3) != QLatin1String("messages"))
        return notFound();
    if (request.method == "POST") {
        const QString echoId = text(body, "echo_id");
        const qint64 convId = conv->id;
        Conversation* c = conversation(convId);
        const bool pushFirst = pushBeforeReply;
        // Stored without a push, because the event must carry the client's echo id, which
        // addMessage() does not know.
        const Doc m = addMessage(convId, text(body, "content"), 0, false);
        if (echoOverSocket) {
            const Doc push = pushObject(m, echoId);
            if (pushFirst)
                pushEvent(c->sourceId, QStringLiteral("message.created"), push);
            else
                QTimer::singleShot(0, this, [this, sourceId, push]() {
                    pushEvent(sourceId, QStringLiteral("message.created"), push);
                });
        }
        return TestResponse::json(QByteArray::fromStdString(m.dump()));
    }
    // The latest page, or the page before a message id, oldest first.
    const QString before = request.queryValue(QStringLiteral("before"));
    // With ids 100 to 124, the first page is 105 to 124; asking before 105 then gives 100 to 104.
    // The bound itself is left out, so pages don't overlap.
    QList<Doc> eligible;
    for (const Doc& m : std::as_const(conv->messages)) {
        if (before.isEmpty() || m["id"].get<qint64>() < before.toLongLong())
            eligible.append(m);
    }
    Doc list = Doc::array();
    for (const Doc& m : eligible.mid(std::max<qsizetype>(0, eligible.size() - 20)))
        list.push_back(m);
    return TestResponse::json(QByteArray::fromStdString(list.dump()));
}
