/*
 * Drives the support ticket list, conversation and form through fake panels, and checks three
 * outlets: the requests the panel received, the pages pushed or popped on the navigator, and the
 * toasts shown. Tests build a fixture, seed or script the panel, construct a state on the
 * fixture's api, and run its coroutines to the end with runTask. Where a page result or a double
 * press matters, the task is kept in a variable instead, so the test can act while it is
 * suspended. States hold references to the fixture's members, so the fixture is declared first and
 * dies last. The last test puts the real widgets on top of the states.
 */
#include "UiFakes.h"
#include "panel/PanelFixture.h"
#include "panel/SspanelFixture.h"
#include "support/OwnConfigService.h"
#include "support/TestMain.h"

#include "panel/SupportPorts.h"
#include "panel/TicketApi.h"
#include "ui/kit/Animation.h"
#include "ui/screens/support/TicketViews.h"
#include "ui/state/support/TicketStates.h"

#include <QAbstractButton>
#include <QPlainTextEdit>

#include "l10n/Localizations.h"

#include <QBuffer>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

namespace {
// Sign-in and the addTicket calls share this address, so the seeded tickets belong to the account
// that then asks for them.
const QString kEmail = QStringLiteral("gale@example.com");

// Keeps the toasts in the order they were shown. Hiding is a no-op, so a toast stays available to
// the assertions after the state has dismissed it.
struct RecordingToasts : ToastSink {
    QList<std::pair<ToastKind, QString>> shown;
    void showToast(ToastKind kind, const QString& text) override { shown.append({kind, text}); }
    void hideToast() override {}
    // Gives a null string when nothing was shown, which never equals a real message, so a
    // comparison fails cleanly instead of reading past an empty list.
    QString last() const { return shown.isEmpty() ? QString() : shown.last().second; }
};

// A signed-in account on a fake token-style panel, with the ticket facade and recorders.
struct TicketFixture : PanelFixture {
    // The facade points at members of the base fixture. Base members are built before this one and
    // destroyed after it, so those pointers hold for the whole life of the facade.
    TicketApi api{network.get(), &tokens, appConfig.service()};
    FakeNavigator navigator;
    RecordingToasts toasts;
    explicit TicketFixture(FakePanelFamily family = FakePanelFamily::v2board) : PanelFixture(family) {
        panel.addAccount(kEmail, QStringLiteral("pw"));
        // The account has to exist on the panel before this call, because the sign-in is made with
        // its address.
        signIn(kEmail);
    }
};

// A PPanel ticket back end that records what it was asked to create.
struct RecordingPpanelTickets : PpanelTicketPort {
    // Static because the factory hands over a new object on request and the test keeps no instance
    // to ask. The count therefore carries over between uses and has to be set to 0 before a test
    // relies on it.
    static inline int creates = 0;
    // The subject is taken by value so that it lives in the coroutine frame. The second argument
    // is accepted but not recorded.
    QCoro::Task<ApiResult<Ticket>> create(QString subject, QString) override {
        ++creates;
        Ticket t;
        t.subject = subject;
        co_return ApiResult<Ticket>::success(t);
    }
};

// Encodes a real 4 by 4 picture in memory, so the decoded bytes can be fed back to QImage as proof
// that nothing was lost.
QString pngDataUrl(bool withBreaks) {
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    QString b64 = QString::fromLatin1(png.toBase64());
    // The second position counts in the string already lengthened by the first insert: 3
    // characters went in at 8, so 20 is offset 17 of the original text. That is inside a group of
    // four base64 characters, so the decoder has to cope with a break in the middle of a group as
    // well as between groups.
    if (withBreaks)
        b64.insert(8, QStringLiteral("\n  ")).insert(20, QStringLiteral("\r\n"));
    return QStringLiteral("data:image/png;base64,") + b64;
}
} // namespace

// QTest stores data columns by meta type, so the optional has to be declared as one before
// addColumn uses it. The macro specialises a Qt template and therefore stands outside the unnamed
// namespace.
Q_DECLARE_METATYPE(std::optional<qint64>)

// The ticket list, conversation and form against the fake panel families.
class TicketStatesTest : public QObject {
    Q_OBJECT
private slots:
    // Runs after every test function and data row, failed ones included. The factory is set
    // through a free function and outlives the fixture, so without this a recorder would carry
    // over into the next test.
    void cleanup() { dialects::setPpanelTicketFactory({}); }

    void rowsFromTickets_data() {
        QTest::addColumn<std::optional<qint64>>("status");
        QTest::addColumn<std::optional<qint64>>("created");
        QTest::addColumn<std::optional<qint64>>("updated");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<bool>("hasTime");
        // Both times are present, and the later check expects the update time: 200 is shown, not
        // 100.
        QTest::newRow("open") << std::optional<qint64>(0) << std::optional<qint64>(100)
                              << std::optional<qint64>(200) << false << true;
        // With neither time known the list shows an empty text rather than the epoch.
        QTest::newRow("closed") << std::optional<qint64>(1) << std::optional<qint64>()
                                << std::optional<qint64>() << true << false;
        QTest::newRow("no status is open") << std::optional<qint64>() << std::optional<qint64>(100)
                                           << std::optional<qint64>() << false << true;
        // Only status 1 counts as closed, so 4 is open. This row also covers an update time
        // without a creation time.
        QTest::newRow("other values are open") << std::optional<qint64>(4) << std::optional<qint64>()
                                               << std::optional<qint64>(5) << false << true;
    }
    void rowsFromTickets() {
        QFETCH(std::optional<qint64>, status);
        QFETCH(std::optional<qint64>, created);
        QFETCH(std::optional<qint64>, updated);
        QFETCH(bool, closed);
        QFETCH(bool, hasTime);
        Ticket t;
        t.subject = QStringLiteral("Slow");
        t.status = status;
        t.createdAt = created;
        t.updatedAt = updated;
        const TicketView row = TicketView::fromTicket(t);
        // The ticket was given no id, and the row carries 0 for it.
        QCOMPARE(row.id, qint64(0));
        QCOMPARE(row.status == 1, closed);
        // Grey for closed, green for open. This QColor constructor ignores the alpha bits, so both
        // colours are opaque although the literals have none.
        QCOMPARE(ticketStatusColor(closed), closed ? QColor(0x6B7280) : QColor(0x10B981));
        const QString time = ticketListTime(row);
        QCOMPARE(!time.isEmpty(), hasTime);
        if (hasTime) {
            // Mirrors the rule under test: the update time wins and the creation time is the
            // fallback. One of the two is set whenever hasTime is true, so the dereference is
            // valid.
            const qint64 shown = updated ? *updated : *created;
            // Both sides format in the machine's own zone, so the result does not depend on where
            // the test runs.
            QCOMPARE(time, QDateTime::fromSecsSinceEpoch(shown).toString("yyyy-MM-dd HH:mm"));
        }
    }

    // Supplies the "family" column, so the body below runs once per row added there.
    void listLoadsAndReloads_data() { addServerFamilies(); }
    void listLoadsAndReloads() {
        QFETCH(FakePanelFamily, family);
        TicketFixture f(family);
        // The last argument answers whether the user may open a ticket. It plays no part in
        // loading, so a constant will do here.
        TicketListState state(f.api, f.navigator, f.toasts, [] { return true; });
        // The state counts as loading from construction, before anything has been requested.
        QVERIFY(state.isLoading());

        // No tickets is not a failure.
        runTask(state.loadTickets());
        QVERIFY(!state.isLoading());
        QVERIFY(state.tickets().isEmpty());
        QVERIFY(!state.loadFailed());
        QVERIFY(f.toasts.shown.isEmpty());

        // The fourth argument becomes a staff answer in the conversation. Ids are given out from 1
        // in the order of these calls, which is why the second row is checked for id 2.
        f.panel.addTicket(kEmail, "Slow node", "Tokyo is slow", "Looking into it");
        f.panel.addTicket(kEmail, "Billing", "Invoice");
        runTask(state.loadTickets());
        QCOMPARE(state.tickets().size(), 2);
        QCOMPARE(state.tickets().at(0).subject, QStringLiteral("Slow node"));
        QCOMPARE(state.tickets().at(1).id, 2);

        // A failed load keeps the rows and is marked for a retry.
        f.panel.script("GET", "/api/v1/user/ticket/fetch", TestResponse::json(R"({"message":"down"})", 500),
                       1);
        // The scripted 500 is good for one request. This load uses it up, and the next one gets
        // the panel's normal answer again.
        runTask(state.loadTickets());
        QCOMPARE(state.tickets().size(), 2);
        QVERIFY(state.loadFailed());
        // The list shows its own fixed text here, not the "down" sent by the panel.
        QCOMPARE(f.toasts.last(), currentMessages().loadFailed());
        runTask(state.loadTickets());
        QVERIFY(!state.loadFailed());
    }

    // SSPanel-Metron names the last writer of each row: a row answered by staff is marked, one the
    // user wrote last is not, and a closed row never shows the mark.
    void sspanelRowsMarkAnswersFromOthers() {
        SspanelFixture f;
        f.panel.addAccount(kEmail, QStringLiteral("pw")).name = QStringLiteral("小明");
        f.signIn(kEmail);
        TicketApi api(f.network.get(), &f.tokens, f.appConfig.service());
        FakeNavigator navigator;
        RecordingToasts toasts;
        // Copies the id out at once, so nothing refers to the stored ticket while more are added.
        const qint64 answered = f.panel.addTicket(kEmail, "Slow node", "Tokyo is slow").id;
        f.panel.addTicket(kEmail, "Billing", "Invoice");
        f.panel.addStaffReply(answered, "we are on it");
        auto& closed = f.panel.addTicket(kEmail, "Old", "done");
        // On this panel 0 means closed, the reverse of the token-style status. The row converts
        // it, so the check further down expects 1.
        closed.status = 0;
        f.panel.addStaffReply(closed.id, "closing");

        TicketListState state(api, navigator, toasts, [] { return true; });
        // The hook supplies the name that a row's last writer is compared with. It equals the name
        // given to the account above, so the user's own messages are recognised.
        state.signedInName = [] { return QStringLiteral("小明"); };
        runTask(state.loadTickets());
        QVERIFY(!state.loadFailed());
        // Keyed by subject so the checks do not depend on the order in which the panel lists the
        // rows. The size check also proves that no two subjects collided.
        QMap<QString, TicketView> rows;
        for (const TicketView& row : state.tickets())
            rows.insert(row.subject, row);
        QCOMPARE(rows.size(), 3);
        QVERIFY(rows["Slow node"].hasNewReply);
        QVERIFY(!rows["Billing"].hasNewReply);
        QCOMPARE(rows["Old"].status, qint64(1));

        // Without a known name nothing is marked.
        state.signedInName = {};
        // A fresh load is needed after emptying the hook, so that the rows are built with no name
        // to compare.
        runTask(state.loadTickets());
        for (const TicketView& row : state.tickets())
            QVERIFY(!row.hasNewReply);
    }

    // Covers when coming back from a page reloads the list: after the form only if it returned
    // true, after a conversation whatever it returned.
    void listReloadsAfterItsPages() {
        TicketFixture f;
        // Captured by reference, so the same state sees the permission change halfway through the
        // test.
        bool mayCreate = false;
        TicketListState state(f.api, f.navigator, f.toasts, [&mayCreate] { return mayCreate; });
        runTask(state.loadTickets());
        // The baseline for the counts below, which are all relative to this first load.
        const int loads = int(f.panel.requestsTo("/api/v1/user/ticket/fetch").size());

        // Without a plan the form does not open.
        runTask(state.openCreateTicket());
        QVERIFY(f.navigator.pushed.isEmpty());
        QCOMPARE(f.toasts.last(), currentMessages().subscribeBeforeTicket());

        mayCreate = true;
        // The task runs by itself up to the push and then waits for the page's result. It must not
        // be passed to runTask before resolve has supplied that result, or it could not finish.
        auto back = state.openCreateTicket();
        QCOMPARE(f.navigator.pushed, QStringList{ticketroutes::create});
        f.navigator.resolve(QVariant());
        runTask(std::move(back));
        QCOMPARE(f.panel.requestsTo("/api/v1/user/ticket/fetch").size(), loads);

        auto created = state.openCreateTicket();
        // True is what the form pops with after a successful submit, so this stands for a ticket
        // that was created.
        f.navigator.resolve(true);
        runTask(std::move(created));
        QCOMPARE(f.panel.requestsTo("/api/v1/user/ticket/fetch").size(), loads + 1);

        // The panel holds no ticket 7. The list merely passes the id on as the page argument, so
        // that does not matter.
        auto opened = state.openTicket(7);
        QCOMPARE(f.navigator.pushed.last(), QString::fromLatin1(ticketroutes::detail));
        QCOMPARE(f.navigator.lastArgument.toLongLong(), 7);
        f.navigator.resolve(QVariant());
        runTask(std::move(opened));
        // One reload came from the created ticket and one from this return, although the page gave
        // back an empty value.
        QCOMPARE(f.panel.requestsTo("/api/v1/user/ticket/fetch").size(), loads + 2);
    }

    void detailRepliesAndCloses_data() { addServerFamilies(); }
    void detailRepliesAndCloses() {
        QFETCH(FakePanelFamily, family);
        TicketFixture f(family);
        f.panel.addTicket(kEmail, "Slow node", "Tokyo is slow", "Looking into it");
        bool answer = false;
        int asked = 0;
        // Stands in for the confirmation dialog. The captures live in the closure and not in the
        // coroutine frame, so the closure and both variables have to outlive any call in progress.
        TicketDetailState state(f.api, 1, f.navigator, f.toasts, [&]() -> QCoro::Task<bool> {
            ++asked;
            co_return bool(answer);
        });
        // Attached before the load starts, because a spy does not see signals emitted earlier.
        QSignalSpy loaded(&state, &TicketDetailState::loaded);
        runTask(state.loadDetail());
        QVERIFY(state.detail());
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(state.detail()->title, QStringLiteral("Slow node"));
        // The opening message and the staff answer seeded by addTicket. The first is the user's
        // own, the second is not.
        QCOMPARE(state.detail()->messages.size(), 2);
        QVERIFY(state.detail()->messages.at(0).isMine);
        QVERIFY(!state.detail()->messages.at(1).isMine);
        QVERIFY(state.canReply());

        // Blanks send nothing.
        state.setReplyText("   \n ");
        // The text is trimmed before it is tested for being empty, so spaces and a line break
        // count as nothing typed.
        runTask(state.sendReply());
        QCOMPARE(f.toasts.last(), currentMessages().enterReplyContent());
        QVERIFY(f.panel.requestsTo("/api/v1/user/ticket/reply").isEmpty());

        state.setReplyText("  Still slow  ");
        // On success the text goes out trimmed, the field is emptied, and the conversation holds
        // three messages without this test loading it again.
        runTask(state.sendReply());
        QVERIFY(f.lastBody("/api/v1/user/ticket/reply")["message"] == Json("Still slow"));
        QCOMPARE(state.replyText(), QString());
        QCOMPARE(state.detail()->messages.size(), 3);
        QVERIFY(!state.isSending());

        // Cancelling the confirmation sends nothing.
        runTask(state.closeTicket());
        // The counter shows that the question was really put, so the missing request is due to the
        // answer and not to a close that never started.
        QCOMPARE(asked, 1);
        QVERIFY(f.panel.requestsTo("/api/v1/user/ticket/close").isEmpty());
        QVERIFY(f.navigator.popped.isEmpty());

        answer = true;
        // With a yes the request is sent, the toast appears and the page pops with true.
        runTask(state.closeTicket());
        QCOMPARE(f.toasts.last(), currentMessages().ticketClosed());
        QCOMPARE(f.navigator.popped, QList<QVariant>{true});

        // The server's refusal is shown as it worded it, and the text stays.
        state.setReplyText("one more");
        // The reply still goes out although the ticket is closed on the panel. It is the refusal
        // that ends it, and canReply is checked to be false after the conversation has been loaded
        // again.
        runTask(state.sendReply());
        QCOMPARE(f.toasts.last(), QStringLiteral("工单已关闭，无法回复"));
        QCOMPARE(state.replyText(), QStringLiteral("one more"));
        runTask(state.loadDetail());
        QVERIFY(!state.canReply());
    }

    void detailFailures() {
        TicketFixture f;
        // No ticket 9 exists, so the load fails. The confirmation callback may be empty because
        // this test never closes the ticket.
        TicketDetailState state(f.api, 9, f.navigator, f.toasts, {});
        runTask(state.loadDetail());
        QVERIFY(!state.detail());
        QVERIFY(!state.isLoading());
        // Replying is blocked by a ticket known to be closed, not by missing details, so a failed
        // load leaves it possible.
        QVERIFY(state.canReply());
        QCOMPARE(f.toasts.last(), currentMessages().loadFailed());

        // A refusal without words falls back to the fixed text.
        f.panel.script("POST", "/api/v1/user/ticket/reply", TestResponse::json(R"({"message":""})", 500), 1);
        state.setReplyText("hello");
        runTask(state.sendReply());
        QCOMPARE(f.toasts.last(), currentMessages().replyFailed());
        // A failed send leaves the typed text in place, so the user can press send again.
        QCOMPARE(state.replyText(), QStringLiteral("hello"));
    }

    // A size of -1 means the length is not compared and the bytes must load as an image instead.
    // For refused rows the size is not looked at.
    void dataImages_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<int>("size");
        QTest::newRow("png") << pngDataUrl(false) << true << -1;
        QTest::newRow("line breaks inside") << pngDataUrl(true) << true << -1;
        // Without a comma there is no boundary between header and payload, so there is nothing to
        // decode.
        QTest::newRow("no comma") << QStringLiteral("data:image/png;base64") << false << 0;
        QTest::newRow("comma first") << QStringLiteral(",iVBORw0KGgo=") << false << 0;
        // The character @ is not in the base64 alphabet, so the payload is refused as a whole
        // rather than decoded to something shorter.
        QTest::newRow("not base64") << QStringLiteral("data:image/png;base64,@@@@") << false << 0;
        // The filler is no image at all. The row is still expected to decode, which shows that the
        // decoder checks encoding and length but not the picture format.
        const QByteArray atLimit(TicketDetailState::maxImageBytes, 'x');
        const QByteArray overLimit(TicketDetailState::maxImageBytes + 1, 'x');
        QTest::newRow("exactly the limit")
            << QStringLiteral("data:image/png;base64,") + QString::fromLatin1(atLimit.toBase64()) << true
            << int(TicketDetailState::maxImageBytes);
        // The limit is inclusive and applies to the decoded bytes, not to the longer base64 text.
        QTest::newRow("one byte over")
            << QStringLiteral("data:image/png;base64,") + QString::fromLatin1(overLimit.toBase64()) << false
            << 0;
    }
    void dataImages() {
        QFETCH(QString, text);
        QFETCH(bool, decodes);
        QFETCH(int, size);
        FakeNavigator navigator;
        RecordingToasts toasts;
        NetworkService network;
        TokenService tokens;
        OwnConfigService config;
        // No panel is set up, because this test only decodes text. The api exists to satisfy the
        // state's constructor.
        TicketApi api(&network, &tokens, config);
        TicketDetailState state(api, 1, navigator, toasts, {});
        const auto bytes = state.decodeDataImage(text);
        QCOMPARE(bytes.has_value(), decodes);
        if (bytes && size >= 0)
            QCOMPARE(bytes->size(), size);
        if (bytes && size < 0)
            QVERIFY(!QImage::fromData(*bytes).isNull());
        // Once per text, failures included.
        QCOMPARE(state.decodeDataImage(text).has_value(), decodes);
        // Two calls with the same text count as one decode. A refused text is remembered as well,
        // so a broken image is not tried again on every call.
        QCOMPARE(state.decodeCount(), 1);
    }

    void createSendsTheLevelWhereTaken_data() { addServerFamilies(); }
    void createSendsTheLevelWhereTaken() {
        QFETCH(FakePanelFamily, family);
        TicketFixture f(family);
        // The flag set to true makes the form include its level in the request. It starts at 1, as
        // checked next.
        CreateTicketState state(f.api, true, f.navigator, f.toasts);
        QCOMPARE(state.level(), 1);

        state.setSubject("  ");
        state.setMessage("body");
        // One field is blank at a time, so each toast can be tied to its own field. Neither
        // attempt reaches the panel.
        runTask(state.submit());
        QCOMPARE(f.toasts.last(), currentMessages().enterTicketSubjectPlease());
        state.setSubject("Slow node");
        state.setMessage(" ");
        runTask(state.submit());
        QCOMPARE(f.toasts.last(), currentMessages().enterIssueDescription());
        QVERIFY(f.panel.requestsTo("/api/v1/user/ticket/save").isEmpty());

        state.setMessage(" Tokyo is slow ");
        // The message is sent trimmed, and the level goes out as a JSON number, not as text.
        runTask(state.submit());
        QVERIFY(f.lastBody("/api/v1/user/ticket/save")["level"] == Json(1));
        QVERIFY(f.lastBody("/api/v1/user/ticket/save")["message"] == Json("Tokyo is slow"));
        QCOMPARE(f.navigator.popped, QList<QVariant>{true});
        QCOMPARE(f.toasts.last(), currentMessages().ticketCreated());

        state.setLevel(2);
        // The form keeps its fields after a success, so this second submit passes the checks and
        // carries the new level.
        runTask(state.submit());
        QVERIFY(f.lastBody("/api/v1/user/ticket/save")["level"] == Json(2));
    }

    void createFailureKeepsTheForm() {
        TicketFixture f;
        CreateTicketState state(f.api, true, f.navigator, f.toasts);
        f.panel.script("POST", "/api/v1/user/ticket/save",
                       TestResponse::json(R"({"message":"请求中有不当词语"})", 500), 1);
        state.setSubject("Slow");
        state.setMessage("Tokyo");
        // The coroutine runs up to its first wait and leaves the busy flag set, which gives the
        // test a moment to press again.
        auto running = state.submit();
        QVERIFY(state.isSubmitting());
        // A second press while sending sends nothing more.
        runTask(state.submit());
        runTask(std::move(running));
        // A second accepted press would have made this 2. The panel's own words are shown because
        // the refusal contains some.
        QCOMPARE(f.panel.requestsTo("/api/v1/user/ticket/save").size(), 1);
        QCOMPARE(f.toasts.last(), QStringLiteral("请求中有不当词语"));
        QVERIFY(!state.isSubmitting());
        QCOMPARE(state.subject(), QStringLiteral("Slow"));
        QVERIFY(f.navigator.popped.isEmpty());
    }

    void ppanelTakesNoLevel() {
        TicketFixture f;
        // The fake server still speaks the v2board paths, so a ticket sent the wrong way would
        // appear among its requests.
        f.setPanelType(PanelType::ppanel);
        dialects::setPpanelTicketFactory([] { return std::make_unique<RecordingPpanelTickets>(); });
        // Clears the count left by any earlier use, since it is shared by all instances.
        RecordingPpanelTickets::creates = 0;
        CreateTicketState state(f.api, false, f.navigator, f.toasts);
        state.setSubject("Slow");
        state.setMessage("Tokyo");
        runTask(state.submit());
        QCOMPARE(RecordingPpanelTickets::creates, 1);
        QVERIFY(f.panel.requestsTo("/api/v1/user/ticket/save").isEmpty());
    }

    // The priority follows the configuration the form is given, whatever the app-wide one says.
    void levelFollowsTheGivenConfiguration_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("supported");
        QTest::newRow("v2board") << int(PanelType::v2board) << true;
        QTest::newRow("xboard") << int(PanelType::xboard) << true;
        QTest::newRow("ppanel") << int(PanelType::ppanel) << false;
        QTest::newRow("sspanel") << int(PanelType::sspanelMetron) << false;
    }
    void levelFollowsTheGivenConfiguration() {
        QFETCH(int, type);
        QFETCH(bool, supported);
        // The app-wide panel differs from the given one in every row. For the v2board, xboard and
        // ppanel rows it would also give the opposite answer, so reading the wrong configuration
        // fails there.
        ScopedAppConfig appWide(ScopedAppConfig::withPanel(
            PanelType(type) == PanelType::ppanel ? PanelType::v2board : PanelType::ppanel));
        OwnConfigService config;
        config.setConfig(ScopedAppConfig::withPanel(PanelType(type)));
        QCOMPARE(CreateTicketState::levelSupported(&config), supported);
        // Without a configuration the level counts as supported, even in the rows where the
        // app-wide panel is ppanel.
        QVERIFY(CreateTicketState::levelSupported(nullptr));
    }

    // An open ticket offers close and reply; a closed one neither; a failed empty list a retry.
    void viewsFollowTheirState() {
        TicketFixture f;
        f.panel.addTicket(kEmail, "Slow node", "Tokyo is slow");
        f.panel.addTicket(kEmail, "Billing", "Invoice");
        runTask(f.api.close(2));
        for (const auto& [id, open] : {std::pair{1, true}, {2, false}}) {
            // The state is declared before its view, so the view that refers to it is destroyed
            // first.
            TicketDetailState state(f.api, id, f.navigator, f.toasts, {});
            TicketDetailView view(state);
            view.resize(400, 700);
            // isVisible is false for any child of a window that is not shown, so the checks below
            // need this.
            view.show();
            runTask(state.loadDetail());
            QCOMPARE(view.findChild<QAbstractButton*>("ticketDetail.close")->isVisible(), open);
            // The header's button names what it closes, not the dialogs' plain close.
            QCOMPARE(view.findChild<QAbstractButton*>("ticketDetail.close")->text(),
                     textsFor(&view).closeTicket());
            QCOMPARE(view.findChild<QPlainTextEdit*>("ticketDetail.reply")->isVisible(), open);
            QCOMPARE(view.findChild<QWidget*>("ticketDetail.closedLine")->isVisible(), !open);
            if (open) {
                // Setting the text in the widget has to reach the state, since sendReply reads the
                // state's copy.
                view.findChild<QPlainTextEdit*>("ticketDetail.reply")->setPlainText("typed");
                QCOMPARE(state.replyText(), QStringLiteral("typed"));
            }
        }

        f.panel.script("GET", "/api/v1/user/ticket/fetch", TestResponse::json(R"({"message":"down"})", 500),
                       1);
        TicketListState list(f.api, f.navigator, f.toasts, [] { return true; });
        TicketListView listView(list);
        listView.resize(400, 700);
        listView.show();
        runTask(list.loadTickets());
        auto* retry = listView.findChild<QAbstractButton*>("ticketList.retry");
        QVERIFY(retry->isVisible());
        // The click starts a load without handing back a task to wait for, so the next line polls
        // while events are processed. The scripted failure is already used up, so this attempt
        // finds both tickets.
        retry->click();
        QTRY_COMPARE(list.tickets().size(), 2);
        QVERIFY(listView.findChild<QAbstractButton*>("ticketList.card.2"));

        // A long conversation glides to its newest message over 300 ms.
        QStringList lines;
        // Eighty lines do not fit into a window 500 pixels high, so the conversation has something
        // to scroll.
        for (int i = 0; i < 80; ++i)
            lines << QStringLiteral("line %1").arg(i);
        f.panel.addTicket(kEmail, "Long", lines.join('\n'), "Looking into it");
        const qint64 longId = 3;
        // Animation time now moves only through advance, so the halfway point can be checked
        // without real waiting.
        AnimationClock::shared().setManual(true);
        {
            TicketDetailState state(f.api, longId, f.navigator, f.toasts, {});
            TicketDetailView view(state);
            view.resize(400, 500);
            view.show();
            runTask(state.loadDetail());
            // Lets the layout settle, so the scroll range is known. The position is still 0
            // because the clock has not moved.
            QCoreApplication::processEvents();
            auto* bar = view.findChild<QScrollArea*>("ticketDetail.conversation")->verticalScrollBar();
            QVERIFY(bar->maximum() > 0);
            QCOMPARE(bar->value(), 0);
            // Half of the 300 ms: the bar must be strictly between both ends, which rules out a
            // jump. The second 150 ms complete the way.
            AnimationClock::shared().advance(150);
            QVERIFY(bar->value() > 0 && bar->value() < bar->maximum());
            AnimationClock::shared().advance(150);
            QCOMPARE(bar->value(), bar->maximum());
        }
        // The block above has ended, so the view is gone before the shared clock goes back to
        // running by itself.
        AnimationClock::shared().setManual(false);
    }
};

TELVO_TEST(TicketStatesTest)
#include "TicketStatesTest.moc"
