/*
 * Measures how long it takes to turn a large configuration text into an AppConfig parse result. A
 * synthetic document is built once as a Json tree and dumped to text, and each timed iteration
 * then parses that text and passes the tree to AppConfig::fromJson. The document is generated from
 * fixed loops and constants, with no random or outside input, so runs are comparable. Changing a
 * loop count or a filler length changes the workload, and earlier timings no longer compare with
 * new ones.
 */
#include "base/AppLog.h"
#include "config/AppConfig.h"

#include <benchmark/benchmark.h>

// "<prefix><n>". Appending the number, rather than putting the literal before a temporary string,
// keeps g++ 12 at -O3 from reporting an overlapping copy inside the string insert (-Wrestrict).
static std::string numbered(const char* prefix, int n) {
    std::string text(prefix);
    text += std::to_string(n);
    return text;
}

// A configuration document of about 200 KB in which every section is present and filled.
static std::string bigDocument() {
    // Sections are added one by one under their top-level keys. In the braced lists below, a list
    // made up of pairs that start with a string becomes an object, and other lists become arrays.
    Json d = Json::object();
    Json urls = Json::array();
    for (int i = 0; i < 20; ++i)
        urls.push_back(
            {{"url", numbered("https://api", i) + ".example.net/"}, {"isSubscription", i % 2 == 0}});
    d["apiSettings"] = {{"urls", urls},
                        {"key", "k"},
                        {"path", "/mw"},
                        {"subscriptionUrls", {"https://s1/", "https://s2"}},
                        {"pathPrefix", "api/v1/"}};
    d["panelType"] = "v3board";
    d["features"] = {{"shop",
                      {{"enable", true},
                       {"priorityKeywords", {"VIP", "Pro"}},
                       {"resetTraffic", {{"mode", "always"}, {"threshold", 70}}}}},
                     {"coupon", true},
                     {"depositAmounts", {10, 20, 50.5}},
                     {"checkin", false},
                     {"trafficDetail", true}};
    d["telegram"] = {{"groupUrl", "https://t.me/g"}, {"channelUrl", "https://t.me/c"}, {"binding", true}};
    Json community = Json::array();
    for (int i = 0; i < 50; ++i)
        community.push_back(
            {{"platform", "discord"}, {"name", numbered("Link ", i)}, {"url", numbered("https://c/", i)}});
    d["community"] = community;
    // features.checkin above is false while this key is true, so the document carries both
    // settings with different values.
    d["enableCheckin"] = true;
    d["updateInfo"] = {{"latestVersion", "2.0.0"},
                       {"releaseNotes", std::string(12000, 'r')},
                       {"downloads", {{"macos", "https://d/m.dmg"}, {"windows", "https://d/w.exe"}}}};
    Json sites = Json::array();
    // Only the first of the 30 sites has isInviteUrl set.
    for (int i = 0; i < 30; ++i)
        sites.push_back({{"name", "Site"},
                         {"url", numbered("https://w", i)},
                         {"isInviteUrl", i == 0},
                         {"param", "code"}});
    d["officialWebsites"] = sites;
    d["customerService"] = {
        {"chatwoot",
         {{"baseUrl", "https://cw"}, {"inboxIdentifier", "ib"}, {"customAttributes", {"a", "b"}}}}};
    Json rules = Json::array();
    for (int i = 0; i < 30; ++i)
        rules.push_back({{"url", numbered("https://r/", i) + ".yaml"}, {"name", "r"}});
    d["clashRulesUrls"] = rules;
    d["delayReductionPercent"] = 15;
    d["customUserAgent"] = "UA/1";
    // The list mixes both entry forms, a plain address and an object with its own path.
    d["inviteUrls"] = {"https://i/", {{"url", "https://j//"}, {"path", "/reg"}}};
    Json nodes = Json::array();
    // Every fourth node is a one-line text and the others are objects, which gives 50 texts and
    // 150 objects. For example, i = 4 yields "name: y4, server: h4, port: 8388, ..." and i = 5 an
    // object named "n5".
    for (int i = 0; i < 200; ++i) {
        if (i % 4 == 0)
            nodes.push_back(numbered("name: y", i) + numbered(", server: h", i) +
                            ", port: 8388, type: ss, cipher: aes-128-gcm");
        else
            nodes.push_back({{"name", numbered("n", i)},
                             {"type", "vmess"},
                             {"server", numbered("s", i) + ".example.net"},
                             {"port", 443},
                             {"uuid", "00000000-0000-0000-0000-000000000000"},
                             {"tls", true},
                             {"network", "ws"},
                             {"ws-opts", {{"path", "/ws"}, {"headers", {{"Host", "cdn.example.net"}}}}}});
    }
    d["preProxy"] = {{"enabled", true}, {"forced", false}, {"nodes", nodes}};
    Json ns = Json::array();
    for (int i = 0; i < 40; ++i)
        ns.push_back(numbered("10.0.0.", i));
    // The same 40 addresses are copied into both server lists, so the parser meets them twice.
    d["dns"] = {{"enabled", true},
                {"nameservers", ns},
                {"proxyServerNameservers", ns},
                {"appBootstrapDns", {"https://doh/q"}}};
    d["delayTest"] = {{"enabled", true},
                      {"method", {{"type", "https"}, {"testUrl", "https://p/generate_204"}}}};
    d["subscriptionParams"] = {"flag=clash", "a=1"};
    Json items = Json::array();
    // The largest section: 150 notices with 700 characters of content each come to 105,000
    // characters, about half of the document.
    for (int i = 0; i < 150; ++i)
        items.push_back({{"id", i},
                         {"title", numbered("Notice ", i)},
                         {"content", std::string(700, 'n')},
                         {"createdAt", 1700000000 + i}});
    d["notices"] = {{"items", items}};
    Json presets = Json::array();
    // Ids wrap at 30, so the 40 presets hold 30 distinct ids: i = 30 gives "p0" again, and "p0" to
    // "p9" each occur twice.
    for (int i = 0; i < 40; ++i)
        presets.push_back({{"id", numbered("p", i % 30)},
                           {"name", "Preset"},
                           {"primary", "#4ADE80"},
                           {"darkBackgroundGradient", {"#000", "#111"}}});
    d["theme"] = {{"mode", "advanced"},
                  {"colors",
                   {{"primary", "#4ADE80"},
                    {"dark", {{"background", "#000"}, {"surface", "#111"}}},
                    {"light", {{"background", "#fff"}}},
                    {"delay", {{"good", "#0f0"}}}}},
                  {"presets", presets},
                  {"allowCustomization", true}};
    Json plans = Json::array();
    // Counting starts at 1, so no plan has id 0. Monthly shopIds run from 1 to 60 and yearly ones
    // from 101 to 160, so the two ranges never overlap.
    for (int i = 1; i <= 60; ++i)
        plans.push_back({{"id", i},
                         {"name", numbered("Plan ", i)},
                         {"periods",
                          {{{"cycle", "month"}, {"price", 9.9}, {"shopId", i}},
                           {{"cycle", "year"}, {"price", 99}, {"shopId", i + 100}}}}});
    d["sspanelMetronConfig"] = {
        {"paymentMethods", {{{"type", "alipay"}, {"name", "Alipay"}}}},
        {"shop", plans},
        {"register", {{"emailVerify", true}, {"emailSuffix", {"a.com", "b.com"}}}},
        {"subscription", {{"enabled", true}, {"sources", {{{"domain", "s.example.net"}}}}}}};
    d["sspanelPaymentMethods"] = {{{"type", "wx"}, {"name", "WeChat"}}};
    // The 60 plans appear a second time here, besides the shop list inside sspanelMetronConfig.
    d["sspanelMetronShop"] = plans;
    Json mappings = Json::array();
    // Each mapping has a targets list as well as a single ip, and the ip is not among the targets.
    for (int i = 0; i < 100; ++i)
        mappings.push_back({{"domain", numbered("s", i) + ".example.net"},
                            {"targets", {"10.1.0.1", "10.1.0.2"}},
                            {"ip", "10.1.0.3"}});
    d["campusNetwork"] = mappings;
    d["customHeaders"] = {{{"key", "X-A"}, {"value", "1"}},
                          {{"key", "X-S"}, {"value", "2"}, {"scope", "subscription"}}};
    d["i18n"] = {{"enabled", true}, {"supportedLocales", {"en", "zh_CN", "ja"}}};
    d["deviceLimit"] = {
        {"enabled", true}, {"reportUrl", {"https://r1", "https://r2"}}, {"intervalSeconds", 120}};
    Json sources = Json::array();
    // planIds holds a number and a text, so both spellings of an id are present in each source.
    for (int i = 0; i < 40; ++i)
        sources.push_back({{"id", numbered("x", i)},
                           {"url", numbered("https://x/", i)},
                           {"headers", {{"A", "1"}}},
                           {"planIds", {1, "2"}},
                           {"platforms", {"macos"}}});
    d["extraSubscriptions"] = {{"enabled", true}, {"sources", sources}, {"nameBlocklist", {"Expire"}}};
    d["quickLinks"] = {{{"name", "Q"}, {"url", "https://q"}}};
    // dump() without an indent writes compact text, so the size reported by the benchmark contains
    // no layout whitespace.
    return d.dump();
}

// Setting the log sink and building the text happen before the loop and are not timed.
static void BM_ParseConfigDocument200KB(benchmark::State& state) {
    setAppLogSink({});
    const std::string text = bigDocument();
    for (auto _ : state) {
        // Parsing the text is part of the measurement, not just fromJson. Both locals are also
        // destroyed at the end of each iteration, so freeing the tree and the result counts too.
        const Json doc = Json::parse(text);
        ConfigParseResult r = AppConfig::fromJson(doc);
        // Makes the result count as used, so the optimizer cannot drop the work that produced it.
        benchmark::DoNotOptimize(r);
    }
    // A plain counter with the input size in bytes, not a rate; it is set after the loop and adds
    // nothing to the timing.
    state.counters["bytes"] = double(text.size());
}
BENCHMARK(BM_ParseConfigDocument200KB)->Unit(benchmark::kMillisecond);

// Supplies main(), which reads the library's command-line flags and runs the registered benchmark.
BENCHMARK_MAIN();
