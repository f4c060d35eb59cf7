/*
 * Builds the node selection page on a scripted proxy and hands it to galleryShoot in three looks.
 * The free functions make fixed data: a subscription's nodes and the proxy groups as JSON. The
 * shoot method loads that data into the fakes, lends the proxy to the shared AppServices,
 * registers a route that creates state and view, and goes to it. Node names are the link between
 * the parts, so a name must be spelled the same, emoji included, in the subscription, the groups,
 * the delays and the selected node.
 */
#include "gallery/GalleryShot.h"
#include "support/ScriptedProxyParts.h"
#include "support/TestMain.h"

#include "shell/AppServices.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Overlay.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/home/NodeSelectionView.h"
#include "ui/state/home/NodeSelectionState.h"

#include <QTest>

using namespace nodefakes;

namespace {
// Answers the state's questions with fixed values: a user is present, and both the delay test and
// the single-node test are enabled.
struct GalleryPorts : NodeSelectionPorts {
    GalleryPorts() {
        hasCurrentUser = []() -> QCoro::Task<bool> { co_return true; };
        delayTestConfig = [] {
            DelayTestConfig c;
            c.enabled = true;
            c.singleNodeEnabled = true;
            return c;
        };
        // Ignores the requested duration and finishes without suspending, so a pause awaited
        // through this port takes no time.
        wait = [](int) -> QCoro::Task<> { co_return; };
    }
};

// The name is read as UTF-8 because it may hold Chinese text or emoji, while type and server are
// read as Latin-1 and must stay plain. The server must not be null, since its first character is
// read.
ProxyNode galleryNode(const char* name, const char* type, std::optional<double> rate = std::nullopt,
                      const char* server = "edge.example.net") {
    ProxyNode n;
    n.name = QString::fromUtf8(name);
    n.type = QString::fromLatin1(type);
    n.server = QString::fromLatin1(server);
    // An empty server gives port 0, as for the two entries that only carry text; the default
    // server gives 443.
    n.port = *server ? 443 : 0;
    n.rate = rate;
    return n;
}

// The first two entries are remaining traffic and expiry date written as node names, with no
// server and no rate. The others mix types and rates, including 0.5, 1.5 and 2.
Subscription gallerySubscription() {
    Subscription s;
    s.nodes = {galleryNode("剩余流量：86.5 GB", "ss", std::nullopt, ""),
               galleryNode("套餐到期：2027-03-01", "ss", std::nullopt, ""),
               // A place name without an emoji finds its flag; a name with neither leaves the flag's
               // box empty, as the home card does.
               galleryNode("香港 01", "ss", 1), galleryNode("Backup 01", "vless", 1),
               galleryNode("🇭🇰 Hong Kong 01", "ss", 1), galleryNode("🇭🇰 Hong Kong 02 IEPL", "vmess", 1.5),
               galleryNode("🇯🇵 Tokyo 01", "trojan", 0.5), galleryNode("🇸🇬 Singapore 01", "vless", 1),
               galleryNode("🇺🇸 Los Angeles 01", "hysteria2", 2), galleryNode("🇹🇼 Taipei 01", "ss", 1),
               galleryNode("🇬🇧 London 01", "vmess", 1), galleryNode("🇩🇪 Frankfurt 01", "ss", 1),
               galleryNode("🇰🇷 Seoul 01", "trojan", 1),
               // Names without an emoji: the row finds the flag from the place name.
               galleryNode("香港 03 专线", "ss", 1), galleryNode("日本 04", "trojan", 1),
               galleryNode("Singapore 02", "vless", 1)};
    return s;
}

// The current member is written as given and is not checked against the member list. An empty list
// still yields a JSON array rather than null.
Json galleryGroup(const char* type, QStringList all, const QString& now) {
    Json members = Json::array();
    for (const QString& m : all)
        members.push_back(m.toStdString());
    return Json{{"type", type}, {"all", members}, {"now", now.toStdString()}};
}

// The core's answer: the main selector (kept out of the bar), the automatic group and three groups.
Json galleryProxies() {
    // The groups below pick their current member by index: 0 is Hong Kong, 1 Tokyo, 2 Singapore
    // and 3 Los Angeles. Reordering this list changes what each group shows as selected.
    const QStringList nodes = {QStringLiteral("🇭🇰 Hong Kong 01"), QStringLiteral("🇯🇵 Tokyo 01"),
                               QStringLiteral("🇸🇬 Singapore 01"), QStringLiteral("🇺🇸 Los Angeles 01")};
    Json p = Json::object();
    // The automatic group is put in front of the nodes, so a member can itself be a group. The key
    // must equal the mainGroup name set in shoot.
    p["节点选择"] = galleryGroup("Selector", QStringList{QStringLiteral("自动选择")} + nodes, nodes[0]);
    p["自动选择"] = galleryGroup("URLTest", nodes, nodes[1]);
    p["Streaming"] = galleryGroup("Selector", QStringList{QStringLiteral("节点选择")} + nodes, nodes[2]);
    p["Telegram"] = galleryGroup("Selector", QStringList{QStringLiteral("节点选择")} + nodes, nodes[0]);
    p["OpenAI"] = galleryGroup("Selector", QStringList{QStringLiteral("节点选择")} + nodes, nodes[3]);
    return p;
}
} // namespace

// The node selection page: settled with latencies, with the group bar open, and during a test.
class NodeSelectionGalleryTest : public QObject {
    Q_OBJECT
    AppServices services;

    enum class Look { settled, groups, testing };

    // Each call makes its own ScriptedProxy, so delays and selection from one look do not leak
    // into the next. Everything is scripted before the page is built, because the state starts
    // inside the route's builder.
    void shoot(const QString& name, Look look) {
        ScriptedProxy proxy;
        proxy.service->state().selectedNode = QStringLiteral("🇯🇵 Tokyo 01");
        proxy.service->state().selectedMode = NodeSelectionState::kModeSmart;
        proxy.groups->proxies = galleryProxies();
        proxy.groups->mainGroup = QStringLiteral("节点选择");
        // Only some nodes get a delay here, so the list also shows rows without a result, such as
        // 香港 01.
        if (look != Look::testing)
            proxy.delays->delays = {
                {QStringLiteral("🇭🇰 Hong Kong 01"), 0},     {QStringLiteral("🇭🇰 Hong Kong 02 IEPL"), 132},
                {QStringLiteral("🇯🇵 Tokyo 01"), 58},        {QStringLiteral("🇸🇬 Singapore 01"), 241},
                {QStringLiteral("🇺🇸 Los Angeles 01"), 388}, {QStringLiteral("🇹🇼 Taipei 01"), 612},
                {QStringLiteral("🇬🇧 London 01"), -1},       {QStringLiteral("🇩🇪 Frankfurt 01"), 205},
                {QStringLiteral("🇰🇷 Seoul 01"), 97}};
        else {
            // A test in progress: two nodes already have results, and Singapore 01 is also listed
            // as being tested on its own.
            proxy.delays->testing = true;
            proxy.delays->delays = {{QStringLiteral("🇭🇰 Hong Kong 01"), 45},
                                    {QStringLiteral("🇯🇵 Tokyo 01"), 63}};
            proxy.delays->single = {QStringLiteral("🇸🇬 Singapore 01")};
        }
        // A raw pointer to an object owned by the local proxy. It must be set before the route is
        // built, since the builder reads s.proxy, and cleared before this method returns.
        services.proxy = proxy.service.get();
        galleryShoot(services, name, [&](Navigator& nav) {
            nav.addRoute(QStringLiteral("/nodes"), [&nav, look](AppServices& s, const QVariant&) -> QWidget* {
                NodeSelectionArgs args;
                args.subscription = gallerySubscription();
                // Read back from the service, so the page's current node agrees with the selection
                // scripted above.
                args.currentNode = s.proxy->selectedNode();
                args.subscriptionUsable = true;
                auto* state = new NodeSelectionState(*s.proxy, args, nav, nav.toast(),
                                                     std::unique_ptr<NodeSelectionPorts>(new GalleryPorts));
                auto* view = new NodeSelectionView(*state, *s.proxy, nav);
                // The view uses the state by reference and becomes its parent. Qt deletes children
                // in the base QObject destructor, so the state outlives the view's own destructor.
                state->setParent(view);
                state->start();
                if (look == Look::groups) {
                    // The bar is opened only after start, and then one group in it, which must be
                    // a key from galleryProxies.
                    state->toggleGroups();
                    state->openGroup(QStringLiteral("Streaming"));
                }
                return view;
            });
            nav.replaceAll(QStringLiteral("/nodes"));
        });
        services.proxy = nullptr;
    }

private slots:
    // Qt Test runs this once before the first test function, so the fonts are registered for each
    // of the looks.
    void initTestCase() { registerAppFonts(); }
    void settled() { shoot(QStringLiteral("nodes-settled"), Look::settled); }
    void groups() { shoot(QStringLiteral("nodes-groups"), Look::groups); }
    void testing() { shoot(QStringLiteral("nodes-testing"), Look::testing); }
};

TELVO_TEST(NodeSelectionGalleryTest)
#include "NodeSelectionGallery.moc"
