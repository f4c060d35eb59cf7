/*
 * Checks what a config service decides from a JSON document: which panel features it offers, which
 * customer service it picks, and what its website, invite and section accessors return.
 * serviceWith() parses a document, hands both the parsed result and the raw JSON to adopt(), and
 * returns the service ready for reading. Functions ending in _data fill rows, and Qt Test runs the
 * matching test once for each row. One test reads the service before adopt() to pin the fallback,
 * with captured log lines counted as evidence.
 */
#include "config/AppConfigService.h"
#include "support/LogCapture.h"
#include "support/OwnConfigService.h"
#include "support/TestMain.h"

#include <QTest>

namespace {
// Compared as a whole log line, so a change to this wording in the service has to be repeated here
// or the counts in fallbackBeforeAdoption() fail.
const QString fallbackLine = QStringLiteral("[AppConfigService] Config not initialized, returning defaults.");

// doc must be valid JSON, because the parse result is dereferenced without a check. adopt() has to
// run before the service is handed out: until then its accessors answer from defaults and log
// fallbackLine.
std::unique_ptr<AppConfigService> serviceWith(const char* doc) {
    auto s = std::make_unique<OwnConfigService>();
    const Json raw = *json::parse(QByteArray(doc));
    s->adopt(AppConfig::fromJson(raw), raw);
    return s;
}

// Walks the indexes 0 to panelFeatureCount - 1, so names come out in enum order. Expected strings
// must keep that order, since they are compared as text.
QString supported(PanelType type) {
    QStringList names;
    for (int f = 0; f < panelFeatureCount; ++f)
        if (panelSupportsFeature(type, PanelFeature(f)))
            names << panelFeatureName(PanelFeature(f));
    return names.join(',');
}

QString enabled(const AppConfigService& s) {
    QStringList names;
    for (int f = 0; f < panelFeatureCount; ++f)
        if (s.isFeatureEnabled(PanelFeature(f)))
            names << panelFeatureName(PanelFeature(f));
    return names.join(',');
}
} // namespace

// Lets PanelType travel through a test data column. The macro has to stand at global scope,
// outside the unnamed namespace, and before the first addColumn<PanelType>().
Q_DECLARE_METATYPE(PanelType)

class AppConfigServiceTest : public QObject {
    Q_OBJECT
private slots:
    void capabilityTable_data();
    void capabilityTable();
    void featureDecision_data();
    void featureDecision();
    void fallbackBeforeAdoption();
    void customerServiceKind_data();
    void customerServiceKind();
    void officialWebsitesAndInvites();
    void sectionAccessors();
};

void AppConfigServiceTest::capabilityTable_data() {
    QTest::addColumn<PanelType>("type");
    QTest::addColumn<QString>("features");
    QTest::newRow("v2board") << PanelType::v2board
                             << "coupon,commissionTransfer,ticket,invite,changePassword,serverFetch";
    QTest::newRow("v2boardXiao") << PanelType::v2boardXiao
                                 << "coupon,giftcard,deposit,commissionTransfer,newPeriod,autoRenewal,"
                                    "telegramBinding,ticket,invite,changePassword,serverFetch";
    // The fullest list: it contains every feature named in the other rows, so it also shows the
    // complete order to follow when a row is edited.
    QTest::newRow("v3board")
        << PanelType::v3board
        << "coupon,couponFetch,giftcard,deposit,commissionTransfer,checkin,luckyCheckin,"
           "newPeriod,deleteAccount,autoRenewal,telegramBinding,ticket,invite,changePassword,"
           "serverFetch";
    QTest::newRow("xboard")
        << PanelType::xboard
        << "coupon,giftcard,commissionTransfer,telegramBinding,ticket,invite,changePassword,"
           "serverFetch";
    QTest::newRow("sspanelMetron") << PanelType::sspanelMetron
                                   << "coupon,deposit,checkin,ticket,invite,changePassword";
    QTest::newRow("ppanel") << PanelType::ppanel
                            << "coupon,deposit,telegramBinding,ticket,invite,changePassword";
}

void AppConfigServiceTest::capabilityTable() {
    QFETCH(PanelType, type);
    QFETCH(QString, features);
    QCOMPARE(supported(type), features);
}

// Offered = supported by the panel type and enabled by the configuration.
void AppConfigServiceTest::featureDecision_data() {
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<QString>("offered");
    QTest::newRow("sspanel without features")
        << QByteArray(R"({"panelType":"sspanel"})") << "coupon,checkin,ticket,invite,changePassword";
    // Two of the v3board features are missing from the result: checkin is switched off by the
    // document, and commissionTransfer stays off because nothing turns it on. luckyCheckin is a
    // separate switch and remains. The fractional amount 50.7 does not spoil the section.
    QTest::newRow("v3board deposit amounts")
        << QByteArray(R"({"panelType":"v3board","features":{"depositAmounts":[10,50.7],"checkin":false}})")
        << "coupon,couponFetch,giftcard,deposit,luckyCheckin,newPeriod,deleteAccount,autoRenewal,"
           "telegramBinding,"
           "ticket,invite,changePassword,serverFetch";
    // Without a panelType the document is read as v2board. commissionTransfer is off there by
    // default, so its presence here comes from redeemCode alone.
    QTest::newRow("redeem code turns commission on")
        << QByteArray(R"({"features":{"redeemCode":true}})")
        << "coupon,commissionTransfer,ticket,invite,changePassword,serverFetch";
    QTest::newRow("telegram binding off for xboard")
        << QByteArray(
               R"({"panelType":"xboard","telegram":{"binding":false},"features":{"commissionTransfer":true}})")
        << "coupon,giftcard,commissionTransfer,ticket,invite,changePassword,serverFetch";
    // A bad key must not switch back on what the provider turned off.
    QTest::newRow("bad key keeps ticket off")
        << QByteArray(R"({"panelType":"v2board","features":{"coupon":"yes","ticket":false}})")
        << "coupon,invite,changePassword,serverFetch";
}

void AppConfigServiceTest::featureDecision() {
    QFETCH(QByteArray, doc);
    QFETCH(QString, offered);
    // Created before the service, so that lines logged during parsing and adoption are captured
    // too.
    LogCapture log;
    const auto s = serviceWith(doc.constData());
    QCOMPARE(enabled(*s), offered);
    QVERIFY(!log.contains(fallbackLine));
}

// Pins that each read before adoption logs the fallback again instead of once per service: one
// feature query gives 1 line, and two apiSettings() calls bring the total to 3.
void AppConfigServiceTest::fallbackBeforeAdoption() {
    LogCapture log;
    OwnConfigService s;
    QVERIFY(!s.isFeatureEnabled(PanelFeature::checkin));
    QCOMPARE(log.lines().count(fallbackLine), 1);
    const ApiSettings api = s.apiSettings();
    QCOMPARE(api.urls, QStringList{QString::fromLatin1(placeholderApiUrl)});
    // The result is dropped on purpose; the call is made for its log line.
    s.apiSettings();
    QCOMPARE(log.lines().count(fallbackLine), 3);
    log.clear();
    QVERIFY(!s.isV3boardOrXiao());
    // One call, two lines: isV3boardOrXiao() consults the configuration twice.
    QCOMPARE(log.lines().count(fallbackLine), 2);
    QVERIFY(s.quickLinks().isEmpty());

    const Json raw = *json::parse(QByteArray(R"({"panelType":"ppanel","features":{"trafficDetail":true}})"));
    s.adopt(AppConfig::fromJson(raw), raw);
    // Parsing writes log lines of its own, so the log is emptied after adopt(). The isEmpty()
    // check below then proves that reads from an adopted config are silent.
    log.clear();
    QVERIFY(s.isPpanel());
    // The document sets trafficDetail to true, yet the answer for ppanel is still false.
    QVERIFY(!s.trafficDetailEnabled());
    QVERIFY(log.lines().isEmpty());
}

// A usable crisp entry beats chatwoot, and the inbox flag follows the chosen kind: the first row
// has an inboxIdentifier but reports false because crisp won. An empty websiteId does not count as
// crisp, chatwoot needs its baseUrl, and a custom script of blanks counts as nothing.
void AppConfigServiceTest::customerServiceKind_data() {
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("chatwootInboxApi");
    QTest::addColumn<bool>("hasService");
    QTest::newRow("crisp wins") << QByteArray(R"({"customerService":{"crisp":{"websiteId":"abc"},
        "chatwoot":{"baseUrl":"https://c","websiteToken":"t","inboxIdentifier":"i"}}})")
                                << "CustomerServiceType.crisp" << false << true;
    QTest::newRow("chatwoot web page")
        << QByteArray(R"({"customerService":{"chatwoot":{"baseUrl":"https://c","websiteToken":"t"}}})")
        << "CustomerServiceType.chatwoot" << false << true;
    QTest::newRow("chatwoot inbox")
        << QByteArray(
               R"({"customerService":{"crisp":{"websiteId":""},"chatwoot":{"baseUrl":"https://c","inboxIdentifier":"i"}}})")
        << "CustomerServiceType.chatwoot" << true << true;
    QTest::newRow("nothing usable")
        << QByteArray(R"({"customerService":{"chatwoot":{"inboxIdentifier":"i"},"custom":"   "}})")
        << "CustomerServiceType.none" << false << false;
    QTest::newRow("custom script") << QByteArray(R"({"customerService":{"custom":"<script/>"}})")
                                   << "CustomerServiceType.custom" << false << true;
}

void AppConfigServiceTest::customerServiceKind() {
    QFETCH(QByteArray, doc);
    QFETCH(QString, kind);
    QFETCH(bool, chatwootInboxApi);
    QFETCH(bool, hasService);
    LogCapture log;
    const auto s = serviceWith(doc.constData());
    QCOMPARE(customerServiceTypeText(s->customerServiceKind()), kind);
    QCOMPARE(s->usesChatwootInboxApi(), chatwootInboxApi);
    QCOMPARE(s->hasCustomerService(), hasService);
}

// A site with showInMenu false disappears from the menu list and from findOfficialWebsite(), but
// still serves as an invite base with its param.
void AppConfigServiceTest::officialWebsitesAndInvites() {
    LogCapture log;
    auto s = serviceWith(
        R"({"officialWebsites":[{"url":"https://w","showInMenu":false,"isInviteUrl":true,"param":"code"}]})");
    QVERIFY(s->menuOfficialWebsites().isEmpty());
    QVERIFY(!s->findOfficialWebsite());
    const auto bases = s->inviteUrlEntries();
    QCOMPARE(bases.size(), 1);
    QCOMPARE(bases[0].url, QStringLiteral("https://w"));
    QCOMPARE(bases[0].param, std::optional<QString>(QStringLiteral("code")));

    s = serviceWith(R"({"panelType":"ppanel","officialWebsites":[{"url":"https://w","isInviteUrl":true}]})");
    QVERIFY(s->inviteUrlEntries().isEmpty()); // site configuration not loaded yet
    s->setPpanelSiteHostProvider([] { return QStringLiteral("h/"); });
    // value(0) yields an empty entry when the list is empty, so a missing base fails the
    // comparison instead of reading out of range.
    QCOMPARE(s->inviteUrlEntries().value(0).url, QStringLiteral("https://h"));

    // Explicit inviteUrls work for ppanel without a host provider. An entry given as plain text
    // keeps its trailing slash.
    s = serviceWith(R"({"panelType":"ppanel","inviteUrls":["https://i/",{"url":""}]})");
    QVERIFY(s->inviteUrlsConfig());
    QCOMPARE(s->inviteUrlEntries().value(0).url, QStringLiteral("https://i/"));
}

void AppConfigServiceTest::sectionAccessors() {
    LogCapture log;
    const auto s = serviceWith(R"({
        "apiSettings":{"urls":[{"url":"https://a","isSubscription":true}],"subscriptionUrls":["https://a/","https://b"]},
        "delayReductionPercent":40,"delayTest":{"delayReductionPercent":"x"},
        "customHeaders":[{"key":"A","value":"1"},{"key":"S","value":"2","scope":"subscription"},{"key":"A","value":"3"}],
        "sspanelPaymentMethods":[{"type":"t","name":"n"}],
        "sspanelMetronConfig":{"shop":[{"id":1,"name":"p"}],"register":{"emailSuffix":["q.com"],"inviteForce":true}},
        "campusNetwork":[{"domain":"d","ip":"10.0.0.1"}]})");
    QCOMPARE(s->apiSettings().distinctSubscriptionUrls(), (QStringList{"https://a", "https://b"}));
    // The nested value "x" is unreadable and therefore does not override the top-level 40.
    QCOMPARE(s->delayReductionPercent(), 40);
    const auto all = s->customHeadersForAll();
    // A header without a scope applies to all requests, and of two with the same key the later one
    // wins: 3 replaces 1.
    QCOMPARE(all.value("A"), QStringLiteral("3"));
    QVERIFY(!all.contains("S"));
    // The subscription set is the general headers plus the subscription-only ones, so both A and S
    // are in it.
    const auto sub = s->subscriptionCustomHeaders();
    QCOMPARE(sub.value("S"), QStringLiteral("2"));
    QCOMPARE(sub.value("A"), QStringLiteral("3"));
    QCOMPARE(s->sspanelPaymentMethods().value(0).type, QStringLiteral("t"));
    QCOMPARE(s->sspanelShopPlans().value(0).name, QStringLiteral("p"));
    QVERIFY(s->sspanelRegisterOption());
    QVERIFY(s->sspanelRegisterInviteForce());
    QVERIFY(!s->sspanelRegisterEmailVerify());
    QVERIFY(s->hasCampusMappings());
}

// The .moc include below is required because the Q_OBJECT class lives in a .cpp file.
TELVO_TEST(AppConfigServiceTest)
#include "AppConfigServiceTest.moc"
