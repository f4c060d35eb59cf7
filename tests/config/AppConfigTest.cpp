/*
 * Checks how AppConfig::fromJson() turns a JSON document into typed sections, which defaults it
 * fills in and which sections it reports as failed. Most of this is one table: sections_data()
 * passes row indexes, and sections() parses the row's document, renders part of the result with
 * the row's probe and compares the text and the failed labels. The probes build that text from
 * small rendering helpers, so an expected string also pins what the writer puts out. Further tests
 * cover exceptions, log lines, the document writer, copyWith() and the built-in defaults.
 */
#include "config/AppConfig.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

#include <QTest>

#include <functional>

// One table of document snippets: each row parses a document and compares a rendering of the
// section it is about, plus the failed-section labels.
namespace {
using Probe = std::function<QString(const AppConfig&)>;
// One table row. The text members point at string literals, which live as long as the program, so
// copying a Case is harmless.
struct Case {
    const char* name;
    const char* doc;
    // Sees only the parsed config. Failed sections are not visible to it and are compared
    // separately through the failed member.
    Probe probe;
    // Read as UTF-8, because some defaults and names are Chinese text.
    const char* expected;
    const char* failed; // comma-separated labels in parse order
};

// Renders through the type's own toJson(), so the result depends on the writer's key order and on
// what it leaves out. Unset optional members do not appear. A member the writer omits has to be
// appended by the probe: the advanced theme row adds delayGood with opt(), which is why its
// expected text ends in #0f0 after the closing brace.
template <typename T> QString J(const T& v) {
    return json::dump(v.toJson());
}
// QStringList has no toJson() member, so it needs its own overload. Overload resolution prefers
// this exact non-template match to the template above.
QString J(const QStringList& l) {
    return json::dump(cfg::toJson(l));
}
template <typename T> QString L(const QList<T>& l) {
    return json::dump(cfg::listToJson(l));
}
QString opt(const std::optional<QString>& s) {
    return s ? *s : QStringLiteral("<none>");
}
QString b(bool v) {
    return v ? QStringLiteral("true") : QStringLiteral("false");
}
// Lets src() accept source types with and without an encrypted member. The requires test is made
// for each S, and a type without the member is reported as false instead of failing to compile.
template <typename S> bool encryptedOf(const S& s) {
    if constexpr (requires { s.encrypted; })
        return s.encrypted;
    return false;
}
template <typename S> QString src(const std::optional<S>& s) {
    if (!s)
        return QStringLiteral("<none>");
    // The arg() overload with several arguments replaces all markers in one pass, so a percent
    // sequence inside a URL is not mistaken for a marker.
    return QStringLiteral("url=%1 dns=%2 enc=%3 remote=%4 inline=%5")
        .arg(opt(s->url), opt(s->dns), b(encryptedOf(*s)), b(s->isRemote()), b(s->inlineSection.has_value()));
}

// Declared ahead of the class and defined after it. Both unnamed namespace blocks are the same
// namespace within this file, so the two match.
const std::vector<Case>& cases();
} // namespace

// The slots do not depend on each other: each makes its own log capture and parses its own
// documents, and the table they could share is constant.
class AppConfigTest : public QObject {
    Q_OBJECT
private slots:
    void sections_data();
    void sections();
    void parseResultText();
    void unguardedKeysRaise_data();
    void unguardedKeysRaise();
    void parsingLogLines();
    void documentWriter();
    void copyWithKeepsOtherSections();
    void defaults();
};

namespace {
const std::vector<Case>& cases() {
    // How far a wrong type reaches differs by section. A numeric delayTest.method.type discards
    // the whole section, so autoTest false comes back as true. In features the loss stays with the
    // one key: threshold 90.5 resets shop, but checkin keeps its false. Some wrong kinds are
    // accepted quietly, such as telegram given as text, which yields an empty section and no
    // label. A row's failed member must therefore be worked out per section, not assumed.
    static const std::vector<Case> table = {
        // ---- document and top-level sections ----
        {"empty document", "{}", [](const AppConfig& c) { return J(c.apiSettings) + J(c.customerService); },
         R"({"urls":[],"key":"","path":""}{"crisp":{},"chatwoot":{},"showFirstTimeGuide":true,"showLoginEntry":false})",
         ""},
        {"failed sections in parse order", R"({"customerService":"x","community":{}})",
         [](const AppConfig& c) { return L(c.community) + J(c.customerService); },
         R"([]{"crisp":{},"chatwoot":{},"showFirstTimeGuide":true,"showLoginEntry":false})",
         "community,customerService"},
        {"api urls as text", R"({"apiSettings":{"urls":" https://a/// , ,https://b/"}})",
         [](const AppConfig& c) { return J(c.apiSettings); },
         R"({"urls":[{"url":"https://a"},{"url":"https://b"}],"key":"","path":""})", ""},
        {"api urls as list", R"({"apiSettings":{"urls":[{"url":"https://a/","isSubscription":true},5,""]}})",
         [](const AppConfig& c) { return J(c.apiSettings) + c.apiSettings.urls.join(','); },
         R"({"urls":[{"url":"https://a","isSubscription":true}],"key":"","path":""}https://a)", ""},
        {"api key of wrong type", R"({"apiSettings":{"urls":"https://a","key":7}})",
         [](const AppConfig& c) { return QString::number(c.apiSettings.urls.size()); }, "0", "apiSettings"},
        {"api settings members",
         R"({"apiSettings":{"key":"k","subscriptionKey":"s","path":"/p","subscriptionPrefix":"/s2","pathPrefix":" api/x/ ",
             "subscriptionUrls":["https://c//", "", 3, "https://c"]}})",
         [](const AppConfig& c) { return J(c.apiSettings) + c.apiSettings.toString(); },
         R"({"urls":[],"key":"k","subscriptionKey":"s","path":"/p","subscriptionUrls":["https://c","https://c"],"subscriptionPrefix":"/s2","pathPrefix":"/api/x"})"
         "ApiSettings(urls: [], key: *****, subscriptionKey: *****, path: /p, subscriptionUrls: [https://c, "
         "https://c], subscriptionPrefix: /s2)",
         ""},
        {"path prefix x/", R"({"apiSettings":{"pathPrefix":"x/"}})",
         [](const AppConfig& c) { return c.apiSettings.pathPrefix; }, "/x", ""},
        {"path prefix blank", R"({"apiSettings":{"pathPrefix":"   "}})",
         [](const AppConfig& c) { return c.apiSettings.pathPrefix; }, "", ""},
        {"path prefix //", R"({"apiSettings":{"pathPrefix":"//"}})",
         [](const AppConfig& c) { return c.apiSettings.pathPrefix; }, "/", ""},
        {"panel type number", R"({"panelType":3})",
         [](const AppConfig& c) { return panelTypeText(c.panelType); }, "PanelType.v2board", "panelType"},
        {"panel type V3Board", R"({"panelType":"V3Board"})",
         [](const AppConfig& c) { return panelTypeText(c.panelType); }, "PanelType.v3board", ""},
        {"panel type with blank", R"({"panelType":" ppanel"})",
         [](const AppConfig& c) { return panelTypeText(c.panelType); }, "PanelType.v2board", ""},
        {"panel type sspanelmetron", R"({"panelType":"sspanelmetron"})",
         [](const AppConfig& c) { return panelTypeText(c.panelType); }, "PanelType.v2board", ""},
        {"panel type SSPanel_Metron", R"({"panelType":"SSPanel_Metron"})",
         [](const AppConfig& c) { return panelTypeText(c.panelType); }, "PanelType.sspanelMetron", ""},
        {"panel type P-Panel", R"({"panelType":"P-Panel"})",
         [](const AppConfig& c) { return panelTypeText(c.panelType); }, "PanelType.ppanel", ""},
        {"telegram links both", R"({"telegram":{"groupUrl":"https://t/g","channelUrl":"https://t/g"}})",
         [](const AppConfig& c) { return L(c.community); },
         R"([{"platform":"telegram","name":"Telegram 群组","url":"https://t/g","type":"group"},{"platform":"telegram","name":"Telegram 频道","url":"https://t/g","type":"channel"}])",
         ""},
        {"telegram link already in community",
         R"({"community":[{"name":"G","url":"https://t/g"},{"name":"","url":"https://x"},7],"telegram":{"groupUrl":"https://t/g"}})",
         [](const AppConfig& c) { return L(c.community); },
         R"([{"platform":"custom","name":"G","url":"https://t/g"}])", ""},
        {"telegram of wrong kind", R"({"telegram":"x"})", [](const AppConfig& c) { return J(c.telegram); },
         "{}", ""},
        {"update info as text", R"({"updateInfo":"https://h/u.json"})",
         [](const AppConfig& c) { return src(c.updateInfoSource) + " " + c.updateInfo.latestVersion; },
         "url=https://h/u.json dns=<none> enc=false remote=true inline=false ", ""},
        {"update info with empty url", R"({"updateInfo":{"url":"","encrypted":true}})",
         [](const AppConfig& c) { return src(c.updateInfoSource) + " " + J(c.updateInfo); },
         R"(url= dns=<none> enc=true remote=false inline=false {"latestVersion":"","releaseNotes":"","isMandatory":false,"downloads":{},"autoPopup":true})",
         ""},
        {"update info inline",
         R"({"updateInfo":{"latestVersion":"2.0","downloads":{"macos":"https://h/a.dmg","win":3}}})",
         [](const AppConfig& c) {
             // Inline content is stored twice, in updateInfo and in the source's inlineSection,
             // and the row reads both. The download "win":3 is dropped because it is not text. The
             // delay reduction rows further down pin the number rules: 150 becomes 100, -5 becomes
             // 0, 12.9 and "33.7" are cut to 12 and 33, and "abc" becomes 0 without a label, while
             // "NaN" gives 0 and is labelled as failed.
             return src(c.updateInfoSource) + " " + J(c.updateInfo) + " " +
                    c.updateInfoSource->inlineSection->latestVersion;
         },
         R"(url=<none> dns=<none> enc=false remote=false inline=true {"latestVersion":"2.0","releaseNotes":"","isMandatory":false,"downloads":{"macos":"https://h/a.dmg"},"autoPopup":true} 2.0)",
         ""},
        {"update info text source pieces", R"({"updateInfo":"cfg-name, https://h/x, other"})",
         [](const AppConfig& c) { return src(c.updateInfoSource); },
         "url=https://h/x dns=cfg-name enc=false remote=true inline=false", ""},
        {"update info bad member", R"({"updateInfo":{"latestVersion":2}})",
         [](const AppConfig& c) { return src(c.updateInfoSource) + " " + c.updateInfo.latestVersion; },
         "<none> ", "updateInfo.source,updateInfo"},
        {"delay reduction 150", R"({"delayReductionPercent":150})",
         [](const AppConfig& c) { return QString::number(c.delayReductionPercent); }, "100", ""},
        {"delay reduction -5", R"({"delayReductionPercent":-5})",
         [](const AppConfig& c) { return QString::number(c.delayReductionPercent); }, "0", ""},
        {"delay reduction 12.9", R"({"delayReductionPercent":12.9})",
         [](const AppConfig& c) { return QString::number(c.delayReductionPercent); }, "12", ""},
        {"delay reduction text 33.7", R"({"delayReductionPercent":"33.7"})",
         [](const AppConfig& c) { return QString::number(c.delayReductionPercent); }, "33", ""},
        {"delay reduction text abc", R"({"delayReductionPercent":"abc"})",
         [](const AppConfig& c) { return QString::number(c.delayReductionPercent); }, "0", ""},
        {"delay reduction true", R"({"delayReductionPercent":true})",
         [](const AppConfig& c) { return QString::number(c.delayReductionPercent); }, "0", ""},
        {"delay reduction NaN", R"({"delayReductionPercent":"NaN"})",
         [](const AppConfig& c) { return QString::number(c.delayReductionPercent); }, "0",
         "delayReductionPercent"},
        {"clash rules singular key", R"({"clashRulesUrl":[{"url":"https://r"},{"url":""},"x"]})",
         [](const AppConfig& c) { return L(c.clashRulesUrls); },
         R"([{"url":"https://r","name":"","mode":"merge","priority":"high"}])", ""},
        {"clash rules as text", R"({"clashRulesUrls":"https://r"})",
         [](const AppConfig& c) { return L(c.clashRulesUrls); }, "[]", ""},
        {"invite urls",
         R"({"inviteUrls":["https://i/",{"path":"/reg","url":"https://j//","param":" "},3,""]})",
         [](const AppConfig& c) { return L(c.inviteUrls); },
         R"([{"url":"https://i/"},{"url":"https://j","registerPath":"/reg"}])", ""},
        {"invite url as text", R"({"inviteUrls":"https://i/"})",
         [](const AppConfig& c) { return L(c.inviteUrls); }, R"([{"url":"https://i/"}])", ""},
        {"official websites",
         R"({"officialWebsites":[{"url":"https://w","registerPath":" /r "},{"url":""},1]})",
         [](const AppConfig& c) { return L(c.officialWebsites); },
         R"([{"name":"官网","url":"https://w","isInviteUrl":false,"registerPath":" /r ","showInMenu":true}])",
         ""},
        {"customer service members",
         R"({"customerService":{"crisp":{"websiteId":"abc"},"chatwoot":{"baseUrl":"https://c","customAttributes":["a",2]},"custom":"","showLoginEntry":true}})",
         [](const AppConfig& c) { return J(c.customerService); },
         R"({"crisp":{"websiteId":"abc"},"chatwoot":{"baseUrl":"https://c","customAttributes":["a","2"]},"showFirstTimeGuide":true,"showLoginEntry":true})",
         ""},
        {"customer service crisp of wrong kind", R"({"customerService":{"crisp":"abc"}})",
         [](const AppConfig& c) { return opt(c.customerService.crisp.websiteId); }, "<none>",
         "customerService"},
        // ---- features ----
        {"features shop false", R"({"features":{"shop":false}})",
         [](const AppConfig& c) { return J(c.features); },
         R"({"shop":{"enable":false,"resetTraffic":{"mode":"threshold","threshold":80}}})", ""},
        {"features shop text", R"({"features":{"shop":"no"}})",
         [](const AppConfig& c) { return J(c.features.shop); },
         R"({"resetTraffic":{"mode":"threshold","threshold":80}})", ""},
        {"features bad key keeps the others off",
         R"({"features":{"coupon":"yes","giftcard":false,"ticket":false}})",
         [](const AppConfig& c) { return J(c.features); },
         R"({"shop":{"resetTraffic":{"mode":"threshold","threshold":80}},"giftcard":false,"ticket":false})",
         "features"},
        {"features real threshold",
         R"({"features":{"shop":{"enable":false,"resetTraffic":{"threshold":90.5}},"checkin":false}})",
         [](const AppConfig& c) { return J(c.features); },
         R"({"shop":{"resetTraffic":{"mode":"threshold","threshold":80}},"checkin":false})", "features"},
        {"features deposit amounts and redeem code",
         R"({"features":{"depositAmounts":[10,50.7],"redeemCode":true,"shop":{"priorityKeywords":["VIP",3],"periodicTip":"t","resetTraffic":{"mode":"always","threshold":70}}}})",
         [](const AppConfig& c) { return J(c.features); },
         R"({"shop":{"priorityKeywords":["VIP","3"],"periodicTip":"t","resetTraffic":{"mode":"always","threshold":70}},"commissionTransfer":true,"depositAmounts":[10,50]})",
         ""},
        {"features commission beats redeem code",
         R"({"features":{"commissionTransfer":false,"redeemCode":true}})",
         [](const AppConfig& c) { return b(*c.features.commissionTransfer); }, "false", ""},
        {"features not an object", R"({"features":[1]})", [](const AppConfig& c) { return J(c.features); },
         R"({"shop":{"resetTraffic":{"mode":"threshold","threshold":80}}})", ""},
        // ---- dns, delayTest, preProxy ----
        {"dns absent", "{}", [](const AppConfig& c) { return J(c.dns); }, R"({"enabled":false})", ""},
        {"dns enabled as text", R"({"dns":{"enabled":"true","nameservers":["8.8.8.8"]}})",
         [](const AppConfig& c) { return J(c.dns); }, R"({"enabled":false})", ""},
        {"dns lists",
         R"({"dns":{"enabled":true,"nameservers":["8.8.8.8","[2001:db8::1]:53","256.1.1.1","tls://","8.8.8.8:"," HTTPS://X ","8.8.8.8",53,"  "],
             "proxyServerNameservers":"x","appBootstrapDns":["https://d/q","udp://1.1.1.1","2001:db8::1","1.1.1.1:53"]}})",
         [](const AppConfig& c) { return J(c.dns) + c.dns.dohServers().join(','); },
         R"({"enabled":true,"nameservers":["8.8.8.8","[2001:db8::1]:53","HTTPS://X"],"appBootstrapDns":["https://d/q","udp://1.1.1.1","2001:db8::1","1.1.1.1:53"]}https://d/q)",
         ""},
        {"delay test absent", "{}", [](const AppConfig& c) { return J(c.delayTest); },
         R"({"enabled":true,"autoTest":true,"singleNodeEnabled":true,"method":{"type":"http","testUrl":"http://cp.cloudflare.com/generate_204"}})",
         ""},
        {"delay test tolerant flags and ping",
         R"({"delayTest":{"enabled":"no","autoTest":false,"method":{"type":"PING"},"delayReductionPercent":"30"}})",
         [](const AppConfig& c) { return J(c.delayTest); },
         R"({"enabled":true,"autoTest":false,"singleNodeEnabled":true,"method":{"type":"ping"},"delayReductionPercent":30})",
         ""},
        {"delay test unknown type",
         R"({"delayTest":{"method":{"type":"icmp","testUrl":" https://p/x "},"delayReductionPercent":12.9}})",
         [](const AppConfig& c) {
             // An unknown type falls back to http but keeps the supplied test URL, trimmed of its
             // blanks. The optional may be dereferenced here because 12.9 is usable and is cut to
             // 12.
             return J(c.delayTest.method) + QString::number(*c.delayTest.delayReductionPercent);
         },
         R"({"type":"http","testUrl":"https://p/x"}12)", ""},
        {"delay test clamps", R"({"delayTest":{"method":{"type":"https"},"delayReductionPercent":150}})",
         [](const AppConfig& c) {
             // 150 is limited to 100, and with no testUrl given the default URL follows the type,
             // here with an https scheme. The pre-proxy row below keeps nodes only with a whole
             // port from 1 to 65535: "443" as text is accepted, while 0, -1, 443.5, 65536 and
             // 70000 drop the node. Nodes written as "key: value" text are read too, udp defaults
             // to true, and the text "FALSE" turns it off.
             return J(c.delayTest.method) + QString::number(*c.delayTest.delayReductionPercent);
         },
         R"({"type":"https","testUrl":"https://cp.cloudflare.com/generate_204"}100)", ""},
        {"delay test bad reduction", R"({"delayTest":{"delayReductionPercent":"x"}})",
         [](const AppConfig& c) { return b(c.delayTest.delayReductionPercent.has_value()); }, "false", ""},
        {"delay test numeric type", R"({"delayTest":{"autoTest":false,"method":{"type":1}}})",
         [](const AppConfig& c) { return b(c.delayTest.autoTest); }, "true", "delayTest"},
        {"pre-proxy nodes",
         R"({"preProxy":{"enabled":true,"nodes":[
             {"server":"h","port":"443","dialer-proxy":"x","plugin":"p"},
             {"server":"h","port":0},
             "server: h2, port: 8388, type: ss, cipher: aes-128-gcm",
             "[1,2]",
             {"__invalid":"name: inv, server: h3, port: 9"},
             {"__invalid":"name: bad"},
             {"server":"h4","port":443.5},
             {"server":"h5","port":1,"udp":"FALSE","password":"p"},
             {"server":"far","port":70000},
             {"server":"far","port":"65536"},
             {"server":"far","port":-1},
             "server: far, port: 99999",
             {"__invalid":"server: far, port: 65536"},
             7]}})",
         [](const AppConfig& c) { return J(c.preProxy); },
         R"({"enabled":true,"forced":false,"nodes":[{"name":"","type":"ss","server":"h","port":443,"udp":true,"plugin":"p"},{"name":"","type":"ss","server":"h2","port":8388,"udp":true,"cipher":"aes-128-gcm"},{"name":"inv","type":"ss","server":"h3","port":9,"udp":true},{"name":"","type":"ss","server":"h5","port":1,"udp":false,"password":"p"}]})",
         ""},
        {"pre-proxy enabled as text", R"({"preProxy":{"enabled":"yes"}})",
         [](const AppConfig& c) { return J(c.preProxy); }, R"({"enabled":false,"forced":false,"nodes":[]})",
         "preProxy"},
        // ---- notices, i18n ----
        {"notices absent", "{}", [](const AppConfig& c) { return J(c.notices); },
         R"({"fetchFromPanel":true,"popupOnce":true,"items":[]})", ""},
        {"notices items",
         R"({"notices":{"fetchFromPanel":false,"items":[{"createdAt":17,"title":"a"},{"title":"b","popup":true},{"id":5,"show":false}]}})",
         [](const AppConfig& c) { return J(c.notices); },
         R"({"fetchFromPanel":false,"popupOnce":true,"items":[{"id":17,"title":"a","content":"","popup":false,"show":true,"createdAt":17},{"id":0,"title":"b","content":"","popup":true,"show":true}]})",
         ""},
        {"notice id of wrong type", R"({"notices":{"items":[{"id":"1"}]}})",
         [](const AppConfig& c) { return QString::number(c.notices.items.size()); }, "0", "notices"},
        {"i18n absent", "{}", [](const AppConfig& c) { return J(c.i18n); },
         R"({"enabled":false,"defaultLocale":"zh_CN","supportedLocales":["zh_CN"]})", ""},
        {"i18n empty locales", R"({"i18n":{"enabled":true,"supportedLocales":[]}})",
         [](const AppConfig& c) { return J(c.i18n); },
         R"({"enabled":true,"defaultLocale":"zh_CN","supportedLocales":[]})", ""},
        {"i18n locales as text", R"({"i18n":{"enabled":true,"supportedLocales":"en"}})",
         [](const AppConfig& c) { return b(c.i18n.enabled); }, "false", "i18n"},
        // ---- headers, subscription params, campus, extra subscriptions, device limit ----
        {"custom headers",
         R"({"customHeaders":[{"key":"X-A","value":"1"},{"key":"X-B"},{"key":"X-C","value":"3","scope":"Subscription"},{"key":"X-D","value":"4","scope":"subscription"}]})",
         [](const AppConfig& c) { return L(c.customHeaders); },
         R"([{"key":"X-A","value":"1","scope":"all"},{"key":"X-C","value":"3","scope":"all"},{"key":"X-D","value":"4","scope":"subscription"}])",
         ""},
        {"custom header not an object", R"({"customHeaders":[1]})",
         [](const AppConfig& c) { return L(c.customHeaders); }, "[]", "customHeaders"},
        {"subscription params text", R"({"subscriptionParams":"a=1& b=2 &c"})",
         [](const AppConfig& c) { return J(c.subscriptionParams); }, R"(["a=1","b=2"])", ""},
        {"subscription params list", R"({"subscriptionParams":["a=1","x"]})",
         [](const AppConfig& c) { return J(c.subscriptionParams); }, R"(["a=1"])", ""},
        {"subscription params bad element", R"({"subscriptionParams":["a=1",2]})",
         [](const AppConfig& c) { return J(c.subscriptionParams); }, "[]", "subscriptionParams"},
        {"campus inline list",
         R"({"campusNetwork":[{"domain":"d","targets":[" 10.0.0.1 ","","10.0.0.1",3],"ip":"10.0.0.2"},{"domain":"  ","targets":["x"]}]})",
         [](const AppConfig& c) { return J(c.campusNetwork) + src(c.campusNetworkSource); },
         R"({"mappings":[{"domain":"d","targets":["10.0.0.1","10.0.0.2"],"ip":"10.0.0.1"}]})"
         "url=<none> dns=<none> enc=false remote=false inline=true",
         ""},
        {"campus as url", R"({"campusNetwork":"https://c/m.json"})",
         [](const AppConfig& c) { return J(c.campusNetwork) + src(c.campusNetworkSource); },
         R"({"mappings":[]}url=https://c/m.json dns=<none> enc=false remote=true inline=false)", ""},
        {"campus object with mappings",
         R"({"campusNetwork":{"url":"https://x","mappings":[{"domain":"d","ips":["1.1.1.1"]}]}})",
         [](const AppConfig& c) { return J(c.campusNetwork) + src(c.campusNetworkSource); },
         R"({"mappings":[{"domain":"d","targets":["1.1.1.1"],"ip":"1.1.1.1"}]}url=<none> dns=<none> enc=false remote=false inline=true)",
         ""},
        {"campus domain of wrong type", R"({"campusNetwork":[{"domain":5,"ip":"1.1.1.1"}]})",
         [](const AppConfig& c) { return J(c.campusNetwork) + src(c.campusNetworkSource); },
         R"({"mappings":[]}<none>)", "campusNetwork.source,campusNetwork"},
        {"extra subscriptions text", R"({"extraSubscriptions":"extra-name, https://e/x"})",
         [](const AppConfig& c) {
             // The text is split at the comma, and each piece is sorted by its form: the https
             // piece becomes the URL, the other the dns name. Their order does not matter, as the
             // theme source row shows with the URL first. The section stays at its defaults, hence
             // the final false.
             return src(c.extraSubscriptionsSource) + " " + b(c.extraSubscriptions.enabled);
         },
         "url=https://e/x dns=extra-name enc=false remote=true inline=false false", ""},
        {"extra subscriptions remote object",
         R"({"extraSubscriptions":{"url":"https://e","encrypted":true,"enabled":true}})",
         [](const AppConfig& c) {
             // An object with a URL is only a pointer to remote content, so its enabled:true is
             // not applied and the last word of the expected text is false.
             return src(c.extraSubscriptionsSource) + " " + b(c.extraSubscriptions.enabled);
         },
         "url=https://e dns=<none> enc=true remote=true inline=false false", ""},
        {"extra subscriptions inline",
         R"({"extraSubscriptions":{"enabled":true,"userScope":"","maxNodesPerSource":"7","planIds":[1," 2 ",0,3.5,"x"],"nameBlocklist":["AbC",""],
             "sources":[{"id":"s","url":"https://s","headers":{"A":"1","B":2},"maxNodes":4.9,"platforms":["mac",""]}]}})",
         [](const AppConfig& c) {
             // Lists drop what they cannot use instead of failing: planIds [1," 2 ",0,3.5,"x"]
             // becomes [1,2], the header with a numeric value disappears, and blocklist entries
             // are lower-cased. Counts are lenient as well, with "7" read as 7 and 4.9 cut to 4.
             // An empty userScope becomes "all" for the section but stays empty on a source.
             // emails are strict: the next row loses the whole section over one number.
             return J(c.extraSubscriptions) + src(c.extraSubscriptionsSource) +
                    b(c.extraSubscriptions.hasEnabledSource());
         },
         R"({"enabled":true,"dedupe":true,"conflictStrategy":"keepPrimary","useProxyOnFetch":false,"namePrefix":"","maxNodesPerSource":7,"userScope":"all","emails":[],"planIds":[1,2],"nameBlocklist":["abc"],"sources":[{"id":"s","name":"","url":"https://s","enabled":true,"platforms":["mac"],"userScope":"","emails":[],"planIds":[],"namePrefix":"","headers":{"A":"1"},"params":[],"maxNodes":4,"required":false}]})"
         "url=<none> dns=<none> enc=false remote=false inline=true"
         "true",
         ""},
        {"extra subscriptions bad email", R"({"extraSubscriptions":{"enabled":true,"emails":["a",1]}})",
         [](const AppConfig& c) { return b(c.extraSubscriptions.enabled) + src(c.extraSubscriptionsSource); },
         "false<none>", "extraSubscriptions.source,extraSubscriptions"},
        {"device limit",
         R"({"deviceLimit":{"enabled":true,"reportUrl":"  https://r  ","reportPrefix":"rp/","intervalSeconds":"30",
             "encryption":{"enabled":false,"encryptionPath":true,"key":" k "}}})",
         [](const AppConfig& c) { return J(c.deviceLimit); },
         R"({"enabled":true,"encryption":{"enabled":false,"key":"k","encryptionPath":false,"encryptionParam":false},"reportUrl":["https://r"],"reportPrefix":"/rp","intervalSeconds":30,"reportIp":false,"showCustomerService":true,"showWebsite":true})",
         ""},
        {"device limit interval 4", R"({"deviceLimit":{"intervalSeconds":4,"reportPrefix":"/"}})",
         [](const AppConfig& c) {
             // An interval of 4 is not raised to a nearby minimum but replaced by 60, and the
             // prefix "/" is left alone. In the row above, encryption is disabled, so its
             // encryptionPath:true is written back as false.
             return QString::number(c.deviceLimit.intervalSeconds) + c.deviceLimit.reportPrefix;
         },
         "60/", ""},
        {"device limit interval 12.7", R"({"deviceLimit":{"intervalSeconds":12.7,"reportUrl":[" a ",3,""]}})",
         [](const AppConfig& c) {
             // 12.7 is cut to 12. In the reportUrl list, " a " is trimmed, and the number and the
             // empty entry are dropped, so "a" directly follows the 12.
             return QString::number(c.deviceLimit.intervalSeconds) + c.deviceLimit.reportUrl.join(',');
         },
         "12a", ""},
        {"device limit as list", R"({"deviceLimit":[1]})",
         [](const AppConfig& c) { return b(c.deviceLimit.enabled); }, "false", "deviceLimit"},
        // ---- theme ----
        {"theme simple ignores the rest",
         R"({"theme":{"primary":"#111","darkBackground":"#222","colors":{"primaryDark":"#333"}}})",
         [](const AppConfig& c) { return J(c.theme) + src(c.themeSource); },
         R"({"primary":"#111","primaryDark":"#333","allowUserCustomTheme":false}url=<none> dns=<none> enc=false remote=false inline=true)",
         ""},
        {"theme advanced nested wins",
         R"({"theme":{"mode":"advanced","darkBackground":"#222","lightBackground":"#444","colors":{"dark":{"background":"#999"},"delay":{"good":"#0f0"}},
             "allowCustomization":false,"allowUserCustomTheme":true}})",
         [](const AppConfig& c) { return J(c.theme) + opt(c.theme.delayGood); },
         R"({"darkBackground":"#999","lightBackground":"#444","allowUserCustomTheme":false}#0f0)", ""},
        {"theme source text", R"({"theme":"https://t/x, theme-name"})",
         [](const AppConfig& c) { return src(c.themeSource) + J(c.theme); },
         R"(url=https://t/x dns=theme-name enc=false remote=true inline=false{"allowUserCustomTheme":false})",
         ""},
        {"theme source object", R"({"theme":{"url":"https://t","primary":"#1"}})",
         [](const AppConfig& c) { return src(c.themeSource) + J(c.theme) + json::dump(c.toJson()["theme"]); },
         R"(url=https://t dns=<none> enc=false remote=true inline=false{"allowUserCustomTheme":false}{"url":"https://t"})",
         ""},
        {"theme presets",
         R"({"theme":{"presets":[{},{"id":"a"},{"id":"default"},{"id":"a"},{"id":"default"},{"id":"default_2"}]}})",
         [](const AppConfig& c) {
             // Only ids are rendered, to show how repeats are renamed. A repeated id gets its
             // zero-based position as suffix: the second "a" is at index 3 and becomes a_3, and
             // the "default" entries at 2 and 4 become default_2 and default_4. The first preset
             // has no id and takes "default".
             QStringList ids;
             for (const auto& p : c.theme.presets)
                 ids << p.id;
             // The first preset is an empty object, so rendering it shows the default name and
             // colour. mid() returns a shorter list instead of failing if there are no presets.
             return ids.join(',') + L(c.theme.presets.mid(0, 1));
         },
         R"(default,a,default_2,a_3,default_4,default_2[{"id":"default","name":"默认","primary":"#4ADE80"}])",
         ""},
        {"theme colour of wrong type", R"({"theme":{"primary":1}})",
         [](const AppConfig& c) { return J(c.theme) + src(c.themeSource); },
         R"({"allowUserCustomTheme":false}<none>)", "theme.source,theme"},
        // ---- SSPanel ----
        {"sspanel plans",
         R"({"sspanelMetronShop":[{"id":3,"name":"A","periods":[{"cycle":"month","price":10,"shopId":7.8}]},{"classId":2.9,"name":"B"},{"name":"C"},{"classId":1,"name":""}]})",
         [](const AppConfig& c) { return L(c.sspanelMetronShop); },
         R"([{"classId":3,"name":"A","periods":[{"cycle":"month","price":10.0,"shopId":7,"bandwidth":0,"trafficPackageEnabled":false}]},{"classId":2,"name":"B","periods":[]}])",
         ""},
        {"sspanel section inline",
         R"({"sspanelMetronConfig":{"paymentMethods":[{"type":"a","name":"A"},{"type":"","name":"x"}],"register":{"emailVerify":true,"emailSuffix":["q.com"]},
             "subscription":{"enabled":true,"domain":"d","path":"/p"}}})",
         [](const AppConfig& c) {
             // The trailing 1 in the expected text is this contains() result, so inline content is
             // written back to the document. Without a sources list, domain and path form a single
             // source. Payment methods with an empty type are dropped.
             return J(c.sspanelMetronConfig) + src(c.sspanelMetronConfigSource) +
                    QString::number(c.toJson().contains("sspanelMetronConfig"));
         },
         R"({"paymentMethods":[{"type":"a","name":"A"}],"shop":[],"register":{"emailVerify":true,"inviteForce":false,"emailSuffix":["q.com"]},"subscription":{"enabled":true,"sources":[{"domain":"d","path":"/p"}]}})"
         "url=<none> dns=<none> enc=false remote=false inline=true1",
         ""},
        {"sspanel sources list ignores domain",
         R"({"sspanelMetronConfig":{"subscription":{"enabled":true,"domain":"x","sources":[{"domain":"a"},{"path":"/p"}]}}})",
         [](const AppConfig& c) {
             // As soon as a sources list exists, the domain beside it is ignored, and the entry
             // without a domain is dropped. isEmpty() is still true with an enabled subscription,
             // so it does not take the subscription into account.
             return J(c.sspanelMetronConfig.subscription) + b(c.sspanelMetronConfig.isEmpty());
         },
         R"({"enabled":true,"sources":[{"domain":"a"}]}true)", ""},
        {"sspanel remote",
         R"({"sspanelMetronConfig":{"dns":"ss-name","encrypted":true,"shop":[{"id":1,"name":"x"}]}})",
         [](const AppConfig& c) {
             // A dns name alone is enough to make the source remote. The shop list in the same
             // object is then not read, so the config stays empty. In the next row a single price
             // given as text empties the complete plan list.
             return src(c.sspanelMetronConfigSource) + b(c.sspanelMetronConfig.isEmpty());
         },
         "url=<none> dns=ss-name enc=true remote=true inline=falsetrue", ""},
        {"sspanel price as text",
         R"({"sspanelMetronShop":[{"id":1,"name":"x","periods":[{"price":"9"}]}],"sspanelPaymentMethods":[1]})",
         [](const AppConfig& c) { return L(c.sspanelMetronShop) + L(c.sspanelPaymentMethods); }, "[][]",
         "sspanelPaymentMethods,sspanelMetronShop"},
    };
    return table;
}
} // namespace

// Defined below the class: moc stops reading at raw strings inside a class body.
void AppConfigTest::sections_data() {
    // Only the index goes into the data column, since a Case holds a std::function and would need
    // registering as a metatype. The case name becomes the row name, which identifies a failing
    // row and can be used to run it alone, so keep names distinct.
    QTest::addColumn<int>("index");
    for (size_t i = 0; i < cases().size(); ++i)
        QTest::newRow(cases()[i].name) << int(i);
}

void AppConfigTest::sections() {
    QFETCH(int, index);
    const Case& c = cases()[size_t(index)];
    LogCapture log;
    const auto doc = json::parse(QByteArray(c.doc));
    // Checked before the dereference below, so a typing error in a fixture shows up as its own
    // message and not as a parser failure.
    QVERIFY2(doc && doc->is_object(), "fixture is not a JSON object");
    const ConfigParseResult r = AppConfig::fromJson(*doc);
    // QCOMPARE leaves the function on a mismatch, so when the rendered text differs the failed
    // labels are not compared for that row.
    QCOMPARE(c.probe(r.config), QString::fromUtf8(c.expected));
    const QString failed = QString::fromLatin1(c.failed);
    // Splitting an empty string gives a list with one empty entry, not an empty list, so rows that
    // expect no failures need the separate branch. Order counts: labels appear as sections are
    // parsed, not as keys stand in the document. With customerService written before community,
    // the list still reads community,customerService.
    QCOMPARE(r.failedFields, failed.isEmpty() ? QStringList() : failed.split(QLatin1Char(',')));
    // The count is one per label, not per section: a bad updateInfo member adds both
    // updateInfo.source and updateInfo, which makes 2.
    QCOMPARE(r.failedCount, r.failedFields.size());
}

void AppConfigTest::parseResultText() {
    LogCapture log;
    QCOMPARE(AppConfig::fromJson(Json::object()).toString(),
             QStringLiteral("ConfigParseResult: 完全解析成功"));
    // Three values have the wrong kind but only two are reported. A dns value that is not an
    // object is treated as disabled and is not a failure.
    const auto r =
        AppConfig::fromJson(*json::parse(QByteArray(R"({"features":{"coupon":1},"dns":5,"panelType":[]})")));
    QCOMPARE(r.toString(), QStringLiteral("ConfigParseResult: 2 个字段解析失败 [features, panelType]"));
}

// These keys are read without the per-section protection. A wrong type here ends the whole parse
// with an exception instead of adding a label to failedFields.
void AppConfigTest::unguardedKeysRaise_data() {
    QTest::addColumn<QByteArray>("doc");
    QTest::newRow("enableCheckin text") << QByteArray(R"({"enableCheckin":"true"})");
    QTest::newRow("customUserAgent number") << QByteArray(R"({"customUserAgent":1})");
}

void AppConfigTest::unguardedKeysRaise() {
    QFETCH(QByteArray, doc);
    LogCapture log;
    // Any type derived from std::exception is accepted, so the test does not tie callers to the
    // JSON library's own exception class. Code that calls fromJson() on outside input has to
    // expect it to throw.
    QVERIFY_THROWS_EXCEPTION(std::exception, AppConfig::fromJson(*json::parse(doc)));
}

// Each expected line must equal a captured line in full, including symbols and spaces, so
// rewording a log message means editing it here as well.
void AppConfigTest::parsingLogLines() {
    LogCapture log;
    // The result is ignored; the document is made to trigger the warnings. Of the five nameservers
    // the first is kept and four are dropped, for being a repeat, a number, blank and out of
    // range, which gives the 4 and the nameservers=1 below. Of the two __invalid nodes, "server:
    // s, port: 1" can be recovered as YAML and "{bad" cannot.
    AppConfig::fromJson(*json::parse(QByteArray(
        R"({"dns":{"enabled":true,"nameservers":["8.8.8.8","8.8.8.8",53,"  ","256.1.1.1"],"appBootstrapDns":"x"},
            "delayTest":{"method":{"type":"icmp"}},"preProxy":{"nodes":[{"__invalid":"server: s, port: 1"},{"__invalid":"{bad"}]}})")));
    // The list holds UTF-8 literals and is converted entry by entry; on a failure the raw literal
    // is the message. The line about a recovered node ends in a space with nothing after it, and
    // trimming it would break the match.
    for (const char* line : {
             "[DnsConfig] ⚠️ nameservers 丢弃 4 条非法/重复: [8.8.8.8 (dup), <int>, <空串>, "
             "256.1.1.1]",
             "[DnsConfig] ⚠️ appBootstrapDns 不是数组（实际 String）→ 该字段降级为空",
             "[DnsConfig] ✅ 已激活 (nameservers=1, proxy-server-nameservers=0, appBootstrapDns=0)",
             "[DelayTestConfig] ⚠️ method.type 未知值 \"icmp\" → fallback http",
             "[DelayTestConfig] ✅ enabled=true, autoTest=true, singleNodeEnabled=true, method=http, "
             "testUrl=http://cp.cloudflare.com/generate_204, delayReductionPercent=<fallback 顶层>",
             "[PreProxyConfig] __invalid 节点 YAML 兜底成功: ",
             "[PreProxyConfig] __invalid 节点 YAML 兜底失败，已丢弃",
         })
        QVERIFY2(log.lines().contains(QString::fromUtf8(line)), line);
    // Without this, lines from the first document could satisfy the checks on the second.
    log.clear();
    // enabled as the text "true" does not count as true, so dns stays off and logs the noop line.
    // The same document also lacks delayTest, which covers the second message.
    AppConfig::fromJson(*json::parse(QByteArray(R"({"dns":{"enabled":"true"}})")));
    QVERIFY(
        log.lines().contains(QStringLiteral("[DnsConfig] 📴 dns.enabled=true → noop（向后兼容硬编码行为）")));
    QVERIFY(log.lines().contains(
        QStringLiteral("[DelayTestConfig] 📭 未下发 delayTest → 默认全开（向后兼容硬编码行为）")));
}

void AppConfigTest::documentWriter() {
    LogCapture log;
    const auto r = AppConfig::fromJson(*json::parse(QByteArray(
        R"({"panelType":"v2boardxiao","deviceLimit":{"enabled":true},"campusNetwork":[{"domain":"d","ip":"1.1.1.1"}],
            "customUserAgent":"UA","sspanelMetronConfig":{"shop":[{"id":1,"name":"x"}]}})")));
    // The key list below is compared in iteration order, so moving a key in the writer fails this
    // test even if the content is unchanged. deviceLimit and campusNetwork are set in the input
    // but are not among the expected keys: writing a config and reading it again does not bring
    // them back.
    const Json j = r.config.toJson();
    QStringList keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys << QString::fromStdString(it.key());
    QCOMPARE(
        keys.join(','),
        QStringLiteral("apiSettings,panelType,features,telegram,enableCheckin,enableCoupon,"
                       "enableGiftcard,updateInfo,officialWebsites,customerService,"
                       "clashRulesUrls,delayReductionPercent,customUserAgent,inviteUrls,"
                       "preProxy,dns,delayTest,subscriptionParams,notices,theme,sspanelMetronConfig,i18n,"
                       "extraSubscriptions"));
    // The input spelling was v2boardxiao. The writer puts out its own fixed spelling, not the text
    // it was given.
    QCOMPARE(json::dump(j["panelType"]), QStringLiteral("\"v2board_xiao\""));
    QCOMPARE(json::dump(j["customUserAgent"]), QStringLiteral("\"UA\""));
    // An unset value of this kind is written as an explicit null, so the key is present even
    // though the document never had it.
    QVERIFY(j["enableCheckin"].is_null());
    // A copy, because r is const; only the panel type is changed, to see the spelling of a second
    // type.
    AppConfig x = r.config;
    x.panelType = PanelType::sspanelMetron;
    QCOMPARE(json::dump(x.toJson()["panelType"]), QStringLiteral("\"sspanelMetron\""));
}

void AppConfigTest::copyWithKeepsOtherSections() {
    LogCapture log;
    // Sets up one kind of state per check below: an ordinary section, two sections given as remote
    // URLs and the panel type. None of them is named in the changes except theme.
    const auto r = AppConfig::fromJson(*json::parse(QByteArray(
        R"({"deviceLimit":{"enabled":true},"theme":"https://t","extraSubscriptions":"https://e","panelType":"xboard"})")));
    ThemeConfig theme;
    theme.primary = QStringLiteral("#123");
    // Starts with nothing set. copyWith() replaces the members assigned here and takes the rest
    // from the original.
    AppConfig::Changes changes;
    changes.theme = theme;
    const AppConfig copy = r.config.copyWith(changes);
    QCOMPARE(copy.theme.primary, std::optional<QString>(QStringLiteral("#123")));
    QVERIFY(copy.deviceLimit.enabled);
    // Replacing the theme does not touch the record of where it came from, so the copy has new
    // colours and still counts as remotely sourced.
    QVERIFY(copy.themeSource && copy.themeSource->isRemote());
    QVERIFY(copy.extraSubscriptionsSource && copy.extraSubscriptionsSource->isRemote());
    QCOMPARE(copy.panelType, PanelType::xboard);
    // The original must be left unchanged by the copy.
    QVERIFY(!r.config.theme.primary);
}

void AppConfigTest::defaults() {
    LogCapture log;
    // Not the same as parsing an empty document: "{}" gives an empty URL list, while these
    // built-in defaults carry one URL.
    const AppConfig& d = AppConfig::defaults();
    QCOMPARE(d.apiSettings.urls.size(), 1);
    // The default URL keeps its trailing slash, unlike URLs read from a document, which lose
    // theirs. Code that joins paths to a URL can meet both forms.
    QVERIFY(d.apiSettings.urls.first().endsWith(QLatin1String("/v1/")));
    // Only the plain list is filled. A reader that goes through urlEntries finds nothing in the
    // defaults.
    QVERIFY(d.apiSettings.urlEntries.isEmpty());
    QCOMPARE(d.panelType, PanelType::v2board);
    // No source is recorded, so nothing in the defaults counts as remote or inline content.
    QVERIFY(!d.themeSource && !d.updateInfoSource && !d.sspanelMetronConfigSource);
}

TELVO_TEST(AppConfigTest)
#include "AppConfigTest.moc"
