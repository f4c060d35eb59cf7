#pragma once

#include "base/Json.h"
#include "coreconfig/ConfigBuilderEnv.h"

#include <QCoroTask>
#include <QSet>
#include <QStringList>

#include <optional>
#include <utility>

// Owns the rule template (the packaged one, the fallback, the remote ones) and rewrites the
// template's proxy groups and rules for a set of nodes.
class ClashRulesManager {
public:
    static inline const QString kPreProxyGroup = QStringLiteral("🔒 前置代理");
    static inline const QString kAutoSelectGroup = QStringLiteral("♻️ 自动选择");

    // Templates.
    QCoro::Task<Json> loadBuiltInTemplate();
    static Json fallbackTemplate();
    QCoro::Task<std::optional<Json>> loadRemoteTemplates();
    static Json mergeTemplate(const Json& base, const Json& remote, bool replace);
    static QString normalizeRulePolicyCase(const QString& rule);
    void setRuleSources(const QList<ClashRulesConfig>& sources);
    bool replaceFlag() const { return m_replace; }
    const QList<ClashRulesConfig>& ruleSources() const { return m_sources; }
    // A parsed document as a plain map; throws when it is not a map.
    static Json toPlainMap(const Json& value, const char* what);
    static Json toPlainMap(Json&& value, const char* what);

    // Groups and rules.
    // How a rewritten group holds its members: as values, or as one written list (see
    // Yaml::writtenList), for a configuration that is only written from here on.
    enum class MemberLists { values, written };
    // The template's groups for the nodes: a group without members takes every node, one that
    // lists members takes every node after them (or those its "/pattern/" entries match), members
    // that name nothing are dropped, and a group left empty goes.
    static Json rewriteTemplateGroups(const Json& groups, const QStringList& nodeNames,
                                      MemberLists form = MemberLists::values);
    static Json rewriteGroupsForProvider(const Json& groups);
    static void ensureLazyDefault(Json& group);
    static bool matchesGroupRegex(const QString& entry, const QString& name);
    static void addPreProxyGroup(Json& config, const QStringList& preProxyNames,
                                 const QString& fallbackGroup);
    static QString mapCustomRulePolicy(const QString& rule, const QString& mainGroup);
    // The policy of a rule with the main group in its place when it is none of `known` (names as
    // written, "$app_name" resolved).
    static QString ensureKnownPolicy(const QString& rule, const QString& mainGroup,
                                     const QSet<QString>& known);
    // Where the policy field of a rule lies (start, length): the last field, or the one before a
    // trailing option; none without one.
    static std::optional<std::pair<qsizetype, qsizetype>> policySpan(const QString& rule);
    static void addForcedPreProxyRules(Json& config, const BuilderConfig& appConfig);
    static void injectCoreLoopbackException(Json& config);
    static std::optional<QString> coreProcessName();
    static std::optional<QString> coreArchitecture();

private:
    std::optional<Json> m_builtIn;
    QList<ClashRulesConfig> m_sources;
    std::optional<Json> m_mergedRemote;
    bool m_replace = false;
};

// The first "select" group with a non-empty name: the main group the rules and nodes point at.
std::optional<QString> firstSelectGroupName(const Json& config);
