/*
 * Runs the chat client against a fake server in the same process and checks both ends: what the
 * client reported and what the server was asked. Fixture owns the server, a temporary directory
 * and an emptied secure store, and makes the configuration; Recorder turns the callbacks into
 * counts and lists. A test usually connects, which waits for the welcome, then sends or pushes
 * messages and waits for the callback that proves their arrival. Clients made from one Fixture
 * share the stored contact and files, which is how a restart of the application is played.
 */
#include "chat/ChatwootClient.h"
#include "base/Async.h"
#include "core/FreshSecureStore.h"
#include "storage/SecureStorage.h"
#include "support/AsyncTest.h"
#include "support/FakeChatServer.h"
#include "support/FakeNetworkEnvironment.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Everything the client reported, in order.
struct Recorder {
    // Goes up with each confirmed subscription, not once per client, so the reconnect tests wait
    // for it to reach 2 or 3.
    int welcome = 0;
    int typingOn = 0;
    int typingOff = 0;
    QList<ChatwootMessage> received;
    QList<QPair<ChatwootMessage, QString>> sent;
    QList<QPair<QString, QString>> failed; // echo id, error text
    // One entry per call: a report of no messages gives one empty list, while no report leaves the
    // outer list empty. The tests rely on telling these apart.
    QList<QList<ChatwootMessage>> persisted;
    QList<QList<ChatwootMessage>> retrieved;
    QStringList errors;
    // Filled by the two list callbacks alone, to show that stored messages are reported ahead of
    // fetched ones.
    QStringList order; // callback names

    // The lambdas hold this object's address, so a Recorder must stay where it is and outlive its
    // client. Tests declare it before the client, which is then destroyed first.
    ChatwootCallbacks callbacks() {
        ChatwootCallbacks c;
        c.onWelcome = [this]() { ++welcome; };
        c.onTypingOn = [this]() { ++typingOn; };
        c.onTypingOff = [this]() { ++typingOff; };
        c.onMessageReceived = [this](const ChatwootMessage& m) { received.append(m); };
        c.onMessageSent = [this](const ChatwootMessage& m, const QString& echo) { sent.append({m, echo}); };
        c.onMessageFailed = [this](const QString& echo, const ChatwootError& e) {
            failed.append({echo, e.text()});
        };
        c.onPersistedMessagesRetrieved = [this](const QList<ChatwootMessage>& l) {
            persisted.append(l);
            order.append(QStringLiteral("persisted"));
        };
        c.onMessagesRetrieved = [this](const QList<ChatwootMessage>& l) {
            retrieved.append(l);
            order.append(QStringLiteral("retrieved"));
        };
        c.onError = [this](const ChatwootError& e) { errors.append(e.text()); };
        return c;
    }
};

// Serves as both the identifier and the e-mail address of the test user, and as part of the key of
// the stored record.
const QString kEmail = QStringLiteral("mia.secret@example.org");
const QString kHash = QStringLiteral("a3f1c0ffee5eed0000000000000000000000000000000000000000000000beef");

// The server and the directory live as long as the Fixture, so clients created one after the other
// meet the same contacts and the same stored files.
struct Fixture {
    FakeChatServer server;
    QTemporaryDir dir;
    Fixture() {
        // Drops records kept by an earlier test; with one left over, a client could restore a
        // contact this new server has never seen.
        freshSecureStore().reset();
        if (!server.listen())
            throw std::runtime_error("fake chat server did not start");
    }
    ChatwootClientConfig config(bool persistence = true) const {
        ChatwootClientConfig c;
        // The slash is added on purpose: the client has to cope with it. The origin it sends and
        // the key of its stored record use the address without it, so tests build the
        // ChatwootStore from the plain or chopped form.
        c.baseUrl = server.baseUrl() + '/';
        c.inboxIdentifier = server.inbox();
        c.user = ChatwootUser{kEmail, kHash, QStringLiteral("mia"), kEmail, Json{{"Plan", "Pro"}}};
        c.persistence = persistence;
        c.requestTimeoutMs = 5000;
        // Waits of 10 to 40 ms let a dropped socket return well within a test's patience.
        c.cable.reconnectFirstMs = 10;
        c.cable.reconnectMaxMs = 40;
        c.storageDirectory = dir.filePath(QStringLiteral("chat"));
        return c;
    }
    // Creating the client does not yet mean it is subscribed, so this also waits for the welcome;
    // events pushed afterwards have a socket to go to. It throws because QVERIFY's bare return
    // does not compile in a function that returns a value.
    std::unique_ptr<ChatwootClient> connect(Recorder& r, bool persistence = true) {
        auto client = runTask(ChatwootClient::create(config(persistence), r.callbacks()));
        if (!FakeChatServer::waitUntil([&]() { return r.welcome > 0; }))
            throw std::runtime_error("no welcome");
        return client;
    }
    // Needs at least one contact on the server, as last() must not be called on an empty list.
    // With several it means the newest.
    QString sourceId() const { return server.contacts().last().sourceId; }
};

// Matches the end of the path, so "/conversations" counts the creation of conversations but not
// posts to ".../messages" below one.
int postsTo(FakeChatServer& server, const QString& pathEnd) {
    int n = 0;
    for (const auto& r : server.http().requests())
        n += r.method == "POST" && r.path.endsWith(pathEnd);
    return n;
}
} // namespace

class ChatwootClientTest : public QObject {
    Q_OBJECT
private slots:
    // The contact goes to the inbox with its identity, the socket subscribes with its token from the
    // installation's own origin, and none of the contact's secrets reaches the log.
    void createsTheContactAndSubscribesWithoutLoggingSecrets() {
        Fixture f;
        // Starts before the client is created, so that the lines logged while the contact is made
        // and the socket subscribes are captured too.
        LogCapture log;
        Recorder r;
        auto client = f.connect(r);
        const auto posts = f.server.http().requestsTo("/public/api/v1/inboxes/inbox-1/contacts");
        QCOMPARE(posts.size(), 1);
        const Json body = Json::parse(posts[0].body.toStdString());
        QVERIFY(body["identifier"] == kEmail.toStdString());
        QVERIFY(body["identifier_hash"] == kHash.toStdString());
        QVERIFY(body["name"] == "mia");
        QVERIFY(body["email"] == kEmail.toStdString());
        QVERIFY(body["custom_attributes"]["Plan"] == "Pro");
        QCOMPARE(posts[0].header("content-type"), QByteArray("application/json"));
        // A list of exactly one origin also shows that a single socket was opened.
        QCOMPARE(f.server.origins(), QStringList{f.server.baseUrl()});
        QCOMPARE(f.server.subprotocols(), QStringList{QStringLiteral("actioncable-v1-json")});
        QCOMPARE(f.server.subscribedSockets(), 1);
        QVERIFY(client->isSubscribed());

        // A sent message, a pushed one and a fetched list follow, so that message texts have
        // passed through the client in both directions before the log is searched.
        QVERIFY(runTask(client->sendMessage(QStringLiteral("my private words"), QStringLiteral("e1"))));
        f.server.addAgentMessage(client->conversationId(), QStringLiteral("agent words"));
        QVERIFY(FakeChatServer::waitUntil([&]() { return r.received.size() == 1; }));
        runTask(client->loadMessages());
        // The token and the source id are made by the server, so they are read back from it for
        // the search.
        const auto& contact = f.server.contacts().last();
        const QStringList leaks = log.leaks(
            {kEmail, kHash, contact.pubsubToken, contact.sourceId, "my private words", "agent words"});
        QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join('\n')));
    }

    void createFailuresRaiseWithTheStatus_data() {
        QTest::addColumn<QString>("inbox");
        QTest::addColumn<int>("status");
        // The server answers 404 by itself for an inbox it does not know; the 401 of the other row
        // has to be injected.
        QTest::newRow("unknown inbox") << "nope" << 404;
        QTest::newRow("identity refused") << "inbox-1" << 401;
    }
    void createFailuresRaiseWithTheStatus() {
        QFETCH(QString, inbox);
        QFETCH(int, status);
        Fixture f;
        if (status != 404)
            f.server.failNext("POST", "/contacts", status);
        ChatwootClientConfig config = f.config();
        config.inboxIdentifier = inbox;
        Recorder r;
        // create() throws here instead of calling onError, as there is no client yet that could
        // report anything.
        try {
            runTask(ChatwootClient::create(config, r.callbacks()));
            QFAIL("created");
        } catch (const ChatwootError& e) {
            QCOMPARE(e.httpStatus(), status);
            QVERIFY(e.text().contains(QString::number(status)));
        }
        // Nothing half-made is kept: the next try creates the contact afresh.
        QVERIFY(!runTask(
            SecureStorage::read(ChatwootStore(config.baseUrl.chopped(1), inbox, kEmail).recordKey())));
    }

    // The contact's own message comes back twice (the REST reply and the socket's message.created
    // with the echo id, in either order); it is reported sent once, and a retrieve carries its echo id.
    void aSentMessageIsConfirmedOnceAndKeepsItsEchoId_data() {
        QTest::addColumn<bool>("pushFirst");
        QTest::newRow("reply first") << false;
        QTest::newRow("push first") << true;
    }
    void aSentMessageIsConfirmedOnceAndKeepsItsEchoId() {
        QFETCH(bool, pushFirst);
        Fixture f;
        // Chooses which of the two confirmations gets to the client first; the checks below are
        // the same for both orders.
        f.server.pushBeforeReply = pushFirst;
        Recorder r;
        auto client = f.connect(r);
        runTask(client->loadMessages());
        QCOMPARE(r.retrieved.size(), 1);
        QVERIFY(r.retrieved[0].isEmpty()); // a new contact has no conversation yet, and that is no error
        QVERIFY(r.errors.isEmpty());

        QVERIFY(runTask(client->sendMessage(QStringLiteral("hello"), QStringLiteral("1700000000123"))));
        // The first message had no conversation to go to, so sending it created one, and just one.
        QCOMPARE(postsTo(f.server, "/conversations"), 1);
        // The agent's answer comes after the echo on the same socket: once it is here, so is the echo.
        f.server.addAgentMessage(client->conversationId(), QStringLiteral("hi there"));
        QVERIFY(FakeChatServer::waitUntil([&]() { return r.received.size() == 1; }));
        // The reply and the echo were both seen by now, so a count of 1 proves that the second was
        // recognised as the same message.
        QCOMPARE(r.sent.size(), 1);
        QCOMPARE(r.sent[0].second, QStringLiteral("1700000000123"));
        QCOMPARE(r.sent[0].first.content, QStringLiteral("hello"));
        QCOMPARE(r.sent[0].first.echoId, QStringLiteral("1700000000123"));
        QCOMPARE(r.received[0].content, QStringLiteral("hi there"));

        // The server's list now includes a message already confirmed; fetching it must neither
        // lose its echo id nor report it as sent again.
        runTask(client->loadMessages());
        const QList<ChatwootMessage> list = r.retrieved.last();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0].echoId, QStringLiteral("1700000000123"));
        QVERIFY(!list[0].isFromAgent());
        QVERIFY(list[1].isFromAgent());
        QVERIFY(list[1].echoId.isEmpty());
        QCOMPARE(r.sent.size(), 1);
    }

    // A second client of the same user finds the stored contact and conversation, reports the
    // stored messages first and keeps the echo ids of messages sent by the first.
    void persistenceCarriesTheContactAndMessagesToTheNextClient() {
        Fixture f;
        {
            // The inner scope ends the first client and its Recorder, while the server, the secure
            // store and the directory stay for the second.
            Recorder r;
            auto first = f.connect(r);
            QVERIFY(runTask(first->sendMessage(QStringLiteral("first run"), QStringLiteral("e-1"))));
            f.server.addAgentMessage(first->conversationId(), QStringLiteral("answer"));
            QVERIFY(FakeChatServer::waitUntil([&]() { return r.received.size() == 1; }));
            first->dispose();
        }
        Recorder r;
        auto second = f.connect(r);
        QCOMPARE(f.server.contacts().size(), 1); // restored, not created again
        runTask(second->loadMessages());
        // The stored list comes first so that there is something to show before the server has
        // answered.
        QCOMPARE(r.order, (QStringList{"persisted", "retrieved"}));
        QCOMPARE(r.persisted[0].size(), 2);
        QCOMPARE(r.persisted[0][0].content, QStringLiteral("first run"));
        // The echo id was given to the first client, so here it can have come from the stored
        // messages.
        QCOMPARE(r.persisted[0][0].echoId, QStringLiteral("e-1"));
        QCOMPARE(r.persisted[0][1].content, QStringLiteral("answer"));
        QCOMPARE(r.retrieved[0].size(), 2);
        QCOMPARE(r.retrieved[0][0].echoId, QStringLiteral("e-1"));
        // The stored conversation is asked for directly, without listing the contact's conversations.
        for (const auto& req : f.server.http().requests())
            QVERIFY(!(req.method == "GET" && req.path.endsWith(QStringLiteral("/conversations"))));

        // The stored file is neither readable text nor trusted when altered.
        QDir dir(f.dir.filePath(QStringLiteral("chat")));
        const QStringList files = dir.entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QFile file(dir.filePath(files[0]));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        QVERIFY(!bytes.contains("first run"));
        QVERIFY(!bytes.contains("answer"));
        // Flipping one bit in the middle keeps the length, so the change has to be noticed from
        // the content.
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
        // Reading left the position at the end; without going back the write would append a second
        // copy instead of replacing the bytes.
        file.seek(0);
        file.write(bytes);
        file.close();
        second->dispose();
        Recorder third;
        auto again = f.connect(third);
        runTask(again->loadMessages());
        // The altered file counts as holding no messages: the callback still comes, with an empty
        // list, and the two messages are then fetched from the server.
        QCOMPARE(third.persisted.size(), 1);
        QVERIFY(third.persisted[0].isEmpty());
        QCOMPARE(third.retrieved[0].size(), 2);
    }

    void withoutPersistenceNothingIsStored() {
        Fixture f;
        Recorder r;
        auto client = f.connect(r, false);
        QVERIFY(runTask(client->sendMessage(QStringLiteral("x"), QStringLiteral("e"))));
        runTask(client->loadMessages());
        // Without persistence the callback is not called at all, unlike the empty list reported
        // for a store that cannot be read.
        QVERIFY(r.persisted.isEmpty());
        QVERIFY(!runTask(
            SecureStorage::read(ChatwootStore(f.server.baseUrl(), f.server.inbox(), kEmail).recordKey())));
        // Even the directory is missing, so the client does not prepare storage it will not use.
        QVERIFY(!QDir(f.dir.filePath(QStringLiteral("chat"))).exists());
    }

    void clearedLocalDataMakesTheNextClientCreateAContact() {
        Fixture f;
        Recorder r;
        auto client = f.connect(r);
        QVERIFY(runTask(client->sendMessage(QStringLiteral("x"), QStringLiteral("e"))));
        // Clears while the client is still connected; neither that nor the dispose after it may
        // leave a file behind.
        runTask(client->clearLocalData());
        client->dispose();
        QVERIFY(QDir(f.dir.filePath(QStringLiteral("chat"))).entryList(QDir::Files).isEmpty());
        Recorder r2;
        auto next = f.connect(r2);
        // Two contacts show that the stored record went as well as the files; with the record
        // kept, the count would stay at 1.
        QCOMPARE(f.server.contacts().size(), 2);
    }

    // Live events: typing (a private note's typing ignored), each agent message once, and neither
    // the contact's own messages from elsewhere nor system notes counted as the agent's.
    void liveEventsReachTheirCallbacks() {
        Fixture f;
        Recorder r;
        auto client = f.connect(r);
        QVERIFY(runTask(client->sendMessage(QStringLiteral("start"), QStringLiteral("e0"))));
        const qint64 conv = client->conversationId();
        // The last argument marks the typing as private. If it were not ignored, typingOn would be
        // 2 below.
        f.server.pushTyping(f.sourceId(), true, true);
        f.server.pushTyping(f.sourceId(), true);
        f.server.pushTyping(f.sourceId(), false);
        f.server.addMessage(conv, QStringLiteral("from my phone"), ChatwootMessage::incoming);
        f.server.addMessage(conv, QStringLiteral("conversation resolved"), ChatwootMessage::activity);
        const Json agent = f.server.addAgentMessage(conv, QStringLiteral("agent"));
        f.server.pushEvent(f.sourceId(), QStringLiteral("message.created"), agent); // a repeated push
        // Serves as a marker: events on one socket arrive in order, so once this message is
        // received the ones before it were handled and the exact counts below are final.
        f.server.addAgentMessage(conv, QStringLiteral("agent again"));
        QVERIFY(FakeChatServer::waitUntil([&]() { return r.received.size() == 2; }));
        QCOMPARE(r.typingOn, 1);
        QCOMPARE(r.typingOff, 1);
        QCOMPARE(r.received[0].content, QStringLiteral("agent"));
        QCOMPARE(r.received[0].senderName, QStringLiteral("Agent Kim"));
        QCOMPARE(r.received[1].content, QStringLiteral("agent again"));
        // The single entry is "start"; the message from the phone belongs to the contact but was
        // not sent by this client.
        QCOMPARE(r.sent.size(), 1);
        client->dispose();
        f.server.addAgentMessage(conv, QStringLiteral("after dispose"));
        // Waits for something that must not happen, so the full 200 ms pass when the test
        // succeeds.
        QVERIFY(!FakeChatServer::waitUntil([&]() { return r.received.size() > 2; }, 200));
    }

    // Frames and events whose members have the wrong type are each skipped with a log line; the
    // connection and the chat go on.
    void framesOfTheWrongShapeAreSkipped() {
        Fixture f;
        LogCapture log;
        Recorder r;
        auto client = f.connect(r);
        QVERIFY(runTask(client->sendMessage(QStringLiteral("start"), QStringLiteral("e0"))));
        // The real subscription identifier gets the last two frames past the identifier check, so
        // that it is their "message" member that is judged.
        const std::string identifier = f.server.identifierOf(f.sourceId()).toStdString();
        const QList<Json> frames = {
            {{"type", 1}},
            {{"type", "disconnect"}, {"reconnect", "no"}},
            {{"identifier", 1}, {"message", {{"event", "message.created"}, {"data", Json::object()}}}},
            {{"identifier", identifier}, {"message", "text"}},
            {{"identifier", identifier}, {"message", {{"event", 7}}}},
        };
        for (const Json& frame : frames)
            f.server.pushRawFrame(QString::fromStdString(frame.dump()));
        f.server.pushRawFrame(QStringLiteral("{not json"));
        f.server.pushEvent(f.sourceId(), QStringLiteral("conversation.typing_on"), {{"is_private", "yes"}});
        f.server.pushEvent(f.sourceId(), QStringLiteral("conversation.created"), {{"id", "9"}});
        f.server.pushEvent(f.sourceId(), QStringLiteral("message.created"),
                           {{"id", 5}, {"message_type", 1}, {"content", "hidden"}, {"private", "no"}});
        // A well-formed message after the malformed ones shows that the chat goes on, and its
        // arrival means the others have been dealt with.
        f.server.addAgentMessage(client->conversationId(), QStringLiteral("after"));
        QVERIFY(FakeChatServer::waitUntil([&]() { return r.received.size() == 1; }));
        QCOMPARE(r.received[0].content, QStringLiteral("after"));
        QCOMPARE(r.typingOn, 0);
        // Still the first connection: the disconnect frame with a text for "reconnect" did not
        // close the socket.
        QCOMPARE(f.server.socketConnections(), 1);
        QVERIFY(client->isSubscribed());
        // Five frames, one text that is not JSON and three events make nine; the filter is the
        // Chinese for "skipped".
        QCOMPARE(log.lines().filter(QStringLiteral("已跳过")).size(), 9);
        QVERIFY(log.contains(QStringLiteral("\"type\" is not a text")));
        QVERIFY(log.contains(QStringLiteral("\"reconnect\" is not a boolean")));
        QVERIFY(log.contains(QStringLiteral("\"private\" is not a boolean")));
    }

    // A conversation that is gone is reported with "404"; the next message starts a new one.
    void aGoneConversationIsReportedAndTheNextSendStartsANewOne() {
        Fixture f;
        Recorder r;
        auto client = f.connect(r);
        QVERIFY(runTask(client->sendMessage(QStringLiteral("one"), QStringLiteral("e1"))));
        const qint64 first = client->conversationId();
        f.server.removeConversation(first);
        // Loading is what tells the client that its conversation is gone, so the next send starts
        // a new one from the outset.
        runTask(client->loadMessages());
        QCOMPARE(r.errors.size(), 1);
        QVERIFY(r.errors[0].contains(QStringLiteral("404")));
        QVERIFY(runTask(client->sendMessage(QStringLiteral("two"), QStringLiteral("e2"))));
        QVERIFY(client->conversationId() != first);
        // The new conversation holds "two" alone; "one" is not sent again.
        QCOMPARE(f.server.conversation(client->conversationId())->messages.size(), 1);
        QCOMPARE(r.sent.last().second, QStringLiteral("e2"));

        // Gone between the retrieve and the send: the message still lands, in a new conversation.
        const qint64 second = client->conversationId();
        // Nothing is loaded in between this time, so the client still believes in the old
        // conversation when it sends.
        f.server.removeConversation(second);
        QVERIFY(runTask(client->sendMessage(QStringLiteral("three"), QStringLiteral("e3"))));
        QVERIFY(client->conversationId() != second);
        // The 404 met on the way is not reported as a failure, since the message arrived in the
        // end.
        QCOMPARE(r.failed.size(), 0);

        // A contact that is gone: 404 on loading and on sending.
        f.server.removeContact(f.sourceId());
        runTask(client->loadMessages());
        QCOMPARE(r.errors.size(), 2);
        QVERIFY(r.errors.last().contains(QStringLiteral("404")));
        // A new conversation cannot help when the contact itself is missing, so the send gives up.
        // It is reported twice: on the message through onMessageFailed and for the whole chat
        // through onError.
        QVERIFY(!runTask(client->sendMessage(QStringLiteral("four"), QStringLiteral("e4"))));
        QCOMPARE(r.failed.size(), 1);
        QCOMPARE(r.errors.size(), 3);
        QVERIFY(r.errors.last().contains(QStringLiteral("404")));
    }

    // A failed send is reported on that message only; the chat goes on.
    void aFailedSendIsReportedOnItsMessage() {
        Fixture f;
        Recorder r;
        auto client = f.connect(r);
        QVERIFY(runTask(client->sendMessage(QStringLiteral("first"), QStringLiteral("ok-1"))));
        // Applies to the next matching request alone, so "again" further down goes through.
        f.server.failNext("POST", "/messages", 500);
        QVERIFY(!runTask(client->sendMessage(QStringLiteral("lost"), QStringLiteral("bad-1"))));
        QCOMPARE(r.failed.size(), 1);
        QCOMPARE(r.failed[0].first, QStringLiteral("bad-1"));
        QVERIFY(r.failed[0].second.contains(QStringLiteral("500")));
        QVERIFY(r.errors.isEmpty());
        // A blank text is refused with false but without a failure report: the count of failed
        // messages is still 1 at the end.
        QVERIFY(!runTask(client->sendMessage(QStringLiteral("   "), QStringLiteral("blank"))));
        QVERIFY(runTask(client->sendMessage(QStringLiteral("again"), QStringLiteral("ok-2"))));
        QVERIFY(FakeChatServer::waitUntil([&]() { return r.sent.size() == 2; }));
        QVERIFY(client->isSubscribed());

        // The owner may drop the client while a send is under way: nothing is reported afterwards.
        std::optional<bool> outcome;
        // The coroutine writes to local variables by reference, so the test has to wait for the
        // outcome before it returns.
        startDetached(QString(), [&]() -> QCoro::Task<> {
            const bool sent = co_await client->sendMessage(QStringLiteral("late"), QStringLiteral("late-1"));
            outcome = sent;
        });
        // Destroys the client while its send is waiting. The coroutine must still end, with false,
        // and must not call back into the Recorder.
        client.reset();
        QVERIFY(FakeChatServer::waitUntil([&]() { return outcome.has_value(); }));
        QVERIFY(!*outcome);
        // Both counts are as they were before "late" was sent.
        QCOMPARE(r.sent.size(), 2);
        QCOMPARE(r.failed.size(), 1);
    }

    void olderMessagesComePageByPage() {
        Fixture f;
        Recorder r;
        auto client = f.connect(r);
        // One message sent by the client and 44 added on the server make 45, with "m0" as the
        // oldest.
        QVERIFY(runTask(client->sendMessage(QStringLiteral("m0"), QStringLiteral("e0"))));
        for (int i = 1; i < 45; ++i)
            f.server.addMessage(client->conversationId(), QStringLiteral("m%1").arg(i), 1, false);
        runTask(client->loadMessages());
        QList<ChatwootMessage> shown = r.retrieved.last();
        // The first load brings the newest page, m25 to m44.
        QCOMPARE(shown.size(), ChatwootClient::kPageSize);
        QList<int> pages;
        for (;;) {
            // The id of the oldest message shown marks where the next page ends: m5 to m24, then
            // m0 to m4. An empty answer ends the loop. The id is optional, but a message fetched
            // from the server has one.
            const QList<ChatwootMessage> older = runTask(client->loadOlderMessages(*shown.first().id));
            if (older.isEmpty())
                break;
            pages.append(int(older.size()));
            shown = older + shown;
        }
        // These are the pages after the first: 20 shown at once, then 20 and 5, make 45.
        QCOMPARE(pages, (QList<int>{20, 5}));
        QCOMPARE(shown.size(), 45);
        QCOMPARE(shown.first().content, QStringLiteral("m0"));
        QCOMPARE(shown.first().echoId, QStringLiteral("e0"));
        // Strictly rising ids rule out a message repeated where two pages meet, as well as a wrong
        // order.
        for (int i = 1; i < shown.size(); ++i)
            QVERIFY(*shown[i - 1].id < *shown[i].id);
    }

    // The socket comes back after the server drops it and after the link goes silent (no pings);
    // agent messages arrive on the new connection.
    void theSocketReconnects_data() {
        QTest::addColumn<bool>("silent");
        QTest::newRow("dropped") << false;
        QTest::newRow("silent") << true;
    }
    void theSocketReconnects() {
        QFETCH(bool, silent);
        Fixture f;
        Recorder r;
        ChatwootClientConfig config = f.config();
        // In the silent case the client must notice by itself that nothing arrives for 300 ms. In
        // the other the limit is far beyond the test, so the drop alone can cause the reconnect.
        config.cable.staleMs = silent ? 300 : 60000;
        config.cable.presenceMs = 20;
        // An interval of 0 turns the pings off, which makes an open link look dead to the client.
        f.server.setPingIntervalMs(silent ? 0 : 20);
        auto client = runTask(ChatwootClient::create(config, r.callbacks()));
        QVERIFY(FakeChatServer::waitUntil([&]() { return r.welcome == 1; }));
        QVERIFY(runTask(client->sendMessage(QStringLiteral("x"), QStringLiteral("e"))));
        if (!silent)
            f.server.dropSockets();
        QVERIFY(FakeChatServer::waitUntil([&]() { return r.welcome == 2; }));
        f.server.setPingIntervalMs(20); // keeps the new link alive
        // No exact number, because a link without pings may go stale more than once before they
        // are switched on again.
        QVERIFY(f.server.socketConnections() >= 2);
        // The old socket has to be gone, so that the message below can arrive over the new link
        // alone.
        QVERIFY(FakeChatServer::waitUntil([&]() { return f.server.openSockets() == 1; }));
        f.server.addAgentMessage(client->conversationId(), QStringLiteral("still here"));
        QVERIFY(FakeChatServer::waitUntil([&]() { return r.received.size() == 1; }));
        // The subscribed link keeps the contact shown online.
        QVERIFY(FakeChatServer::waitUntil([&]() {
            // The "data" member of a command is itself a JSON text, so it is compared with a
            // dumped object. Frames lacking a member fall back to an empty text and do not match.
            for (const auto& c : f.server.socketCommands()) {
                if (c.value("command", std::string()) == "message" &&
                    c.value("data", std::string()) == Json({{"action", "update_presence"}}).dump())
                    return true;
            }
            return false;
        }));
    }

    // The wait after each failed attempt doubles up to the limit; a subscription resets it.
    void reconnectionBacksOff() {
        Fixture f;
        Recorder r;
        LogCapture log;
        ChatwootClientConfig config = f.config();
        config.cable.reconnectFirstMs = 5;
        config.cable.reconnectMaxMs = 20;
        auto client = runTask(ChatwootClient::create(config, r.callbacks()));
        QVERIFY(FakeChatServer::waitUntil([&]() { return r.welcome == 1; }));
        // Connections still succeed but are not confirmed, so they count as failed attempts and
        // the wait is not reset.
        f.server.confirmSubscriptions = false;
        f.server.dropSockets();
        // Waiting for the new connection before dropping it makes one attempt per step, and so one
        // wait per step in the log.
        QVERIFY(FakeChatServer::waitUntil([&]() { return f.server.socketConnections() >= 2; }));
        f.server.dropSockets();
        QVERIFY(FakeChatServer::waitUntil([&]() { return f.server.socketConnections() >= 3; }));
        f.server.dropSockets();
        QVERIFY(FakeChatServer::waitUntil([&]() { return f.server.socketConnections() >= 4; }));
        // Set before the fourth drop, so that the fifth connection is confirmed and gives the
        // second welcome.
        f.server.confirmSubscriptions = true;
        f.server.dropSockets();
        QVERIFY(FakeChatServer::waitUntil([&]() { return r.welcome == 2; }));
        f.server.dropSockets();
        QVERIFY(FakeChatServer::waitUntil([&]() { return r.welcome == 3; }));
        QStringList waits;
        for (const QString& line : log.lines()) {
            // The wait is the first word after the full-width comma in the log line about
            // reconnecting.
            if (line.contains(QStringLiteral("ms 后重连")))
                waits.append(line.section(QStringLiteral("，"), 1).section(' ', 0, 0));
        }
        // The first four drops wait 5, 10, 20 and 20 ms, as doubling 20 would pass the limit of
        // 20. The confirmed subscription then brings the wait back to 5 for the last drop.
        QCOMPARE(waits, (QStringList{"5", "10", "20", "20", "5"}));
    }

    // A stored token the server no longer confirms is fetched again from the contact; a contact
    // that is gone is reported with "404".
    void aStaleTokenIsRefreshed_data() {
        QTest::addColumn<bool>("contactGone");
        QTest::newRow("token rotated") << false;
        QTest::newRow("contact gone") << true;
    }
    void aStaleTokenIsRefreshed() {
        QFETCH(bool, contactGone);
        Fixture f;
        {
            Recorder r;
            // This client exists to leave a stored contact and token behind; it is destroyed at
            // the end of the statement, before the server changes.
            f.connect(r)->dispose();
        }
        // Taken before the contact is removed, as afterwards the list has no last entry to ask.
        const QString source = f.sourceId();
        if (contactGone)
            f.server.removeContact(source);
        else
            f.server.rotateToken(source);
        ChatwootClientConfig config = f.config();
        // A token that is not confirmed shows itself by silence, so this limit decides how soon
        // the client asks for the contact again.
        config.cable.subscribeTimeoutMs = 50;
        Recorder r;
        // Not made through Fixture::connect, which uses its own configuration and would throw
        // where the contact is gone and no welcome comes.
        auto client = runTask(ChatwootClient::create(config, r.callbacks()));
        if (contactGone) {
            QVERIFY(FakeChatServer::waitUntil([&]() { return !r.errors.isEmpty(); }));
            QVERIFY(r.errors[0].contains(QStringLiteral("404")));
            QCOMPARE(r.welcome, 0);
            return;
        }
        QVERIFY(FakeChatServer::waitUntil([&]() { return r.welcome == 1; }));
        QCOMPARE(f.server.subscribedSockets(), 1);
        client->dispose();
        // The next client subscribes with the stored new token at once.
        f.server.http().clearRequests();
        Recorder next;
        auto again = f.connect(next);
        // No request at all: contact and token both came from the store, so the refreshed token
        // had been saved over the old one.
        QVERIFY(f.server.http().requests().isEmpty());
    }

    void updateContactSendsTheIdentityWithTheFields() {
        Fixture f;
        Recorder r;
        auto client = f.connect(r);
        // Just the changed attributes are passed; the identifier and its hash checked below are
        // added by the client.
        runTask(client->updateContact(Json{{"custom_attributes", {{"Plan", "Max"}, {"Traffic", 1.5}}}}));
        const auto& fields = f.server.contacts().last().fields;
        QVERIFY(fields["custom_attributes"]["Plan"] == "Max");
        QVERIFY(fields["identifier"] == kEmail.toStdString());
        QVERIFY(fields["identifier_hash"] == kHash.toStdString());
        QCOMPARE(f.server.http().requests().last().method, QByteArray("PATCH"));
        // The path of the PATCH ends with the contact's source id, which is what the injected
        // failure is matched against.
        f.server.failNext("PATCH", f.sourceId(), 422);
        try {
            // The failure comes back as an exception with the server's status, so the caller has
            // to catch it.
            runTask(client->updateContact(Json{{"custom_attributes", Json::object()}}));
            QFAIL("no error");
        } catch (const ChatwootError& e) {
            QCOMPARE(e.httpStatus(), 422);
        }
    }

    void theProbeAsksTheApiWithTheAppAgent() {
        FakeSessionHooks session;
        // Set before the probe, since the request takes its user agent from the session and the
        // check below looks for this text.
        session.agent = QStringLiteral("telvo/9.9.9 (test)");
        TestHttpServer server;
        QVERIFY(server.listen());
        server.route("/api", TestResponse::json("{\"version\":\"4.1\"}"));
        // Needs no client, contact or socket. The slash at the end of the address must not spoil
        // the path, as the route is "/api"; the result is the HTTP status.
        QCOMPARE(runTask(ChatwootClient::probe(server.baseUrl() + '/')), 200);
        QCOMPARE(server.requests().last().header("user-agent"), QByteArray("telvo/9.9.9 (test)"));
        try {
            // Nothing listens on this port, so no HTTP answer exists and the error carries the
            // status 0.
            runTask(ChatwootClient::probe(
                QStringLiteral("http://127.0.0.1:%1").arg(TestHttpServer::unusedPort())));
            QFAIL("no error");
        } catch (const ChatwootError& e) {
            QCOMPARE(e.httpStatus(), 0);
        }
    }
};

TELVO_TEST(ChatwootClientTest)
#include "ChatwootClientTest.moc"
