#pragma once

#include "base/AppWide.h"

#include <QObject>

#include "base/Json.h"
#include "coreconfig/ClashRulesManager.h"
#include "coreconfig/ConfigBuilderEnv.h"
#include "models/ProxyNode.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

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

    // Generation paths.
    QCoro::Task<QString> generateClashConfig(QList<ProxyNode> nodes);
    QCoro::Task<QString> generateClashConfigWithRawProxies(Json rawProxies);
    // Headers whose names differ only in case are one header: the first keeps its place, the last
    // gives the value.
    QCoro::Task<QString> generateClashConfigWithProvider(HeaderList headers, QString fetchUrl);
    // The subscription's own document patched; the given text unchanged on any error.
    QCoro::Task<QString> patchClashConfig(QString yamlText);
    void setRuleSources(const QList<ClashRulesConfig>& sources) { m_rules.setRuleSources(sources); }

    // Steps shared by the paths.
    QCoro::Task<Json> loadAndMergeTemplate();
    QCoro::Task<QString> finishConfig(QString shortWord, QStringList preProxyNames, Json proxies,
                                      QStringList nodeNames, Json config);
    QStringList addPreProxyNodes(Json& proxies, const BuilderConfig& appConfig);
    QCoro::Task<QList<CampusNetworkMapping>> loadCampusConfig();
    QCoro::Task<QHash<QString, QString>> resolveCampusTargets(Json proxies,
                                                              QList<CampusNetworkMapping> mappings);
    static int applyCampusTarget(Json& proxy, const QHash<QString, QString>& targets, const QString& name);
    static Json dropNullValues(const Json& value);
    static void dropNullsInPlace(Json& value);
    QCoro::Task<> mergeCustomRules(Json& config);
    static void sanitizeRules(Json& config);
    static QPair<QStringList, int> sanitizeRuleList(const QStringList& rules);
    static QString sanitizeRule(const QString& rule);
    static void normalizeHysteria2Auth(Json& proxy);
    static Json normalizeProxy(const Json& proxy);
    // Gives every proxy a name that no built-in, group or other proxy holds (the pre-proxy group
    // included when asked) and puts the new names in place in `names` (one per proxy); false
    // when no name changed.
    static bool makeProxyNamesUnique(Json& proxies, const Json& groups, bool withPreProxyGroup,
                                     QStringList& names);
    // A name as it is written: "$app_name" replaced by the short app word.
    static QString resolvedName(const QString& name);
    // Loopback only: the proxy, the controller and the DNS listener never face the network.
    static void enforceLoopbackOnly(Json& config);
    // The core reads provider files only inside its home (a relative path without ".."): a file
    // provider elsewhere is dropped with the groups' references to it, any other provider loses the
    // path (an http provider then caches where the core chooses).
    static void keepProvidersInHome(Json& config);

    // DNS and IPv6.
    static void mergeDns(Json& config, const QString& label, const BuilderConfig& appConfig);
    static void applyRemoteNameservers(Json& config, const DnsConfig& dns);
    static void applyIpv6(Json& config);
    static void logDnsState(const Json& config, const QString& phase, const QString& label);

    // Writes the map and puts the short app word in place of "$app_name".
    static QString writeConfigText(const Json& config);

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
    // The campus targets of the built proxies (none without a valid mapping).
    QCoro::Task<QHash<QString, QString>> campusTargetsOf(const QList<QPair<QString, Json>>& pairs,
                                                         const QList<CampusNetworkMapping>& campus);

    ClashRulesManager m_rules;
};
