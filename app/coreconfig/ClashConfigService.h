#pragma once

#include "ClashRulesManager.h"
#include "ConfigBuilderEnv.h"
#include "models/Json.h"
#include "subscription/ProxyNode.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

// Every node of the subscription is a placeholder, or there is none: the message is the user's.
class NoUsableNodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    static NoUsableNodeError forCount(qsizetype given);
};

// Builds the text of the core's configuration. Holds the process-wide values every configuration
// of one run shares: the controller secret and the IPv6 switches.
class ClashConfigService {
public:
    static ClashConfigService* instance();
    ClashRulesManager& rules() { return m_rules; }

    // The short app word: the default name of the main proxy group and "$app_name".
    static QString appShortName();
    static QString appShortNameOf(const QString& bundleId);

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
    QCoro::Task<QString> generateClashConfigWithProvider(QMap<QString, QString> headers, QString fetchUrl);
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
