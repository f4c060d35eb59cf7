/*
 * Turns a subscription's own Clash document into one the client can run, keeping its proxies,
 * groups and rules as far as the core accepts them. Application state is collected first, then a
 * worker parses and patches the document, the campus probes are awaited, and a second worker
 * applies their targets and finishes the text. PatchedHead carries the document from the first
 * worker to the second. The order matters throughout: names are cleaned before they are changed,
 * and the loopback and path limits come after the steps that could add to the document.
 */
#include "coreconfig/ClashConfigService.h"

#include "base/AppIdentity.h"
#include "base/AppLog.h"
#include "base/Async.h"
#include "coreconfig/CampusTargets.h"
#include "coreconfig/ClashConfigParts.h"
#include "coreconfig/ClashProxyMapper.h"
#include "coreconfig/ClashRulesManager.h"
#include "coreconfig/ConfigDns.h"
#include "coreconfig/ConfigLog.h"
#include "coreconfig/ControllerEndpoint.h"
#include "coreconfig/ControllerSecret.h"
#include "coreconfig/CoreNames.h"
#include "coreconfig/CustomRulesService.h"
#include "coreconfig/DnsOverridesService.h"
#include "coreconfig/JsonText.h"
#include "coreconfig/ProxyPortService.h"
#include "coreconfig/Yaml.h"

#include <QRegularExpression>

#include <QUrl>
#include <QUrlQuery>

#include <BuildSettings.h>

#include <QStringList>

#include <functional>
#include <stdexcept>
#include <string_view>

using namespace configtext;
using namespace clashconfigparts;

namespace {

// What patching a subscription's own document reads of the application, taken on the UI thread.
struct PatchInputs {
    // The values are copies, so the worker does not reach back into the services while it runs.
    int mixedPort = 0;
    int controllerPort = 0;
    Json builtInDns;
    BuilderConfig appConfig;
    DnsOverridesService::Entries overrides;
    bool userIpv6 = false;
    bool tunAutoIpv6 = false;
};

// The document with the client's ports, controller, DNS and TUN forced and the placeholder entries
// gone: the part before the campus probes.
struct PatchedHead {
    Json config;
    // Names of all entries taken out for whatever reason, as the subscription wrote them; group
    // members are matched against these. The count below covers placeholder nodes only.
    QSet<QString> removed;
    qsizetype placeholders = 0;
    Json campusCandidates = Json::array();
};

} // namespace

QCoro::Task<QByteArray> ClashConfigService::patchClashConfig(QString yamlText) {
    appLog(QStringLiteral("[ClashConfigService] 🔧 开始修补 SSPanel Clash 配置"));
    QString failure;
    try {
        PatchInputs run;
        run.mixedPort = ProxyPortService::instance()->mixedPort();
        run.controllerPort = ControllerEndpoint::port();
        run.appConfig = ConfigBuilderEnv::instance()->config();
        run.overrides = DnsOverridesService::instance()->entries();
        run.userIpv6 = g_userIpv6;
        run.tunAutoIpv6 = g_tunAutoIpv6;
        // Copied into both workers and used once more at the end, so the whole run works from one
        // set of inputs.
        const FinishInputs in = finishInputs();
        {
            const Json builtIn = co_await m_rules.loadBuiltInTemplate();
            if (const auto dns = builtIn.find("dns"); dns != builtIn.end())
                run.builtInDns = *dns;
        }
        // Copied out before run is moved into the worker, because the probes need the mappings
        // afterwards.
        const QList<CampusNetworkMapping> campus = run.appConfig.campusMappings;
        auto reading = runOnWorker([text = yamlText, run = std::move(run), in, campus]() {
            PatchedHead h;
            h.config = ClashRulesManager::toPlainMap(Yaml::parse(text), "subscription document");
            Json& config = h.config;
            config["mixed-port"] = run.mixedPort;
            // The subscription's own listener ports are removed, so that these listeners do not
            // open beside the mixed port.
            config.erase("port");
            config.erase("socks-port");
            config.erase("redir-port");
            appLog(QStringLiteral("[ClashConfigService] 📌 端口已修补: %1").arg(run.mixedPort));
            const QString controller = QStringLiteral("127.0.0.1:%1").arg(run.controllerPort);
            config["external-controller"] = st(controller);
            appLog(QStringLiteral("[ClashConfigService] 📌 external-controller 已修补: ") + controller);
            config["secret"] = st(in.secret);
            appLog(QStringLiteral("[ClashConfigService] 📌 API 密钥已设置"));
            // Loopback only: an open proxy on every interface would let anyone on the network in.
            config["allow-lan"] = false;
            config["bind-address"] = "127.0.0.1";
            config["mode"] = "rule";
            config["log-level"] = "debug";
            config["unified-delay"] = true;
            // The built-in section replaces the subscription's DNS as a whole. If the template has
            // none, the value stays null and the subscription's section is kept.
            if (!run.builtInDns.is_null()) {
                config["dns"] = run.builtInDns;
                appLog(QStringLiteral("[ClashConfigService] 📌 DNS 配置已使用应用内置配置"));
            }
            // Has to follow the replacement above, which would otherwise discard whatever the
            // merge put into the dns section.
            mergeDns(config, QStringLiteral("patchClashConfig"), run.appConfig, run.overrides);
            applyIpv6(config, run.userIpv6, run.tunAutoIpv6);
            // Replaces any tun section of the subscription; the device is described but stays
            // disabled in this text.
            config["tun"] = Json{{"enable", false},
                                 {"stack", "gvisor"},
                                 {"dns-hijack", Json::array({"any:53"})},
                                 {"auto-route", true},
                                 {"auto-detect-interface", true}};
            if (const auto it = config.find("proxies"); it != config.end() && it->is_array()) {
                Json& list = *it;
                // Runs from the back so that an erase does not shift entries still to be visited.
                // The test comes before the decrement: three entries give i = 2, 1, 0, and an
                // empty list gives no pass at all, although size_t cannot go below zero.
                for (size_t i = list.size(); i-- > 0;) {
                    const Json& e = list[i];
                    // An entry without a name is passed over by the checks and stays in the list.
                    if (!e.is_object() || !e.contains("name"))
                        continue;
                    const auto server = optText(e, "server");
                    if (isPlaceholderNode(server, field(e, "port"))) {
                        const QString name = jsonText(e["name"]);
                        // The name is stored before the erase, because e refers to the element
                        // that is about to go.
                        h.removed.insert(name);
                        appLog(
                            QStringLiteral(
                                "[ClashConfigService] ⏭️ patchClashConfig 跳过信息占位节点: %1 "
                                "(%2:%3)")
                                .arg(name, server.value_or(QString()), jsonText(field(e, "port"))));
                        list.erase(list.begin() + std::ptrdiff_t(i));
                        ++h.placeholders;
                    } else if (portOutOfRange(e, jsonText(e["name"]))) {
                        h.removed.insert(jsonText(e["name"]));
                        list.erase(list.begin() + std::ptrdiff_t(i));
                    } else {
                        // An empty text means the mapper found no problem and the entry stays.
                        if (const QString problem = ClashProxyMapper::entryProblem(e); !problem.isEmpty()) {
                            const QString name = jsonText(e["name"]);
                            appLog(
                                QStringLiteral(
                                    "[ClashConfigService] ⏭️ 跳过核心无法运行的节点: %1 (%2)")
                                    .arg(name, problem));
                            h.removed.insert(name);
                            list.erase(list.begin() + std::ptrdiff_t(i));
                        }
                    }
                }
                const bool campusOn = campustargets::anyValid(campus);
                // Comes after the removals, so no probe is spent on a dropped node.
                for (auto& e : list) {
                    normalizeHysteria2Auth(e);
                    if (campusOn && e.is_object())
                        campustargets::addCandidate(h.campusCandidates, e, campus);
                }
            }
            return h;
        });
        PatchedHead head = co_await std::move(reading);
        // Without a valid mapping or a candidate this yields an empty map, and the replacement
        // below is skipped.
        auto probing = campustargets::targetsOf(std::move(head.campusCandidates), campus);
        const QHash<QString, QString> targets = co_await std::move(probing);
        auto finishing = runOnWorker([head = std::move(head), targets, in]() mutable {
            Json& config = head.config;
            const QSet<QString>& removed = head.removed;
            if (const auto it = config.find("proxies"); it != config.end() && it->is_array()) {
                Json& list = *it;
                if (!targets.isEmpty())
                    for (auto& e : list) {
                        if (!e.is_object())
                            continue;
                        const auto server = optText(e, "server");
                        if (!server || !targets.contains(*server) || targets.value(*server) == *server)
                            continue;
                        appLog(QStringLiteral("[ClashConfigService] 🏫 [%1] server: %2 → %3")
                                   .arg(jsonText(field(e, "name")), *server, targets.value(*server)));
                        e["server"] = st(targets.value(*server));
                    }
                // Describing every node costs time on a long list, so it is done only when logging
                // is on.
                if (appLogEnabled())
                    for (const auto& e : list)
                        if (e.is_object() && e.contains("name"))
                            appLog(QStringLiteral("[ClashConfigService] 📌 节点[%1]: %2")
                                       .arg(jsonText(e["name"]), configlog::proxyMap(e)));
                QString kept =
                    QStringLiteral("[ClashConfigService] 📌 保留原始 proxies: %1 个节点").arg(list.size());
                if (head.placeholders > 0)
                    kept += QStringLiteral("（剔除占位 %1）").arg(head.placeholders);
                appLog(kept);
                // Must run before the renaming below, since removed holds the original names. A
                // member that names a dropped node would point at nothing.
                if (!removed.isEmpty())
                    if (const auto groups = config.find("proxy-groups");
                        groups != config.end() && groups->is_array())
                        for (auto& g : *groups) {
                            // A group without a proxies list, such as one fed by providers, is
                            // left alone.
                            if (!g.is_object() || !g.contains("proxies") || !g["proxies"].is_array())
                                continue;
                            Json members = Json::array();
                            for (auto& m : g["proxies"])
                                if (!(m.is_string() && removed.contains(q(m.get<std::string>()))))
                                    members.push_back(std::move(m));
                            // With A removed, [A, B] becomes [B], but [A] would become an empty
                            // list and gets DIRECT instead.
                            if (members.empty()) {
                                members.push_back("DIRECT");
                                appLog(QStringLiteral("[ClashConfigService] ⚠️ 组 [%1] "
                                                      "清完占位节点后为空，塞入 DIRECT 兜底")
                                           .arg(jsonText(field(g, "name"))));
                            }
                            g["proxies"] = std::move(members);
                        }
                for (auto& e : list)
                    normalizeProxyInPlace(e);
                // Node names must differ from each other and from the reserved ones, as groups
                // refer to both by name alone. The renames are then carried into the group
                // members, which would otherwise still use the old names.
                const QSet<QString> reserved = reservedNames(field(config, "proxy-groups"), false);
                const auto renames = CoreNames::makeUnique(list, reserved, in.word);
                if (const auto groups = config.find("proxy-groups"); groups != config.end())
                    CoreNames::remapGroupMembers(*groups, list, renames, reserved);
            }
            // Runs once nodes and groups have their final names, so a reference is judged against
            // what the core will see.
            dropDanglingReferences(config);
            Finished finished;
            // The user's rules go in before sanitizeRules, so they are subject to the same
            // clean-up as the subscription's.
            finished.customRulesMerged = mergeCustomRules(config, in.customRules);
            ClashRulesManager::injectCoreLoopbackException(config);
            sanitizeRules(config);
            // Follows the DNS merge on purpose: a listen address brought in by the template or an
            // override is also turned back to loopback.
            enforceLoopbackOnly(config);
            keepProvidersInHome(config);
            // Written last, since later edits to config would not reach the text.
            finished.text = writeConfigText(config);
            appLog(QStringLiteral("[ClashConfigService] ✅ SSPanel 配置修补完成"));
            configlog::lengthAndEnd(finished.text);
            return finished;
        });
        Finished done = co_await std::move(finishing);
        // Happens after the worker has finished, and only when the whole patch succeeded.
        recordCustomRules(in, done);
        co_return done.text;
    } catch (const std::exception& e) {
        // The text is copied out of the exception, which no longer exists after the handler. The
        // caller then receives its input back unpatched, as UTF-8.
        failure = errorText(e);
    }
    appLog(QStringLiteral("[ClashConfigService] ❌ 修补配置失败: ") + failure);
    appLog(QStringLiteral("[ClashConfigService] 堆栈: <no trace>"));
    co_return yamlText.toUtf8();
}
