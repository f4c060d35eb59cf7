/*
 * Drives CustomerService through in-memory ports and a fake chat server, then checks the
 * supportweb and chattext rules with direct calls that need no service. A test fills in a Ports
 * value, and make() turns it into the callbacks the service works through, so config, store and
 * plans stay editable and readable from the test while the service runs. FakeContext records the
 * pages handed over, and LogCapture the text logged. One check runs in a child process, where
 * UninstalledHolderProbe reaches for an app-wide holder that start-up did not install.
 */
#include "ui/state/support/CustomerService.h"
#include "auth/UserProvider.h"
#include "base/Clock.h"
#include "chat/ChatwootClient.h"
#include "support/AsyncTest.h"
#include "support/FakeChatServer.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/ProbeChild.h"
#include "support/TestMain.h"
#include "ui/common/SupportWeb.h"
#include "ui/state/support/ChatwootChatState.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The LL suffix makes the whole product 64-bit. That matters for the callers: 10 * kGiB is
// 10737418240, which no longer fits in 32 bits.
constexpr qint64 kGiB = 1024LL * 1024 * 1024;

// Many expected texts below are derived from these numbers, so changing one breaks tests far away.
// 10 GiB allowed and 1 GiB downloaded give 9.0 left and 10 percent used, and a commission of 990
// reads as ¥9.90. The upload count is negative on purpose for the checks: those five bytes must
// not show in any of the traffic results.
User sampleUser() {
    User u;
    u.id = 42;
    u.email = QStringLiteral("mia.private@example.org");
    u.uuid = QStringLiteral("0f1e2d3c-aaaa-bbbb-cccc-000000000042");
    u.username = QStringLiteral("Mia");
    u.planId = 3;
    u.transferEnable = 10 * kGiB;
    u.u = -5;
    u.d = kGiB;
    u.balance = 1250;
    u.commissionBalance = 990;
    u.discount = 15;
    u.inviteCode = QStringLiteral("INV7");
    u.telegramId = 777;
    // Built in local time at noon, well away from midnight, so that the Register_Date attribute
    // comes out as 2024-03-05 when formatted in the same zone.
    u.createdAt = QDateTime(QDate(2024, 3, 5), QTime(12, 0)).toSecsSinceEpoch();
    return u;
}

// Reverses the encoding of the bridge text. fromBase64 skips characters outside the chosen
// alphabet instead of failing, so a wrong alphabet is not reliably noticed here;
// chatwootBridgeData checks the characters itself. Json::parse throws on malformed text, which
// fails the calling test.
Json decodeBridge(const QString& text) {
    return Json::parse(QByteArray::fromBase64(text.toLatin1(), QByteArray::Base64UrlEncoding).toStdString());
}

// The page that asked; records what it was given.
struct FakeContext : CustomerServiceContext {
    // Pages in the order they were pushed. Tests compare the size as well as the kind, so a page
    // shown twice is caught too.
    QList<CustomerServicePage> shown;
    int nothing = 0;
    // Tests clear this to play a page that has gone away; mounted() reports it afresh at each
    // call.
    bool isMounted = true;
    AppLocale appLocale{QStringLiteral("en")};
    bool mounted() const override { return isMounted; }
    void show(const CustomerServicePage& page) override { shown.append(page); }
    AppLocale locale() const override { return appLocale; }
    void nothingToShow() override { ++nothing; }
};

// Editable state behind the service's callbacks. The lambdas from make() hold a pointer to this
// object, so it must stay at the same address and outlive the service; the tests get that by
// declaring it first, since locals are destroyed in reverse order.
struct Ports {
    CustomerServiceConfig config;
    QHash<QString, QString> store;
    QList<Plan> plans;
    bool plansFail = false;
    int planCalls = 0;
    QString storageDir;
    // A filled-in Crisp website id switches the inbox API off even when Chatwoot has an inbox, the
    // same precedence that kind applies below. noGlobalClientWithoutTheInboxApi rests on this.
    bool inboxApi() const {
        return !config.crisp.websiteId.value_or(QString()).isEmpty() ? false
                                                                     : config.chatwoot.hasInboxIdentifier();
    }
    // Except for storageDir, the callbacks read the fields when they are called, so a test may
    // change config, store or plansFail after the service exists. storageDir is copied here and
    // has to be set before this call.
    CustomerServicePorts make() {
        CustomerServicePorts p;
        p.config = [this] { return config; };
        // The order of these checks is the precedence: Crisp, Chatwoot, custom, none. With Crisp
        // and an inbox both configured the answer is crisp. Custom text is trimmed before the
        // emptiness test, so whitespace alone falls through to none.
        p.kind = [this] {
            if (!config.crisp.websiteId.value_or(QString()).isEmpty())
                return CustomerServiceType::crisp;
            if (config.chatwoot.hasInboxIdentifier() || config.chatwoot.hasWebsiteToken())
                return CustomerServiceType::chatwoot;
            if (config.custom && !config.custom->trimmed().isEmpty())
                return CustomerServiceType::custom;
            return CustomerServiceType::none;
        };
        p.usesChatwootInboxApi = [this] { return inboxApi(); };
        p.fetchPlans = [this]() -> QCoro::Task<std::optional<QList<Plan>>> {
            // Counted before the failure check, so a failing call is included in planCalls.
            ++planCalls;
            if (plansFail)
                throw std::runtime_error("plans down");
            // The co_return makes this lambda a coroutine even on the path that throws. The
            // exception is therefore kept in the task and surfaces where the task is awaited, as a
            // failed request would, not at the call itself.
            co_return std::optional<QList<Plan>>(plans);
        };
        // The key is taken by value so that the coroutine frame owns its copy; a reference could
        // dangle once the caller's argument is gone. A key that is not stored gives nullopt, which
        // is distinct from a stored empty text.
        p.readSecure = [this](QString key) -> QCoro::Task<std::optional<QString>> {
            if (!store.contains(key))
                co_return std::nullopt;
            co_return std::optional<QString>(store.value(key));
        };
        p.writeSecure = [this](QString key, QString value) -> QCoro::Task<bool> {
            store.insert(key, value);
            co_return true;
        };
        // A fixed time makes the stored read mark predictable: opening a channel must write
        // exactly 1700000000.
        p.nowSeconds = [] { return qint64(1700000000); };
        const QString dir = storageDir;
        // Takes the directory by value, so the client factory does not depend on this object. It
        // builds a real ChatwootClient from the config the service passed, changing just the
        // storage place, the request timeout and the reconnect delays; 10 to 40 ms keeps a
        // reconnect well inside the time the QTRY checks wait.
        p.createClient = [dir](ChatwootClientConfig c, ChatwootCallbacks cb) {
            c.storageDirectory = dir;
            c.requestTimeoutMs = 5000;
            c.cable.reconnectFirstMs = 10;
            c.cable.reconnectMaxMs = 40;
            return ChatwootClient::create(std::move(c), std::move(cb));
        };
        // No pause before the newest message is published, so the tests need not sit through one.
        p.publishDelayMs = 0;
        return p;
    }
};
} // namespace

// Runs only in the child started below: reaches the app-wide holder named by the environment, which
// start-up never installed there.
class UninstalledHolderProbe : public QObject {
    Q_OBJECT
private slots:
    // In an ordinary run the variable is unset and the probe skips itself. In the child the call
    // is expected to end the process, so nothing is verified after it; the parent judges the exit
    // and the output.
    void reachesIt() {
        const QByteArray holder = qgetenv("TELVO_UNINSTALLED_PROBE");
        if (holder.isEmpty())
            QSKIP("runs only inside CustomerServiceTest");
        if (holder == "UserProvider")
            UserProvider::instance();
        else
            CustomerService::instance();
    }
};

class CustomerServiceTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and again for each data row, so no row sees an
    // app-wide holder left behind by an earlier one.
    void init() { CustomerService::resetForTests(); }

    // An app-wide holder exists only once start-up has installed it: reached before, the run stops
    // naming it instead of building one over whatever services happen to be in place.
    void appWideHolderNeedsStartUp_data() {
        QTest::addColumn<QString>("holder");
        QTest::newRow("support") << QStringLiteral("CustomerService");
        QTest::newRow("user") << QStringLiteral("UserProvider");
    }
    // Needs a process of its own because the expected result is that the process stops, which
    // would take the whole test run with it. The row's holder name travels through the environment
    // variable that the probe reads.
    void appWideHolderNeedsStartUp() {
        QFETCH(QString, holder);
        const ProbeOutcome child = runProbeClass(QStringLiteral("UninstalledHolderProbe"),
                                                 QStringLiteral("TELVO_UNINSTALLED_PROBE"), holder);
        const QString& out = child.output;
        // Checked first: if the child did not finish, its stop state and output would say little
        // about the holder.
        QVERIFY(child.finished);
        QVERIFY2(child.stopped, qPrintable(out));
        QVERIFY2(out.contains(holder + QStringLiteral(": instance() reached before start-up installed it")),
                 qPrintable(out));
    }

    // The application's ports of the support holder and of the chat page read the clock and the
    // plans they are given, never an app-wide one; what they are not given reads as nothing.
    void applicationPortsUseWhatTheyAreGiven() {
        // The two clocks differ so that a mix-up shows in the result: the given one yields 7
        // seconds from 7'000 ms, while the app-wide one would yield 9.
        FakeClock given(7'000);
        FakeClock appWide(9'000); // the newest, so the one in place app-wide
        CustomerServicePorts ports = CustomerServicePorts::app(nullptr, nullptr, &given);
        QCOMPARE(ports.nowSeconds(), 7);
        QCOMPARE(ports.kind(), CustomerServiceType::none);
        QVERIFY(!ports.config().isConfigured());
        QVERIFY(!ports.usesChatwootInboxApi());
        QVERIFY(!ports.fetchPlans);

        // Left empty by app() without its sources, the port is filled by hand here. The plan then
        // has to come back through the chat page's port, which shows that this port goes through
        // the service.
        ports.fetchPlans = []() -> QCoro::Task<std::optional<QList<Plan>>> {
            Plan plan;
            plan.id = 3;
            plan.name = QStringLiteral("Pro");
            co_return std::optional<QList<Plan>>(QList<Plan>{plan});
        };
        CustomerService service(ports);
        const ChatwootChatPorts chat = ChatwootChatPorts::defaults(&service, &given);
        QCOMPARE(chat.nowMs(), 7'000);
        QVERIFY(chat.fetchPlans);
        QCOMPARE(runTask(chat.fetchPlans()).value_or(QList<Plan>{}).value(0).name, QStringLiteral("Pro"));
        // With neither service nor clock there is nothing to fetch plans from, so the port stays
        // empty and callers have to test it before calling.
        const ChatwootChatPorts alone = ChatwootChatPorts::defaults();
        QVERIFY(!alone.fetchPlans);
        QVERIFY(alone.nowMs() > 9'000); // the system's time
    }

    // The first configured channel wins: Crisp, then Chatwoot (the native page with an inbox, the
    // bridge with only a website token), then the custom script; blanks count as nothing.
    void opensTheConfiguredChannel_data() {
        QTest::addColumn<QString>("crisp");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("inbox");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("custom");
        QTest::addColumn<int>("kind"); // -1: nothing shown
        using K = CustomerServicePage::Kind;
        // Each row fills in several channels at once where precedence matters, so that the
        // expected kind shows which one won and not merely that one was found.
        QTest::newRow("crisp over chatwoot") << "site-1"
                                             << "https://chat.example"
                                             << "in"
                                             << "tok"
                                             << "" << int(K::crisp);
        QTest::newRow("inbox and token: native") << ""
                                                 << "https://chat.example"
                                                 << "in"
                                                 << "tok"
                                                 << "" << int(K::chatwootNative);
        QTest::newRow("token only: bridge") << ""
                                            << "https://chat.example"
                                            << ""
                                            << "tok"
                                            << "" << int(K::chatwootBridge);
        // An inbox and a token count for nothing without a base URL, so the choice falls through
        // Chatwoot to the custom script.
        QTest::newRow("chatwoot without base") << ""
                                               << ""
                                               << "in"
                                               << "tok"
                                               << "<b>x</b>" << int(K::customBridge);
        QTest::newRow("custom") << ""
                                << ""
                                << ""
                                << ""
                                << "<script>x()</script>" << int(K::customBridge);
        // Whitespace is not empty, so it passes through opt() as a real value and reaches the
        // trimming check; the row below leaves the option unset instead.
        QTest::newRow("blank custom") << ""
                                      << ""
                                      << ""
                                      << ""
                                      << "   \n " << -1;
        QTest::newRow("nothing") << ""
                                 << ""
                                 << ""
                                 << ""
                                 << "" << -1;
    }
    void opensTheConfiguredChannel() {
        QFETCH(QString, crisp);
        QFETCH(QString, base);
        QFETCH(QString, inbox);
        QFETCH(QString, token);
        QFETCH(QString, custom);
        QFETCH(int, kind);
        Ports ports;
        // Turns an empty column into an absent setting, so the rows cover missing values rather
        // than present but empty ones.
        const auto opt = [](const QString& s) {
            return s.isEmpty() ? std::nullopt : std::optional<QString>(s);
        };
        ports.config.crisp.websiteId = opt(crisp);
        ports.config.chatwoot.baseUrl = opt(base);
        ports.config.chatwoot.inboxIdentifier = opt(inbox);
        ports.config.chatwoot.websiteToken = opt(token);
        ports.config.custom = opt(custom);
        CustomerService service(ports.make());
        auto context = std::make_shared<FakeContext>();
        LogCapture log;
        runTask(service.open(context));
        // With nothing configured the context is told so exactly once, no page is pushed and a log
        // line records it. The early return skips the check of the read mark.
        if (kind < 0) {
            QCOMPARE(context->shown.size(), 0);
            QCOMPARE(context->nothing, 1);
            QVERIFY(log.contains(QStringLiteral("[CustomerService] 没有配置客服系统")));
            return;
        }
        QCOMPARE(context->shown.size(), 1);
        QCOMPARE(int(context->shown[0].kind), kind);
        // Opening marks everything read.
        QTRY_COMPARE(ports.store.value(QStringLiteral("chatwoot_last_read_timestamp")),
                     QStringLiteral("1700000000"));
    }

    // A page that went away while the bridge data were built gets nothing pushed.
    void anUnmountedContextGetsNoBridgePage() {
        Ports ports;
        ports.config.custom = QStringLiteral("<p>hi</p>");
        CustomerService service(ports.make());
        service.setUser(sampleUser());
        auto context = std::make_shared<FakeContext>();
        // Cleared before open() runs, so whenever the service asks, the answer is that the page
        // has gone. A user is set so that there are user data to build.
        context->isMounted = false;
        runTask(service.open(context));
        QCOMPARE(context->shown.size(), 0);
    }

    // The separators stay literal while the values are percent-encoded: @ becomes %40 and the
    // space becomes %20, not a plus sign. Without a user both user parameters are left out
    // altogether, instead of being sent empty.
    void crispUrlCarriesTheUserEncoded() {
        User u = sampleUser();
        u.username = QStringLiteral("Mia Wong");
        QCOMPARE(CustomerService::crispUrl(QStringLiteral("abc-1"), u),
                 QStringLiteral(
                     "https://go.crisp.chat/chat/embed/?website_id=abc-1&user_email=mia.private%40example.org"
                     "&user_nickname=Mia%20Wong"));
        QCOMPARE(CustomerService::crispUrl(QStringLiteral("abc-1"), std::nullopt),
                 QStringLiteral("https://go.crisp.chat/chat/embed/?website_id=abc-1"));
    }

    // Compact JSON in the fixed key order, base64url with its padding; the hash in the data but not in
    // the log; the plan looked up only when "Plan" is asked for.
    void chatwootBridgeData() {
        Ports ports;
        // The user's plan id is 3, which is the second entry. Looking up by position or taking the
        // first plan would give Basic and fail the comparison further down.
        ports.plans = {Plan{}, Plan{}};
        ports.plans[0].id = 1;
        ports.plans[0].name = QStringLiteral("Basic");
        ports.plans[1].id = 3;
        ports.plans[1].name = QStringLiteral("专业版");
        CustomerService service(ports.make());
        service.setUser(sampleUser());
        ChatwootConfig chatwoot;
        chatwoot.baseUrl = QStringLiteral("https://chat.example");
        chatwoot.websiteToken = QStringLiteral("tok");
        chatwoot.identityValidationKey = QStringLiteral("key");
        // Unknown matches no attribute and has to vanish from the result without disturbing the
        // others: just Plan and Traffic remain, in the order asked for.
        chatwoot.customAttributes = {QStringLiteral("Plan"), QStringLiteral("Unknown"),
                                     QStringLiteral("Traffic")};
        LogCapture log;
        const QString text =
            runTask(service.buildChatwootBridgeData(chatwoot, AppLocale(QStringLiteral("ar")), true));
        // injectBridgeData puts this text between double quotes inside a script, so a quote or
        // backslash would end or alter that string. Plus and slash belong to the standard base64
        // alphabet, and the decoder would silently skip them.
        QVERIFY(!text.contains('"') && !text.contains('\\') && !text.contains('+') && !text.contains('/'));
        // A length divisible by four is what the padding guarantees.
        QCOMPARE(text.size() % 4, 0);
        const Json data = decodeBridge(text);
        // This comparison is about order, not just presence. It relies on Json keeping members in
        // the order they were inserted; sorted keys would start with base_url and
        // custom_attributes.
        QStringList keys;
        for (auto it = data.begin(); it != data.end(); ++it)
            keys << QString::fromStdString(it.key());
        QCOMPARE(keys, (QStringList{"base_url", "website_token", "is_dark", "i18n", "email", "name",
                                    "identifier_hash", "custom_attributes"}));
        QStringList i18nKeys;
        for (auto it = data["i18n"].begin(); it != data["i18n"].end(); ++it)
            i18nKeys << QString::fromStdString(it.key());
        QCOMPARE(i18nKeys, (QStringList{"lang", "direction", "chatwoot_locale", "title", "loading",
                                        "load_failed", "retry"}));
        QVERIFY(data["i18n"]["direction"] == "rtl");
        QVERIFY(data["is_dark"] == true);
        QVERIFY(data["i18n"]["chatwoot_locale"] == "ar");
        QVERIFY(data["name"] == "Mia");
        // Computed separately from the same key and e-mail address, so this checks which inputs
        // the bridge uses; identityHashIsLowerHexHmac checks the algorithm itself against a fixed
        // result.
        const QString hash = *CustomerService::identityHash(QStringLiteral("key"), sampleUser().email);
        QVERIFY(data["identifier_hash"] == hash.toStdString());
        // The plan is a string but the traffic is a JSON number, 10 GiB less 1 GiB, dumped as 9.0.
        // Comparing the dump catches a change of type as well as of value.
        QVERIFY(data["custom_attributes"].dump() == R"({"Plan":"专业版","Traffic":9.0})");
        // Non-ASCII stays as it is in the UTF-8 bytes.
        QVERIFY(QByteArray::fromBase64(text.toLatin1(), QByteArray::Base64UrlEncoding).contains("专业版"));
        QCOMPARE(ports.planCalls, 1);
        const QStringList leaks = log.leaks({hash, sampleUser().email});
        QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join('\n')));
        // Proves that the bridge data did get logged; without it the leak check above would also
        // pass if nothing had been written.
        QVERIFY(log.contains(QStringLiteral("[CustomerService] Chatwoot Bridge 数据: ")));

        // Without a user: no identity members at all.
        service.setUser(std::nullopt);
        // The config still lists custom attributes and a validation key, yet without a user none
        // of the members that depend on one may appear, not even as null.
        const Json anonymous = decodeBridge(
            runTask(service.buildChatwootBridgeData(chatwoot, AppLocale(QStringLiteral("en")), false)));
        QVERIFY(!anonymous.contains("email") && !anonymous.contains("identifier_hash") &&
                !anonymous.contains("custom_attributes"));
        QVERIFY(anonymous["i18n"]["direction"] == "ltr");
        QVERIFY(anonymous["is_dark"] == false);
    }

    // Covers the failure path together with the data: the plan request throws, and the page must
    // still get its text, with plan_name null and the reason in the log.
    void customBridgeData() {
        Ports ports;
        ports.plansFail = true;
        CustomerService service(ports.make());
        User u = sampleUser();
        // With no uuid the user_id falls back to the numeric id, written as a string: 42 becomes
        // "42".
        u.uuid.reset();
        service.setUser(u);
        LogCapture log;
        const QString script = QStringLiteral("  <script>alert(\"x\")</script>\n");
        const Json data = decodeBridge(runTask(service.buildCustomBridgeData(
            script, AppLocale(QStringLiteral("zh"), QStringLiteral("CN")), true)));
        // The script must arrive unchanged, with its leading spaces and final newline; trimming
        // belongs to the decision whether a script is configured, not to its content.
        QVERIFY(data["script_code"] == script.toStdString());
        QVERIFY(data["is_dark"] == true);
        const Json& info = data["user_info"];
        QVERIFY(info["user_id"] == "42");
        QVERIFY(info["plan_name"].is_null());
        QVERIFY(info["balance"].get<std::string>().size() > 0);
        // The user has a plan but no expiry time, and here that reads as not subscribed.
        // customAttributeValue treats the same case differently and gives no value, so the two
        // must not be merged without care.
        QVERIFY(info["expires"] == "未订阅");
        // Used and allowed traffic, with 1 GiB shown as 1.00 GB. The negative upload count leaves
        // no trace in the used part.
        QVERIFY(info["traffic"] == "1.00 GB / 10.00 GB");
        QVERIFY(info["status"] == "正常");
        // This tag joins language and country with a hyphen, unlike the underscore form that
        // chatwootLocaleFor returns.
        QVERIFY(data["i18n"]["lang"] == "zh-CN");
        QVERIFY(data["i18n"].contains("arrow_text"));
        QVERIFY(log.contains(QStringLiteral("[CustomerService] 获取套餐列表失败: plans down")));
        QVERIFY(log.leaks({u.email}).isEmpty());

        service.setUser(std::nullopt);
        QVERIFY(decodeBridge(runTask(
            service.buildCustomBridgeData(script, AppLocale(QStringLiteral("en")), false)))["user_info"]
                    .is_null());
    }

    // Pins the hash to a widely published HMAC-SHA256 example, 64 lower-case hex digits for 32
    // bytes. An empty key gives no hash, the same as an absent one, so an unset key can't produce
    // a hash that looks valid.
    void identityHashIsLowerHexHmac() {
        QCOMPARE(*CustomerService::identityHash(
                     QStringLiteral("key"), QStringLiteral("The quick brown fox jumps over the lazy dog")),
                 QStringLiteral("f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8"));
        QVERIFY(!CustomerService::identityHash(QString(), QStringLiteral("a@b")));
        QVERIFY(!CustomerService::identityHash(std::nullopt, QStringLiteral("a@b")));
    }

    // The country decides for Chinese alone: TW keeps zh_TW, while HK or no country gives zh_CN.
    // The fa row drops its country, and German, which has no mapping here, falls back to en.
    void chatwootLocale_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zh_TW") << "zh"
                               << "TW"
                               << "zh_TW";
        QTest::newRow("zh_HK") << "zh"
                               << "HK"
                               << "zh_CN";
        QTest::newRow("zh") << "zh"
                            << ""
                            << "zh_CN";
        QTest::newRow("fa") << "fa"
                            << "IR"
                            << "fa";
        QTest::newRow("ja") << "ja"
                            << ""
                            << "ja";
        QTest::newRow("de") << "de"
                            << "DE"
                            << "en";
    }
    void chatwootLocale() {
        QFETCH(QString, language);
        QFETCH(QString, country);
        QFETCH(QString, expected);
        QCOMPARE(chatwootLocaleFor(AppLocale(language, country)), expected);
    }

    // The expected column holds the dumped JSON, so quotes matter: "9.00" is a string, while 9.0
    // and 42 are numbers. The word none stands for an attribute that has no value and should be
    // left out.
    void customAttributeValues_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("expected"); // JSON, or "none"
        // The user does have plan id 3, but the test passes nullopt as the last argument, so the
        // text for no subscription is expected.
        QTest::newRow("plan none") << "Plan"
                                   << ""
                                   << R"("无订阅")";
        // Together with the next row: a missing expiry gives no value while there is a plan, and
        // the text for not subscribed when there is none.
        QTest::newRow("expires none with plan") << "Expires"
                                                << ""
                                                << "none";
        QTest::newRow("expires none without plan") << "Expires"
                                                   << "noplan"
                                                   << R"("未订阅")";
        QTest::newRow("traffic number") << "Traffic"
                                        << ""
                                        << "9.0";
        QTest::newRow("traffic remaining") << "Traffic_Remaining"
                                           << ""
                                           << R"("9.00")";
        QTest::newRow("traffic total") << "Traffic_Total"
                                       << ""
                                       << R"("10.00")";
        // 1 GiB of 10 GiB is 10 percent. Were the -5 uploaded bytes counted, the share would be
        // about 9.99999995 percent, and cutting that to a whole number would give 9.
        QTest::newRow("percent cut") << "Traffic_Percent"
                                     << ""
                                     << "10";
        QTest::newRow("commission") << "Commission"
                                    << ""
                                    << R"("¥9.90")";
        QTest::newRow("commission absent") << "Commission"
                                           << "bare"
                                           << "none";
        QTest::newRow("user id") << "User_ID"
                                 << ""
                                 << "42";
        QTest::newRow("register date") << "Register_Date"
                                       << ""
                                       << R"("2024-03-05")";
        QTest::newRow("last login absent") << "Last_Login"
                                           << ""
                                           << "none";
        QTest::newRow("status banned") << "Status"
                                       << "banned"
                                       << R"("封禁")";
        // Sent as the texts "true" and "false", not as JSON booleans; the dumped quotes in both
        // rows hold that in place.
        QTest::newRow("has subscription") << "Has_Subscription"
                                          << ""
                                          << R"("true")";
        QTest::newRow("has no subscription") << "Has_Subscription"
                                             << "noplan"
                                             << R"("false")";
        QTest::newRow("os") << "OS"
                            << ""
                            << R"("macOS")";
        QTest::newRow("case matters") << "plan"
                                      << ""
                                      << "none";
        QTest::newRow("telegram") << "Telegram_ID"
                                  << ""
                                  << "777";
    }
    // Each edit changes one field of the sample user: noplan removes the plan, banned sets the
    // flag and bare removes the commission. Any other text leaves the user as it is.
    void customAttributeValues() {
        QFETCH(QString, name);
        QFETCH(QString, edit);
        QFETCH(QString, expected);
        User u = sampleUser();
        if (edit == QLatin1String("noplan"))
            u.planId.reset();
        if (edit == QLatin1String("banned"))
            u.banned = true;
        if (edit == QLatin1String("bare"))
            u.commissionBalance.reset();
        const std::optional<Json> value = CustomerService::customAttributeValue(name, u, std::nullopt);
        QCOMPARE(value ? QString::fromStdString(value->dump()) : QStringLiteral("none"), expected);
    }

    // The history counts the agent messages after the stored read time (a stored text that is not a
    // number counts as 0) and publishes the newest a moment later; a live one adds to the count
    // unless the chat page is open. No message text reaches the log.
    void globalClientCountsUnreadAgentMessages() {
        // Declared before the service, like the directory and the ports, so that the service and
        // any client it still holds are destroyed while these exist.
        FakeChatServer server;
        QVERIFY(server.listen());
        QTemporaryDir dir;
        Ports ports;
        ports.storageDir = dir.path();
        ports.config.chatwoot.baseUrl = server.baseUrl();
        ports.config.chatwoot.inboxIdentifier = server.inbox();
        ports.store.insert(QStringLiteral("chatwoot_last_read_timestamp"), QStringLiteral("garbage"));
        // The contact exists with a conversation that already holds two agent messages.
        CustomerService service(ports.make());
        LogCapture log;
        User user = sampleUser();
        {
            // First run: the contact and its conversation appear on the server.
            runTask(service.initializeGlobalClient(user));
            QVERIFY(service.hasGlobalClient());
            // Needed so that the second start builds a new client and loads the history; with a
            // client in place, initializeGlobalClient skips.
            service.disconnectGlobalClient();
        }
        QVERIFY(!server.contacts().isEmpty());
        const QString source = server.contacts().last().sourceId;
        const qint64 conversation = server.addConversation(source);
        // The third argument separates the senders: the two messages with 1 count as unread and
        // the one with 0 does not, so three messages give a count of 2.
        server.addMessage(conversation, QStringLiteral("first words"), 1, false);
        server.addMessage(conversation, QStringLiteral("second words"), 1, false);
        server.addMessage(conversation, QStringLiteral("mine"), 0, false);

        // The spies are attached after the first run, so signals from setting up the contact do
        // not enter the sizes compared below.
        QSignalSpy unread(&service, &CustomerService::unreadChanged);
        QSignalSpy last(&service, &CustomerService::lastMessageChanged);
        runTask(service.initializeGlobalClient(user));
        QVERIFY(service.hasGlobalClient());
        QTRY_COMPARE(service.unreadCount(), 2);
        // Two agent messages in the history cause a single publication, because just the newest
        // one is announced.
        QTRY_COMPARE(last.size(), 1);
        // A second fetch of the user finds the client and skips.
        runTask(service.initializeGlobalClient(user));
        QVERIFY(log.contains(QStringLiteral("[CustomerService] ✅ 全局客户端已存在，跳过")));

        server.addAgentMessage(conversation, QStringLiteral("live words"));
        QTRY_COMPARE(service.unreadCount(), 3);
        QTRY_COMPARE(last.size(), 2);
        service.setChatPageOpen(true);
        server.addAgentMessage(conversation, QStringLiteral("while open"));
        // Waiting for the publication first gives the next line its meaning: the message has
        // demonstrably arrived, so an unchanged count of 3 comes from the open page and not from a
        // late delivery.
        QTRY_COMPARE(last.size(), 3);
        QCOMPARE(service.unreadCount(), 3);
        service.setChatPageOpen(false);

        runTask(service.markMessagesRead());
        QCOMPARE(service.unreadCount(), 0);
        service.disconnectGlobalClient();
        QVERIFY(!service.hasGlobalClient());
        const QStringList leaks =
            log.leaks({user.email, *user.uuid, "first words", "second words", "live words", "while open"});
        QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join('\n')));
    }

    // Chatwoot has both a base URL and an inbox here, so the Crisp id alone is what prevents the
    // client. The initializing flag must also be down again after this early way out, or a later
    // start could be taken for one already running.
    void noGlobalClientWithoutTheInboxApi() {
        Ports ports;
        ports.config.crisp.websiteId = QStringLiteral("site");
        ports.config.chatwoot.baseUrl = QStringLiteral("http://127.0.0.1:1");
        ports.config.chatwoot.inboxIdentifier = QStringLiteral("in");
        CustomerService service(ports.make());
        runTask(service.initializeGlobalClient(sampleUser()));
        QVERIFY(!service.hasGlobalClient());
        QVERIFY(!service.isInitializing());
    }

    // ISO text and plain seconds for the same instant must agree: 2024-03-05T09:07:00Z is
    // 1709629620. Unreadable text gives 0 instead of an error.
    void messageTimes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("iso") << "2024-03-05T09:07:00Z" << qint64(1709629620);
        QTest::newRow("integer") << "1709629620" << qint64(1709629620);
        QTest::newRow("garbage") << "soon" << qint64(0);
    }
    void messageTimes() {
        QFETCH(QString, text);
        QFETCH(qint64, seconds);
        QCOMPARE(CustomerService::messageSeconds(text), seconds);
    }
};

// The web pages' rules, without a web view.
class SupportWebRulesTest : public QObject {
    Q_OBJECT
private slots:
    // Three outcomes are told apart: allowed pages load in place, other http and https sites open
    // outside, and remaining schemes are blocked. The match is on the parsed host at a label
    // boundary, so app.chatwoot.com passes while evilchatwoot.com, which merely ends in the same
    // letters, does not. In the user info row the host is evil.net; the part before the @ is just
    // a user name.
    void chatwootBridgeNavigation_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("decision");
        using N = supportweb::Navigation;
        QTest::newRow("hosted app") << "https://app.chatwoot.com/widget?x" << int(N::proceed);
        QTest::newRow("hosted domain itself") << "https://chatwoot.com/" << int(N::proceed);
        QTest::newRow("installation") << "https://chat.example.net/packs/js/sdk.js" << int(N::proceed);
        QTest::newRow("about") << "about:blank" << int(N::proceed);
        QTest::newRow("data") << "data:text/html,hi" << int(N::proceed);
        QTest::newRow("lookalike suffix") << "https://evilchatwoot.com/" << int(N::openExternally);
        QTest::newRow("domain in path") << "https://evil.net/chatwoot.com" << int(N::openExternally);
        QTest::newRow("domain as label") << "https://chatwoot.com.evil.net/" << int(N::openExternally);
        QTest::newRow("domain in user info") << "https://chatwoot.com@evil.net/" << int(N::openExternally);
        QTest::newRow("other site") << "http://example.org/" << int(N::openExternally);
        QTest::newRow("file") << "file:///etc/passwd" << int(N::block);
        QTest::newRow("javascript") << "javascript:alert(1)" << int(N::block);
        QTest::newRow("custom scheme") << "tg://resolve?domain=x" << int(N::block);
    }
    // The last argument is the configured installation's base URL. Its host is allowed next to the
    // hosted domain, which is why the chat.example.net row proceeds.
    void chatwootBridgeNavigation() {
        QFETCH(QString, url);
        QFETCH(int, decision);
        QCOMPARE(int(supportweb::chatwootBridge(QUrl(url), supportweb::kHostedChatwootDomain,
                                                QStringLiteral("https://chat.example.net/"))),
                 decision);
    }

    // The custom page has no host list: an https address on an unrelated host loads in place,
    // while plain http goes to the outside browser. A mailto link is blocked, not handed over.
    void customBridgeNavigation_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("decision");
        using N = supportweb::Navigation;
        QTest::newRow("https") << "https://widget.example/x" << int(N::proceed);
        QTest::newRow("http opens outside") << "http://widget.example/x" << int(N::openExternally);
        QTest::newRow("about") << "about:srcdoc" << int(N::proceed);
        QTest::newRow("mailto blocked") << "mailto:a@b.c" << int(N::block);
        QTest::newRow("file blocked") << "file:///tmp/x" << int(N::block);
    }
    void customBridgeNavigation() {
        QFETCH(QString, url);
        QFETCH(int, decision);
        QCOMPARE(int(supportweb::customBridge(QUrl(url))), decision);
    }

    // The body repeats the closing head tag inside a quoted text, so replacing every occurrence
    // would corrupt it. The data must go in ahead of the first one, where the script runs before
    // the body is parsed. A page without that tag is returned unchanged, with no data added.
    void injectionGoesBeforeTheFirstHeadEnd() {
        const QString html =
            QStringLiteral("<html><head><title>t</title></head><body>\"</head>\"</body></html>");
        const QString out = supportweb::injectBridgeData(html, QStringLiteral("QUJD"));
        QCOMPARE(out,
                 QStringLiteral("<html><head><title>t</title><script>window.BRIDGE_DATA = \"QUJD\";</script>"
                                "</head><body>\"</head>\"</body></html>"));
        QCOMPARE(supportweb::injectBridgeData(QStringLiteral("<p>no head</p>"), QStringLiteral("QUJD")),
                 QStringLiteral("<p>no head</p>"));
    }

    // The type follows from the text after the last dot, ignoring case: a.b.jpeg counts as jpeg
    // and photo.JPG as jpg. A missing or unlisted extension gets the general binary type instead
    // of an empty one.
    void mimeTypes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mime");
        QTest::newRow("upper jpg") << "photo.JPG"
                                   << "image/jpeg";
        QTest::newRow("jpeg") << "a.b.jpeg"
                              << "image/jpeg";
        QTest::newRow("mov") << "clip.mov"
                             << "video/quicktime";
        QTest::newRow("pdf") << "invoice.pdf"
                             << "application/pdf";
        QTest::newRow("no dot") << "README"
                                << "application/octet-stream";
        QTest::newRow("unknown") << "x.exe"
                                 << "application/octet-stream";
    }
    void mimeTypes() {
        QFETCH(QString, name);
        QFETCH(QString, mime);
        QCOMPARE(supportweb::mimeTypeForFileName(name), mime);
    }

    void fileFilters_data() {
        QTest::addColumn<QString>("accept");
        QTest::addColumn<QString>("filter");
        QTest::newRow("any") << "*/*"
                             << "(*)";
        QTest::newRow("empty") << ""
                               << "(*)";
        QTest::newRow("images and pdf") << "image/*, .pdf"
                                        << "(*.jpg *.jpeg *.png *.gif *.webp *.pdf)";
        QTest::newRow("pdf by type") << "application/pdf"
                                     << "(*.pdf)";
        QTest::newRow("odd pattern dropped") << ".p*f"
                                             << "(*)";
    }
    void fileFilters() {
        QFETCH(QString, accept);
        QFETCH(QString, filter);
        QCOMPARE(supportweb::fileFilterForAccept(accept), filter);
    }

    void consoleLinesAreCutAndRedacted() {
        const QString secret = supportweb::consoleLogLine(
            QStringLiteral("error"), QStringLiteral("fetch https://x.example/api?token=s3cr3tvalue failed"));
        QVERIFY(secret.startsWith(QStringLiteral("[WebView Console] error: fetch ")));
        QVERIFY(!secret.contains(QStringLiteral("s3cr3tvalue")));
        // The input is 9 characters plus 200 times 3, so 609 in all, enough to pass the limit. Its
        // line break must go too, so that one console message stays one log line.
        const QString line = supportweb::consoleLogLine(
            QStringLiteral("info"), QStringLiteral("line one\n") + QStringLiteral("ab ").repeated(200));
        QVERIFY(!line.contains('\n'));
        QVERIFY2(line.endsWith(QStringLiteral("...")), qPrintable(line));
        // The limit applies to the message alone: the prefix and the three dots come on top of it.
        QCOMPARE(line.size(),
                 int(QStringLiteral("[WebView Console] info: ").size()) + supportweb::kConsoleLimit + 3);
    }

    // The result includes its surrounding quotes. Quote, backslash and newline are escaped because
    // each would end or alter the literal.
    void jsStringsCannotEndEarly() {
        QCOMPARE(supportweb::jsString(QStringLiteral("a\"b\\c\nd</script>")),
                 QStringLiteral("\"a\\\"b\\\\c\\nd</script>\""));
        QCOMPARE(supportweb::jsString(QString::fromUtf8("照片\u2028")),
                 QStringLiteral("\"\\u7167\\u7247\\u2028\""));
    }

    // The path does not count, the scheme and port do. An https address without a port means 443,
    // so the one with 8443 is another origin, and a host that merely starts with localhost is
    // another host.
    void originsCompareSchemeHostAndPort() {
        QVERIFY(supportweb::sameOrigin(QUrl("https://localhost/a"), QUrl("https://localhost")));
        QVERIFY(!supportweb::sameOrigin(QUrl("https://localhost.evil.net/"), QUrl("https://localhost")));
        QVERIFY(!supportweb::sameOrigin(QUrl("http://localhost/"), QUrl("https://localhost")));
        QVERIFY(!supportweb::sameOrigin(QUrl("https://localhost:8443/"), QUrl("https://localhost")));
    }

    void chatTextEditing() {
        // Thumbs-up with a skin tone is two code points, four UTF-16 units, yet one deletion must
        // remove it whole. Cutting a single unit would leave half a surrogate pair, and cutting
        // one code point would leave a plain thumb.
        const QString thumbs = QString::fromUtf8("ok 👍🏽");
        QCOMPARE(chattext::removeLastCharacter(thumbs), QStringLiteral("ok "));
        QCOMPARE(chattext::removeLastCharacter(QString::fromUtf8("a❤️")), QStringLiteral("a"));
        // Deleting from an empty text is allowed and changes nothing.
        QCOMPARE(chattext::removeLastCharacter(QString()), QString());
        QCOMPARE(chattext::emojiSet().size(), 64);
        QCOMPARE(chattext::appendEmoji(QStringLiteral("hi"), QString::fromUtf8("🎉")),
                 QString::fromUtf8("hi🎉"));
    }

    // Labels go by calendar day, not by elapsed hours: at 00:30 the day before began more than 24
    // hours ago and ended half an hour ago, and still counts as yesterday. The dates also cross a
    // leap day, so the day before 1 March 2024 is 29 February. Older days are written as ISO
    // dates.
    void dateSeparators() {
        const QDateTime now(QDate(2024, 3, 1), QTime(0, 30));
        QCOMPARE(chattext::dateLabel(QDate(2024, 3, 1), now, "T", "Y"), QStringLiteral("T"));
        QCOMPARE(chattext::dateLabel(QDate(2024, 2, 29), now, "T", "Y"), QStringLiteral("Y"));
        QCOMPARE(chattext::dateLabel(QDate(2024, 2, 28), now, "T", "Y"), QStringLiteral("2024-02-28"));
    }
};

// The probe is registered like the other classes so that the child run can find it by name. The
// moc include at the end is needed because these Q_OBJECT classes are defined in a source file and
// not in a header.
TELVO_TEST(UninstalledHolderProbe)
TELVO_TEST(CustomerServiceTest)
TELVO_TEST(SupportWebRulesTest)
#include "CustomerServiceTest.moc"
