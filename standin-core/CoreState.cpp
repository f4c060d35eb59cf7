/*
 * Keeps the running configuration in memory, changes it on request and renders it as JSON.
 * startListeners() opens the port and TUN; setTun(), replaceConfig() and select() alter the state
 * afterwards, and the JSON builders read it afresh on each call, so a change shows in the next
 * answer. When no configured group is called GLOBAL, one is made up from the builtin and
 * configured names, with its choice held in m_globalSelected, and select(), resolveLeaf() and
 * proxyJson() treat it as a special case. That choice and the delay history live outside the
 * configuration and survive its replacement.
 */
#include "CoreState.h"

#include "CoreLog.h"

#include <QDateTime>

CoreState::CoreState(CoreConfig config, Faults faults, QString homeDir)
    : m_config(std::move(config)), m_faults(std::move(faults)), m_homeDir(std::move(homeDir)) {
    // Passed on at construction so that the timeout is in place before startListeners() opens the
    // port.
    m_mixed.setHeadTimeoutMs(m_faults.headTimeoutMs);
}

void CoreState::startListeners() {
    // The HTTP port stands in when no mixed port is set: mixedPort 0 with httpPort 7890 listens on
    // 7890. If both are 0, no port is opened, but TUN is still applied below.
    const int mixedPort = m_config.mixedPort ? m_config.mixedPort : m_config.httpPort;
    if (mixedPort > 0) {
        QString error;
        if (m_mixed.listen(mixedPort, &error))
            CoreLog::info(
                QStringLiteral("Mixed(http+socks) proxy listening at: 127.0.0.1:%1").arg(mixedPort));
        else
            CoreLog::error(QStringLiteral("Start Mixed(http+socks) server error: listen tcp 127.0.0.1:%1: %2")
                               .arg(mixedPort)
                               .arg(error));
    }
    if (m_config.tun.enable)
        setTun(true, m_config.tun.device);
}

// The configured TUN switch is left alone here, so a later startListeners() brings TUN up again if
// it was enabled.
void CoreState::closeListeners() {
    m_mixed.close();
    m_tunRunning = false;
}

// A configured name wins; otherwise the platform's default is reported, without being stored in
// the configuration.
QString CoreState::tunDeviceName() const {
    if (!m_config.tun.device.isEmpty())
        return m_config.tun.device;
#ifdef Q_OS_MACOS
    return QStringLiteral("utun1024");
#else
    return QStringLiteral("Meta");
#endif
}

// The requested switch is stored before the outcome is known, so after a refusal configsJson()
// still reports TUN as enabled while tunRunning() is false. An empty device keeps the name already
// configured.
void CoreState::setTun(bool enable, const QString& device) {
    m_config.tun.enable = enable;
    if (!device.isEmpty())
        m_config.tun.device = device;
    if (!enable) {
        if (m_tunRunning)
            CoreLog::info(QStringLiteral("[TUN] Tun adapter closed"));
        m_tunRunning = false;
        return;
    }
    if (!m_faults.tunRefuse.isEmpty()) {
        m_tunRunning = false;
        CoreLog::error(QStringLiteral("Start TUN listening error: %1").arg(m_faults.tunRefuse));
        return;
    }
    m_tunRunning = true;
    CoreLog::info(
        QStringLiteral("[TUN] Tun adapter listening at: %1(198.18.0.1/30), mtu: 9000, auto route: %2, "
                       "ip stack: %3")
            .arg(tunDeviceName(), m_config.tun.autoRoute ? QStringLiteral("true") : QStringLiteral("false"),
                 m_config.tun.stack));
}

// The assignment below overwrites the whole configuration, so the controller's address and secret,
// the old TUN switch and the old port must be copied out before it.
void CoreState::replaceConfig(const CoreConfig& next) {
    const bool tunWas = m_config.tun.enable;
    const int controllerPort = m_config.controllerPort;
    const QString controllerHost = m_config.controllerHost;
    const QString secret = m_config.secret;
    const int oldMixed = m_config.mixedPort ? m_config.mixedPort : m_config.httpPort;
    m_config = next;
    // The controller keeps serving where it is, as the real core does on a reload.
    m_config.controllerPort = controllerPort;
    m_config.controllerHost = controllerHost;
    m_config.secret = secret;
    CoreLog::setLevel(m_config.logLevel);
    // The effective ports are compared, not the raw fields: moving 7890 from httpPort to mixedPort
    // gives 7890 on both sides, and the listener stays open.
    const int newMixed = m_config.mixedPort ? m_config.mixedPort : m_config.httpPort;
    if (newMixed != oldMixed) {
        m_mixed.close();
        // startListeners() also applies an enabled TUN, so returning here avoids starting it and
        // logging its line twice.
        startListeners();
        return;
    }
    if (m_config.tun.enable != tunWas)
        setTun(m_config.tun.enable, m_config.tun.device);
}

// Returns 204 on success. The message is written only on failure, and the pointer must then be
// valid.
int CoreState::select(const QString& group, const QString& proxy, QString* message) {
    // A configured group named GLOBAL skips this branch and follows the same rules as other
    // groups.
    if (group == QLatin1String("GLOBAL") && !m_config.group(group)) {
        if (!globalMembers().contains(proxy)) {
            *message = QStringLiteral("Selector update error: proxy not exist");
            return 400;
        }
        m_globalSelected = proxy;
        return 204;
    }
    GroupDef* g = m_config.group(group);
    if (!g) {
        *message = knows(group) ? QStringLiteral("Must be a Selector") : QStringLiteral("resource not found");
        // A name that exists but is not a group, such as DIRECT, gives 400; a name found nowhere
        // gives 404.
        return knows(group) ? 400 : 404;
    }
    // Groups of other types, such as URLTest, refuse a manual choice even when the proxy is one of
    // their members.
    if (g->type != QLatin1String("Selector")) {
        *message = QStringLiteral("Must be a Selector");
        return 400;
    }
    if (!g->members.contains(proxy)) {
        *message = QStringLiteral("Selector update error: proxy not exist");
        return 400;
    }
    g->selected = proxy;
    return 204;
}

void CoreState::recordDelay(const QString& name, int delayMs) {
    // The first access to a name inserts a JSON null, which is turned into an array before
    // anything is appended.
    auto& list = m_history[name];
    if (!list.is_array())
        list = nlohmann::ordered_json::array();
    list.push_back({{"time", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString()},
                    {"delay", delayMs}});
    // Keeps the ten newest results: the eleventh push drops the oldest, which sits at the front.
    while (list.size() > 10)
        list.erase(list.begin());
}

// Used only while no configured group is called GLOBAL, so the list never contains GLOBAL itself.
QStringList CoreState::globalMembers() const {
    QStringList all = {QStringLiteral("DIRECT"), QStringLiteral("REJECT")};
    for (const auto& g : m_config.groups)
        all.append(g.name);
    for (const auto& p : m_config.proxies)
        all.append(p.name);
    return all;
}

bool CoreState::knows(const QString& name) const {
    return name == QLatin1String("GLOBAL") || builtinProxyNames().contains(name) || m_config.proxy(name) ||
           m_config.group(name);
}

QString CoreState::resolveLeaf(const QString& name) const {
    QString current = name;
    // The limit of 32 steps ends groups that select each other in a circle, which then resolve to
    // an empty name. In the normal case, GLOBAL set to a group that selects DIRECT takes three
    // passes: to the group, to DIRECT, then the return.
    for (int depth = 0; depth < 32; ++depth) {
        if (current == QLatin1String("GLOBAL") && !m_config.group(current)) {
            current = m_globalSelected;
            continue;
        }
        const GroupDef* g = m_config.group(current);
        // A name that is no group ends the walk: it is returned if known, otherwise the result is
        // empty.
        if (!g)
            return knows(current) ? current : QString();
        current = g->selected;
    }
    return {};
}

// Groups and single proxies share the name, type, udp, alive and history fields; groups add their
// members and current choice. An unknown name gives JSON null, and a name with no recorded delays
// gets an empty history array.
nlohmann::ordered_json CoreState::proxyJson(const QString& name) const {
    const std::string n = name.toStdString();
    const auto history = m_history.value(name, nlohmann::ordered_json::array());
    auto groupJson = [&](const QString& type, const QStringList& members, const QString& now) {
        auto all = nlohmann::ordered_json::array();
        for (const auto& m : members)
            all.push_back(m.toStdString());
        return nlohmann::ordered_json{{"name", n},       {"type", type.toStdString()},
                                      {"all", all},      {"now", now.toStdString()},
                                      {"udp", true},     {"alive", true},
                                      {"hidden", false}, {"history", history}};
    };
    // Looked up before the GLOBAL check so that a configured group of that name is shown with its
    // own type and members.
    if (const GroupDef* g = m_config.group(name))
        return groupJson(g->type, g->members, g->selected);
    if (name == QLatin1String("GLOBAL"))
        return groupJson(QStringLiteral("Selector"), globalMembers(), m_globalSelected);
    QString type;
    bool udp = true;
    if (const ProxyDef* p = m_config.proxy(name)) {
        type = p->type;
        udp = p->udp;
    } else if (name == QLatin1String("DIRECT")) {
        type = QStringLiteral("Direct");
    } else if (name == QLatin1String("REJECT")) {
        type = QStringLiteral("Reject");
    } else if (name == QLatin1String("REJECT-DROP")) {
        type = QStringLiteral("RejectDrop");
    } else if (name == QLatin1String("PASS")) {
        type = QStringLiteral("Pass");
    } else if (name == QLatin1String("COMPATIBLE")) {
        type = QStringLiteral("Compatible");
    } else {
        return nullptr;
    }
    return {{"name", n}, {"type", type.toStdString()}, {"udp", udp}, {"alive", true}, {"history", history}};
}

nlohmann::ordered_json CoreState::proxiesJson() const {
    // Names are unique once the configuration is loaded (GLOBAL aside: a configuration's own group of
    // that name takes its place), so entries are appended without the ordered map's linear lookup.
    nlohmann::ordered_json proxies = nlohmann::ordered_json::object();
    auto& entries = proxies.get_ref<nlohmann::ordered_json::object_t&>();
    // The extra slot is for the made-up GLOBAL entry appended last.
    entries.reserve(builtinProxyNames().size() + m_config.proxies.size() + m_config.groups.size() + 1);
    for (const auto& name : builtinProxyNames())
        entries.emplace_back(name.toStdString(), proxyJson(name));
    for (const auto& p : m_config.proxies)
        entries.emplace_back(p.name.toStdString(), proxyJson(p.name));
    for (const auto& g : m_config.groups)
        entries.emplace_back(g.name.toStdString(), proxyJson(g.name));
    if (!m_config.group(QStringLiteral("GLOBAL")))
        entries.emplace_back("GLOBAL", proxyJson(QStringLiteral("GLOBAL")));
    return {{"proxies", proxies}};
}

// Ports are reported as configured, so mixed-port stays 0 when the listener is using the HTTP
// port. The device name is blank while TUN is disabled, even if one is configured.
nlohmann::ordered_json CoreState::configsJson() const {
    return {{"port", m_config.httpPort},
            {"socks-port", m_config.socksPort},
            {"mixed-port", m_config.mixedPort},
            {"allow-lan", false},
            {"bind-address", "127.0.0.1"},
            {"mode", m_config.mode.toStdString()},
            {"log-level", m_config.logLevel.toStdString()},
            {"ipv6", m_config.ipv6},
            {"interface-name", m_config.interfaceName.toStdString()},
            {"tun",
             {{"enable", m_config.tun.enable},
              {"device", m_config.tun.enable ? tunDeviceName().toStdString() : std::string()},
              {"stack", m_config.tun.stack.toStdString()},
              {"auto-route", m_config.tun.autoRoute}}}};
}
