#pragma once

#include "base/AppWide.h"

#include <QObject>

#include "coreconfig/OrderedMap.h"

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// The user's own routing rules: local lines typed in the custom rules screen and remote rule
// lists, parsed into core rule lines, merged into one list and kept in the secure store.
class CustomRulesService : public QObject, public AppWide<CustomRulesService> {
    Q_OBJECT
public:
    // Rules given without a policy get this placeholder; the builder maps it to the main group.
    static inline const QString kPlaceholderPolicy = QStringLiteral("Orvane");
    static constexpr int kFetchTimeoutMs = 10'000;

    // The User-Agent of remote rule requests (start-up hands in the network layer's).
    static void setUserAgentProvider(std::function<QString()> provider);

    QCoro::Task<> init();
    static QStringList parseRuleText(const QString& text);
    QCoro::Task<> mergeRules();
    QCoro::Task<int> addRemoteUrl(const QString& url);
    QCoro::Task<> removeRemoteUrl(const QString& url);
    // Fetches every URL again; a failed fetch keeps its cache. Completes with the number fetched.
    QCoro::Task<int> refreshRemoteRules();
    QCoro::Task<std::optional<QStringList>> fetchRemoteRules(const QString& url);
    QCoro::Task<> saveRemote();
    QStringList localRuleLines() const;
    QCoro::Task<> removeLocalRule(int index);
    QCoro::Task<> setLocalRules(const QString& text);
    QCoro::Task<> addStructuredRule(const QString& type, const QString& value, const QString& policy);

    QString rulesHash() const;
    // Keeps the hash of the merged rules and stores it without waiting for the write.
    void storeRulesHash();
    // The same for a hash taken earlier: that of the rules a configuration was built with.
    void storeRulesHash(const QString& hash);

    const QStringList& mergedRules() const { return m_merged; }
    const QStringList& remoteUrls() const { return m_remoteUrls; }
    const QString& localText() const { return m_localText; }
    std::optional<QString> storedHash() const { return m_hash; }
    std::optional<QStringList> cachedRemoteRules(const QString& url) const;

signals:
    // The merged rule list or the remote URLs changed.
    void rulesChanged();

private:
    QStringList m_remoteUrls;
    QString m_localText;
    OrderedMap<QStringList> m_remoteCache;
    QStringList m_merged;
    std::optional<QString> m_hash;
};
