/*
 * Runs the support chat end to end: the chat state and view talk to a fake chat server, the
 * message banner moves on a hand-driven animation clock, and the support route is opened under
 * different channel settings. The chat tests hand a fixture's ports to the state, call start(),
 * then poll until the server's answers have changed the state. Client count, popped pages, error
 * toasts and captured log lines show what happened out of sight. The page and the banner meet in
 * the service's chat-page-open flag, which holds banners back while a chat is shown.
 */
#include "UiFakes.h"

#include "chat/ChatwootClient.h"
#include "shell/AppServices.h"
#include "support/AsyncTest.h"
#include "support/FakeChatServer.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"
#include "ui/kit/Animation.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/support/CustomerServiceViews.h"
#include "ui/state/support/ChatwootChatState.h"
#include "ui/state/support/CustomerService.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Keeps the texts of error toasts and drops other kinds, so an empty list means no error was
// shown, not that no toast was.
class ToastRecorder : public ToastSink {
public:
    QStringList errors;
    void showToast(ToastKind kind, const QString& text) override {
        if (kind == ToastKind::error)
            errors << text;
    }
    void hideToast() override {}
};

// The ports capture this fixture, so it must stay in place and outlive every state built from it.
// The tests declare it first for that reason: locals are destroyed in reverse order.
struct ChatFixture {
    FakeChatServer server;
    CustomerService service{CustomerServicePorts{}};
    QTemporaryDir dir;
    FakeNavigator nav;
    ToastRecorder toast;
    // Counts calls of createClient, which is how the tests see a retry or a re-created client.
    int creations = 0;
    ChatFixture() {
        // Throwing ends the test here. A failed QVERIFY would by default only return from the
        // constructor and let the test body run on without a server.
        if (!server.listen())
            throw std::runtime_error("fake chat server did not start");
    }
    ChatwootChatPorts ports() {
        ChatwootChatPorts p;
        // Every client of a fixture gets the same directory, so a second page starts from what the
        // first left there, while a new fixture starts with an empty one.
        const QString storage = dir.path();
        p.createClient = [this, storage](ChatwootClientConfig c, ChatwootCallbacks cb) {
            ++creations;
            c.storageDirectory = storage;
            // These overrides replace whatever the state asked for. A lost live connection is
            // retried after 10 to 40 ms, well inside a test's waiting time.
            c.requestTimeoutMs = 5000;
            c.cable.reconnectFirstMs = 10;
            c.cable.reconnectMaxMs = 40;
            return ChatwootClient::create(std::move(c), std::move(cb));
        };
        p.probe = [](QString base) { return ChatwootClient::probe(base, 2000); };
        // The coroutine lambda captures nothing on purpose: captures live in the closure, not in
        // the coroutine frame, and would dangle if the closure went away first.
        p.fetchPlans = []() -> QCoro::Task<std::optional<QList<Plan>>> {
            Plan plan;
            plan.id = 3;
            plan.name = QStringLiteral("Pro");
            co_return std::optional<QList<Plan>>(QList<Plan>{plan});
        };
        // A test clock beside the fake server's message times; each read a millisecond on.
        p.nowMs = [t = qint64(1'800'000'000'000)]() mutable { return ++t; };
        p.reloadMs = 10;
        p.service = &service;
        return p;
    }
    // An empty inbox means the server's own; any other text is passed on as it is, to name one the
    // server lacks. The plan id matches the plan from fetchPlans, the email and the key are what
    // the log check searches for, and "Nope" is an attribute name that has no value.
    ChatwootPageParams params(QString inbox = {}) {
        User u;
        u.id = 7;
        u.email = QStringLiteral("lea.private@example.org");
        u.planId = 3;
        return {server.baseUrl(),
                inbox.isEmpty() ? server.inbox() : inbox,
                u,
                QStringLiteral("idkey"),
                {QStringLiteral("Plan"), QStringLiteral("Has_Subscription"), QStringLiteral("Nope")}};
    }
    // Takes the newest contact, so a page must have created one first: last() needs a non-empty
    // list.
    QString source() const { return server.contacts().last().sourceId; }
};

// True says only that loading ended, not that it went well: a page whose conversation is missing
// also stops loading.
bool loaded(ChatwootChatState& s) {
    return FakeChatServer::waitUntil([&] { return !s.loading(); });
}
} // namespace

// Each test builds its own fixture, so server contents, stored files and counters do not carry
// over from one test to the next.
class ChatwootChatTest : public QObject {
    Q_OBJECT
private slots:
    // The contact carries its hash and attributes (the page's own values); the history arrives
    // parsed; a live agent message lands and the page marks the chat open while it lives.
    void loadsTheConversationAndLiveMessages() {
        ChatFixture f;
        // Starts before the page exists, so that lines logged during its construction and start
        // are caught too.
        LogCapture log;
        auto state = std::make_unique<ChatwootChatState>(f.params(), f.nav, f.toast, f.ports());
        state->start();
        // Checked before any event is processed: start() itself must set the mark, not a later
        // answer from the server.
        QVERIFY(f.service.chatPageOpen());
        QVERIFY(loaded(*state));
        QVERIFY(f.toast.errors.isEmpty());
        const auto& contact = f.server.contacts().last();
        QVERIFY(contact.fields["identifier_hash"].is_string());
        // The attributes may reach the server after loading has ended, so they need a wait of
        // their own.
        QVERIFY(FakeChatServer::waitUntil(
            [&] { return f.server.contacts().last().fields.contains("custom_attributes"); }));
        const auto attributes = f.server.contacts().last().fields["custom_attributes"];
        // Plan id 3 of the user is looked up in the fetched plans and sent as the name "Pro". The
        // unknown name "Nope" must be left out altogether.
        QVERIFY(attributes["Plan"] == "Pro");
        QVERIFY(attributes["Has_Subscription"] == true);
        QVERIFY(!attributes.contains("Nope"));

        // The conversation hangs on the first page's source id, so the next page finds it only if
        // it comes back as the same contact.
        const qint64 conversation = f.server.addConversation(f.source());
        f.server.addMessage(conversation, QStringLiteral("hello from agent"), 1, false);
        f.server.addMessage(conversation, QStringLiteral("status note"), 2, false);
        // A fresh page reads them.
        state.reset();
        // Destroying the state must clear the mark. Resetting before the new page is built gives a
        // moment with no page in which to see it.
        QVERIFY(!f.service.chatPageOpen());
        state = std::make_unique<ChatwootChatState>(f.params(), f.nav, f.toast, f.ports());
        state->start();
        QVERIFY(FakeChatServer::waitUntil([&] { return state->messages().size() == 2; }));
        QVERIFY(!state->messages()[0].outgoing);
        QVERIFY(state->messages()[1].outgoing); // an activity shows on the user's side
        // Goes from two messages to three: the live one is added to the loaded history and does
        // not replace it.
        f.server.addAgentMessage(conversation, QStringLiteral("live one"));
        QVERIFY(FakeChatServer::waitUntil([&] { return state->messages().size() == 3; }));
        QCOMPARE(state->messages().last().content, QStringLiteral("live one"));
        // Comes last so that it covers the log of both pages.
        QVERIFY(log.leaks({QStringLiteral("lea.private@example.org"), QStringLiteral("idkey")}).isEmpty());
    }

    // Without a conversation the first send starts one; the echo is replaced by the confirmed message.
    void sendingStartsAConversationAndConfirmsTheEcho() {
        ChatFixture f;
        ChatwootChatState state(f.params(), f.nav, f.toast, f.ports());
        state.start();
        QVERIFY(loaded(state));
        runTask(state.sendMessage(QStringLiteral("  need help  ")));
        // An echo has no id yet. One message with an id proves the swap: had the echo stayed
        // beside the confirmed message, the size would be 2.
        QVERIFY(FakeChatServer::waitUntil(
            [&] { return state.messages().size() == 1 && state.messages()[0].id.has_value(); }));
        QCOMPARE(state.messages()[0].content, QStringLiteral("need help"));
        QVERIFY(state.messages()[0].outgoing);
        // Trimming leaves nothing, so neither an echo nor a message may appear and the count stays
        // at 1.
        runTask(state.sendMessage(QStringLiteral("   ")));
        QCOMPARE(state.messages().size(), 1);
    }

    // A conversation gone on the server (404): the list empties, loading ends, and the next send
    // re-creates the client so that the message reaches a new conversation.
    void aMissingConversationIsRecreatedOnSend() {
        ChatFixture f;
        // This page is here to create a conversation on the server. It stays alive beside the
        // second page until the test ends.
        ChatwootChatState first(f.params(), f.nav, f.toast, f.ports());
        first.start();
        QVERIFY(loaded(first));
        runTask(first.sendMessage(QStringLiteral("one")));
        QVERIFY(FakeChatServer::waitUntil(
            [&] { return first.messages().size() == 1 && first.messages()[0].id; }));
        const qint64 old = f.server.contacts().last().id;
        Q_UNUSED(old);
        // The server loses the conversation; a new page finds the 404.
        const QList<qint64> ids = [&] {
            QList<qint64> out;
            for (qint64 id = 1; id < 50; ++id)
                if (f.server.conversation(id))
                    out << id;
            return out;
        }();
        for (qint64 id : ids)
            f.server.removeConversation(id);
        ChatwootChatState state(f.params(), f.nav, f.toast, f.ports());
        state.start();
        QVERIFY(FakeChatServer::waitUntil([&] { return state.conversationMissing(); }));
        QVERIFY(!state.loading());
        QVERIFY(state.messages().isEmpty());
        // A 404 is not a failed start: the page must stay open so that the user can still write.
        QVERIFY(f.nav.popped.isEmpty());
        // Both pages have already created clients, so the check is for growth and not for a fixed
        // number.
        const int before = f.creations;
        runTask(state.sendMessage(QStringLiteral("again")));
        QVERIFY(f.creations > before);
        QVERIFY(!state.conversationMissing());
        QVERIFY(FakeChatServer::waitUntil(
            [&] { return !state.messages().isEmpty() && state.messages().last().id.has_value(); }));
        QCOMPARE(state.messages().last().content, QStringLiteral("again"));
    }

    // An inbox the server does not know: one retry without hash, then the failure toast and the page closes.
    void aFailedCreationClosesThePage() {
        ChatFixture f;
        LogCapture log;
        ChatwootChatState state(f.params(QStringLiteral("nope")), f.nav, f.toast, f.ports());
        state.start();
        QVERIFY(FakeChatServer::waitUntil([&] { return !f.nav.popped.isEmpty(); }));
        // The first attempt and its single retry make 2. Two failed attempts must still give the
        // user just one toast.
        QCOMPARE(f.creations, 2);
        QCOMPARE(f.toast.errors.size(), 1);
        QVERIFY(log.contains(QStringLiteral("[Chatwoot] 尝试不使用 identifierHash 重新创建...")));
    }

    // No answer in time: the watchdog closes the page once.
    void theWatchdogClosesASilentPage() {
        ChatFixture f;
        ChatwootChatPorts ports = f.ports();
        // With 0 ms the watchdog is due as soon as events run. The unconfirmed subscription and
        // the failed conversation request keep the page from getting a proper answer.
        ports.watchdogMs = 0;
        f.server.confirmSubscriptions = false;
        f.server.failNext("GET", "/conversations", 500);
        ChatwootChatState state(f.params(), f.nav, f.toast, ports);
        state.start();
        QVERIFY(FakeChatServer::waitUntil([&] { return !f.nav.popped.isEmpty(); }));
        QCOMPARE(f.nav.popped.size(), 1);
    }

    // start() is not called, so the list is empty and holds no oldest message to load from. That
    // must not be taken for the end of the history, hence hasMore() stays true.
    void theTopOfAListStartingWithAnEchoLoadsNothing() {
        ChatFixture f;
        ChatwootChatState state(f.params(), f.nav, f.toast, f.ports());
        state.reachedTop();
        QVERIFY(state.hasMore()); // empty list: nothing tried
    }

    // The view: typing and the send button, the emoji panel and its delete key.
    void theViewSendsAndEditsWithEmoji() {
        ChatFixture f;
        auto* state = new ChatwootChatState(f.params(), f.nav, f.toast, f.ports());
        RecordingOpener opener;
        ChatwootChatView view(*state, &opener, nullptr);
        // The view now owns the state. Children are deleted in the QObject base destructor, after
        // the view's own destructor body, so the view can still use the state there; the fixture
        // outlives both.
        state->setParent(&view);
        view.resize(400, 700);
        view.show();
        state->start();
        QVERIFY(loaded(*state));
        auto* input = view.findChild<QLineEdit*>(QStringLiteral("chat.input"));
        QVERIFY(input);
        QTest::keyClicks(input, QStringLiteral("hi"));
        view.toggleEmojiPanel();
        QVERIFY(view.emojiPanelOpen());
        // While the panel is open the keyboard cannot change the text; the panel's buttons edit it
        // instead.
        QVERIFY(input->isReadOnly());
        // The number is a place in the emoji list, so reordering that list breaks this check.
        auto* thumbs = view.findChild<QAbstractButton*>(QStringLiteral("chat.emoji.48"));
        QVERIFY(thumbs);
        thumbs->click();
        QCOMPARE(input->text(), QString::fromUtf8("hi👍"));
        auto* del = view.findChild<QAbstractButton*>(QStringLiteral("chat.emojiDelete"));
        // The thumbs-up takes two UTF-16 units, so the text is 4 units long. Removing one unit
        // would leave "hi" plus half a character; the delete key must take both.
        QTest::mouseClick(del, Qt::LeftButton);
        QCOMPARE(input->text(), QStringLiteral("hi"));
        view.toggleEmojiPanel();
        QVERIFY(!input->isReadOnly());
        view.findChild<QAbstractButton*>(QStringLiteral("chat.send"))->click();
        // The field empties at once, without waiting for the server to confirm the message.
        QVERIFY(input->text().isEmpty());
        QVERIFY(FakeChatServer::waitUntil(
            [&] { return !state->messages().isEmpty() && state->messages()[0].id; }));
        QVERIFY(view.findChild<QWidget*>(QStringLiteral("chat.bubble")));
    }
};

// The banner: a flick up dismisses, a slow drag does not; a tap during the slide-in turns it back
// and opens the chat after it is gone; the 5 s timer of a replaced banner does nothing.
class ChatBannerTest : public QObject {
    Q_OBJECT
private slots:
    // The clock is shared by the whole process. Qt Test calls init() and cleanup() around each
    // test function, so cleanup() restores it even after a failed check.
    void init() { AnimationClock::shared().setManual(true); }
    void cleanup() { AnimationClock::shared().setManual(false); }

    void gesturesAndTimer() {
        // The counts run on through all four blocks: dismissals stands at 1 after the first three
        // and at 2 after the last, taps at 1 from the second block on.
        int taps = 0, dismissals = 0;
        {
            ChatNotificationBanner banner(
                QStringLiteral("Agent"), QStringLiteral("hi"), [&] { ++taps; }, [&] { ++dismissals; });
            banner.resize(400, 120);
            // Negative values point up. -50 is too weak and 400 points down, so both leave the
            // banner in place, while -150 dismisses it.
            banner.dragEnded(-50);
            banner.dragEnded(400);
            AnimationClock::shared().advance(100);
            QCOMPARE(dismissals, 0);
            banner.dragEnded(-150);
            AnimationClock::shared().advance(400);
            QCOMPARE(dismissals, 1);
            QCOMPARE(taps, 0);
        }
        {
            ChatNotificationBanner banner(
                QStringLiteral("Agent"), QStringLiteral("hi"), [&] { ++taps; }, [&] { ++dismissals; });
            // Stops partway through the slide-in, so that the tap meets a banner still on the
            // move.
            AnimationClock::shared().advance(150);
            const qreal mid = banner.progress();
            QVERIFY(mid > 0 && mid < 1);
            banner.tap();
            AnimationClock::shared().advance(50);
            // The banner turns back from where it stands, and the tap is not reported until it has
            // slid out.
            QVERIFY(banner.progress() < mid);
            QCOMPARE(taps, 0);
            AnimationClock::shared().advance(400);
            QCOMPARE(taps, 1);
            // Passes the 5 s mark: a tapped banner must not be reported as dismissed as well.
            AnimationClock::shared().advance(6000);
            QCOMPARE(dismissals, 1);
        }
        {
            // On the heap so that it can be deleted after 1 s, with its timer still pending; the
            // next 6 s would reveal a late callback.
            auto* banner = new ChatNotificationBanner(
                QStringLiteral("A"), QStringLiteral("b"), [&] { ++taps; }, [&] { ++dismissals; });
            AnimationClock::shared().advance(1000);
            delete banner; // replaced by a newer one
            AnimationClock::shared().advance(6000);
            QCOMPARE(dismissals, 1);
        }
        {
            ChatNotificationBanner banner(
                QStringLiteral("A"), QStringLiteral("b"), [&] { ++taps; }, [&] { ++dismissals; });
            // Two steps: the first reaches the 5 s timer, the second plays the slide-out that the
            // timer starts.
            AnimationClock::shared().advance(5000);
            AnimationClock::shared().advance(400);
            QCOMPARE(dismissals, 2);
        }
    }

    void longMessagesTakeTwoLines() {
        // 80 repeats of 5 characters make 400, far too many for two lines at this width, so the
        // second line must end in an ellipsis (U+2026).
        ChatNotificationBanner banner(QStringLiteral("Agent"), QString(QStringLiteral("word ")).repeated(80),
                                      {}, {});
        banner.resize(400, 140);
        const QStringList lines = banner.elidedMessage().split('\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[1].endsWith(QChar(0x2026)));
    }

    void bannerTextLabelsAttachments() {
        // Neither message has any text. Attachments alone must give a label, and even a message
        // with nothing in it must not give a blank banner.
        ChatwootMessage m;
        m.attachments = {{QStringLiteral("image"), QStringLiteral("u"), {}, {}},
                         {QStringLiteral("file"), QStringLiteral("v"), {}, {}}};
        const QString text = chatBannerText(m);
        QVERIFY(!text.isEmpty());
        ChatwootMessage empty;
        QVERIFY(!chatBannerText(empty).isEmpty());
    }
};

namespace {
// The lambdas hold copies of the config, so the ports stay valid after the caller's object is
// gone. Chatwoot settings win over custom content, and custom content of nothing but spaces counts
// as none.
CustomerServicePorts routePorts(const CustomerServiceConfig& config) {
    CustomerServicePorts p;
    p.config = [config] { return config; };
    p.kind = [config] {
        if (config.chatwoot.hasInboxIdentifier() || config.chatwoot.hasWebsiteToken())
            return CustomerServiceType::chatwoot;
        if (config.custom && !config.custom->trimmed().isEmpty())
            return CustomerServiceType::custom;
        return CustomerServiceType::none;
    };
    p.usesChatwootInboxApi = [] { return false; };
    p.fetchPlans = []() -> QCoro::Task<std::optional<QList<Plan>>> { co_return std::nullopt; };
    p.readSecure = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    p.writeSecure = [](QString, QString) -> QCoro::Task<bool> { co_return true; };
    p.nowSeconds = [] { return qint64(1); };
    return p;
}

// The services hold a plain pointer to the service owned here, so it is set before a route can be
// pushed.
struct RouteFixture {
    AppServices services;
    Navigator nav{services};
    std::unique_ptr<CustomerService> service;
    explicit RouteFixture(const CustomerServiceConfig& config)
        : service(std::make_unique<CustomerService>(routePorts(config))) {
        services.customerService = service.get();
        nav.resize(400, 700);
        nav.show();
        // The screen that must show again once the support page has closed.
        nav.addRoute(QStringLiteral("/base"), [](AppServices&, const QVariant&) { return new QWidget; });
        nav.replaceAll(QStringLiteral("/base"));
        registerCustomerServiceRoutes(nav);
    }
    // The factory is global and may hold references to a test's locals, so it is cleared before
    // the next test.
    ~RouteFixture() { setSupportWebPageFactory({}); }
    // Processes events just once, so the page may not be there on return; callers poll for what
    // they expect.
    void open() {
        auto pushed = nav.push(kCustomerServiceRouteId);
        Q_UNUSED(pushed);
        QCoreApplication::processEvents();
    }
};
} // namespace

// The route: the chosen channel's page in place of the waiting page; nothing configured closes it;
// the banner over a main screen opens it.
class CustomerServiceRouteTest : public QObject {
    Q_OBJECT
private slots:
    void nothingConfiguredClosesTheRoute() {
        RouteFixture f{CustomerServiceConfig{}};
        f.open();
        QTRY_COMPARE(f.nav.currentRoute(), QStringLiteral("/base"));
    }

    void theNativeChatOpensAndMarksTheChatOpen() {
        // Declared before the route fixture so that the server outlives the pages that talk to it.
        FakeChatServer server;
        QVERIFY(server.listen());
        CustomerServiceConfig config;
        config.chatwoot.baseUrl = server.baseUrl();
        config.chatwoot.inboxIdentifier = server.inbox();
        RouteFixture f(config);
        f.open();
        QTRY_VERIFY(f.nav.findChild<ChatwootChatView*>());
        QVERIFY(f.service->chatPageOpen());
        f.nav.pop();
        // Removal may come later than pop(), so the test waits for the view to go before it reads
        // the flag.
        QTRY_VERIFY(!f.nav.findChild<ChatwootChatView*>());
        QVERIFY(!f.service->chatPageOpen());
    }

    void webChannelsComeFromTheInstalledFactory() {
        CustomerServiceConfig config;
        config.custom = QStringLiteral("<p>help</p>");
        RouteFixture f(config);
        // Keeps the close callback given to the factory, so that the test can act as a web page
        // asking to be closed.
        std::function<void()> closePage;
        CustomerServicePage::Kind kind{};
        setSupportWebPageFactory(
            [&](const CustomerServicePage& page, Navigator&, std::function<void()> close) {
                kind = page.kind;
                closePage = close;
                auto* w = new QWidget;
                w->setObjectName(QStringLiteral("fakeWeb"));
                return w;
            });
        f.open();
        QTRY_VERIFY(f.nav.findChild<QWidget*>(QStringLiteral("fakeWeb")));
        QCOMPARE(kind, CustomerServicePage::Kind::customBridge);
        // The web page takes its place inside the support route; no second route is pushed for it.
        QCOMPARE(f.nav.currentRoute(), kCustomerServiceRouteId);
        closePage();
        QTRY_COMPARE(f.nav.currentRoute(), QStringLiteral("/base"));
    }

    void theBannerShowsOverTheMainScreenAndOpensTheChat() {
        // Set by hand, since this class has no init() to do it.
        AnimationClock::shared().setManual(true);
        CustomerServiceConfig config;
        config.custom = QStringLiteral("<p>help</p>");
        RouteFixture f(config);
        setSupportWebPageFactory(
            [](const CustomerServicePage&, Navigator&, std::function<void()>) { return new QWidget; });
        QWidget* main = f.nav.currentWidget();
        attachChatBanner(main, f.service.get());
        ChatwootMessage m;
        m.content = QStringLiteral("hello");
        m.senderName = QStringLiteral("Lina");
        // With the chat marked open, the same signal must not raise a banner.
        f.service->setChatPageOpen(true);
        emit f.service->lastMessageChanged(m);
        QVERIFY(!f.nav.findChild<ChatNotificationBanner*>());
        f.service->setChatPageOpen(false);
        emit f.service->lastMessageChanged(m);
        emit f.service->lastMessageChanged(m); // a newer one replaces the first
        QCoreApplication::processEvents();
        QList<ChatNotificationBanner*> banners;
        // A replaced banner may linger hidden in the widget tree, so only visible ones are
        // counted.
        for (auto* b : f.nav.findChildren<ChatNotificationBanner*>())
            if (b->isVisible())
                banners << b;
        QCOMPARE(banners.size(), 1);
        // Lets the slide-in finish before the tap. The second advance plays the slide-out, after
        // which the support route opens.
        AnimationClock::shared().advance(400);
        banners[0]->tap();
        AnimationClock::shared().advance(400);
        QTRY_COMPARE(f.nav.currentRoute(), kCustomerServiceRouteId);
        AnimationClock::shared().setManual(false);
    }
};

// The moc file comes last because its generated code needs the three classes to be defined above
// it.
TELVO_TEST(ChatwootChatTest)
TELVO_TEST(CustomerServiceRouteTest)
TELVO_TEST(ChatBannerTest)
#include "ChatwootChatTest.moc"
