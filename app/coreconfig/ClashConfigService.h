#pragma once

#include "base/AppWide.h"

#include <QObject>

#include "base/Json.h"
#include "coreconfig/ClashRulesManager.h"
#include "coreconfig/ConfigBuilderEnv.h"
#include "coreconfig/DnsOverridesService.h"
#include "models/ProxyNode.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Request headers in the order they are sent.
using HeaderList = QList<QPair<QString, QString>>;

// Every node of the subscription is a placeholder, or there is none: the message is the user's.
class NoUsableNodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    static NoUsableNodeError forCount(qsizetype given);
};

// Builds the text of the core's configuration. Holds the process-wide values every configuration
// of one run shares: the controller secret and the IPv6 switches.
class ClashConfigService : public QObject, public AppWide<ClashConfigService> {
    Q_OBJECT
public:
    ClashRulesManager& rules() { return m_rules; }

    // The short app word: the default name of the main proxy group and "$app_name".
    static QString appShortName();

    // The controller secret of this run: made with the first configuration, never replaced.
    static std::optional<QString> controllerSecret();
    // Draws a new 16-character secret and keeps it for the run.
    static QString randomSecret();
    // The secret, drawing it first when this run has none yet.
    static QString ensureControllerSecret();

    static bool userIpv6();
    static void setUserIpv6(bool on);
    static bool tunAutoIpv6();
    static void setTunAutoIpv6(bool on);

    // Generation paths. The text comes as the UTF-8 bytes the patches and the hand-off take.
    QCoro::Task<QByteArray> generateClashConfig(QList<ProxyNode> nodes);
    QCoro::Task<QByteArray> generateClashConfigWithRawProxies(Json rawProxies);
    // Headers whose names differ only in case are one header: the first keeps its place, the last
    // gives the value.
    QCoro::Task<QByteArray> generateClashConfigWithProvider(HeaderList headers, QString fetchUrl);
    // The subscription's own document patched; the given text unchanged on any error.
    QCoro::Task<QByteArray> patchClashConfig(QString yamlText);
    void setRuleSources(const QList<ClashRulesConfig>& sources) { m_rules.setRuleSources(sources); }

    // What the finishing steps read of the application. Taken on the UI thread (drawing the secret
    // if none is drawn yet), so the steps themselves run on a worker.
    struct FinishInputs {
        QString word;
        QString secret;
        QStringList customRules;
        QString customRulesHash;
        BuilderConfig appConfig;
    };
    static FinishInputs finishInputs();
    struct Finished {
        QByteArray text;
        bool customRulesMerged = false;
    };
    // The steps every node path ends with, as a pure function of its inputs: unique names, groups,
    // the pre-proxy group, the secret, the custom and forced rules, the loopback rules, and the text.
    // `proxies` holds the pre-proxy entries first, then the node entries, which come without empty
    // values.
    static Finished finishConfig(const FinishInputs& in, QStringList preProxyNames, Json proxies,
                                 QStringList nodeNames, Json config);
    // Node entries written as the items of the configuration's proxy list as they were mapped (see
    // `Yaml::appendItem`), with the name each holds.
    struct WrittenProxies {
        std::string text;
        // The texts of the later slices of a list written in slices, in order. They are not joined:
        // each is copied once, into the finished text.
        std::vector<std::string> laterSlices;
        std::vector<size_t> starts; // where each entry begins in `text` and the later slices in a row
        std::vector<std::string> coreNames;
        QStringList names;
        int skipped = 0;
    };
    // The same steps over written node entries; `proxies` holds the pre-proxy entries only.
    static Finished finishConfig(const FinishInputs& in, QStringList preProxyNames, Json proxies,
                                 WrittenProxies nodes, Json config);
    // Keeps the hash of the custom rules a finished configuration holds.
    static void recordCustomRules(const FinishInputs& in, const Finished& done);

    // Steps shared by the paths.
    QCoro::Task<Json> loadAndMergeTemplate();
    QStringList addPreProxyNodes(Json& proxies, const BuilderConfig& appConfig);
    QCoro::Task<QList<CampusNetworkMapping>> loadCampusConfig();
    QCoro::Task<QHash<QString, QString>> resolveCampusTargets(Json proxies,
                                                              QList<CampusNetworkMapping> mappings);
    static int applyCampusTarget(Json& proxy, const QHash<QString, QString>& targets, const QString& name);
    static Json dropNullValues(const Json& value);
    static void dropNullsInPlace(Json& value);
    // The custom rules in front of the configuration's own; false when there are none (or they
    // could not be merged).
    static bool mergeCustomRules(Json& config, const QStringList& rules);
    // The same where the proxies' names are given (the list is written ahead of time).
    static bool mergeCustomRules(Json& config, const QStringList& rules, const QStringList& proxyNames);
    static void sanitizeRules(Json& config);
    // A subscription's own groups and rules may name what it never defines (a member, a provider
    // in "use", a rule's policy, a RULE-SET); the core refuses each. Such members and providers are
    // dropped (an emptied group falls back to DIRECT), a rule's unknown policy becomes the main group
    // and a rule of an undefined rule set is dropped, each with a log line.
    static void dropDanglingReferences(Json& config);
    static QPair<QStringList, int> sanitizeRuleList(const QStringList& rules);
    static QString sanitizeRule(const QString& rule);
    static void normalizeHysteria2Auth(Json& proxy);
    static Json normalizeProxy(const Json& proxy);
    static void normalizeProxyInPlace(Json& proxy);
    // Gives every proxy a name that no built-in, group or other proxy holds (the pre-proxy group
    // included when asked) and puts the new names in place in `names` (one per proxy); false
    // when no name changed.
    static bool makeProxyNamesUnique(Json& proxies, const Json& groups, bool withPreProxyGroup,
                                     QStringList& names);
    // A name as it is written: "$app_name" replaced by the short app word.
    static QString resolvedName(const QString& name);
    // Loopback only: the proxy, the controller and the DNS listener never face the network.
    static void enforceLoopbackOnly(Json& config);
    // The core reads proxy and rule provider files only inside its home (a relative path without
    // ".."): a file provider elsewhere is dropped with the groups' or rules' references to it, any
    // other provider loses the path (an http provider then caches where the core chooses).
    static void keepProvidersInHome(Json& config);

    // DNS and IPv6. The overrides and switches given are those of this run, for a worker.
    static void mergeDns(Json& config, const QString& label, const BuilderConfig& appConfig);
    static void mergeDns(Json& config, const QString& label, const BuilderConfig& appConfig,
                         const DnsOverridesService::Entries& overrides);
    static void applyRemoteNameservers(Json& config, const DnsConfig& dns);
    static void applyIpv6(Json& config);
    static void applyIpv6(Json& config, bool user, bool tunAuto);
    static void logDnsState(const Json& config, const QString& phase, const QString& label);

    // Writes the map and puts the short app word in place of "$app_name".
    static QByteArray writeConfigText(const Json& config);
    // The same where written proxy items stand outside the document, in pieces: its proxy list
    // holds their place (`Yaml::kItemsSlot`).
    static QByteArray writeConfigText(const Json& config, std::span<const std::string_view> items);

signals:
    // One of the IPv6 switches changed.
    void ipv6Changed();

private:
    // The template, the mixed port, the pre-proxy entries and the campus mappings of a generation.
    struct TemplateStart {
        Json config;
        Json proxies;
        QStringList preNames;
        QList<CampusNetworkMapping> campus;
    };
    QCoro::Task<TemplateStart> beginFromTemplate();
    // Proxies built on a worker, with the few entries ({server, port}) the campus probes need.
    struct BuiltProxies {
        QList<QPair<QString, Json>> pairs;
        Json campusCandidates;
        int skipped = 0;
    };
    static BuiltProxies mapNodes(const QList<ProxyNode>& nodes, const QList<CampusNetworkMapping>& campus);
    // The nodes from `from` up to `to`, as above.
    static BuiltProxies mapNodes(const QList<ProxyNode>& nodes, qsizetype from, qsizetype to,
                                 const QList<CampusNetworkMapping>& campus);
    // The same, a large list in slices on several workers at once; the result and the lines logged
    // keep the list's order. Runs on a worker.
    static BuiltProxies mapNodesInSlices(const QList<ProxyNode>& nodes,
                                         const QList<CampusNetworkMapping>& campus);
    // The mapping as written entries (no campus mapping: its targets change the entries later).
    static WrittenProxies writeNodes(const QList<ProxyNode>& nodes, qsizetype from, qsizetype to);
    static WrittenProxies writeNodesInSlices(const QList<ProxyNode>& nodes);
    static BuiltProxies cleanRawProxies(Json rawProxies, const QList<CampusNetworkMapping>& campus);
    // Adds the server and port of a proxy whose server has a campus mapping.
    static void addCampusCandidate(Json& candidates, const Json& proxy,
                                   const QList<CampusNetworkMapping>& campus);
    // The campus targets of the candidates (none without a valid mapping).
    QCoro::Task<QHash<QString, QString>> campusTargetsOf(Json candidates,
                                                         const QList<CampusNetworkMapping>& campus);

    ClashRulesManager m_rules;
    // The last configuration made from nodes, with what it was made of. Asked again for equal nodes
    // and inputs, it is not made again: the connect after the latency test's start asks for the
    // very configuration that start made.
    struct LastFromNodes {
        QList<ProxyNode> nodes;
        Json config;
        Json proxies;
        QString word;
        QString secret;
        QStringList customRules;
        QString customRulesHash;
        Finished done;
    };
    std::optional<LastFromNodes> m_lastFromNodes;
    // Records what a generation from nodes made (the custom rules' hash, the text for next time).
    void keepMade(const FinishInputs& in, const Finished& done, std::optional<LastFromNodes> made);
    // The steps after the proxy list: groups, the pre-proxy group, the secret, the rules, the text.
    // The custom rules may name the proxies: `proxyNames` when the list is written, else read from it.
    // `items`: the pieces of the written proxy items whose place the document's list holds, if any.
    static Finished finishSteps(const FinishInputs& in, QStringList preNames, const QStringList& nodeNames,
                                const QStringList* proxyNames, Json config,
                                std::span<const std::string_view> items = {});
};
