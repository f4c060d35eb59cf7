#pragma once

#include "config/NetworkSections.h"
#include "core/ProxyManagers.h"

#include <QHash>
#include <QSet>

#include <functional>

class CoreController;

// Latency of the subscription's nodes, one node or a whole list in groups of 20, by the
// controller's delay test or a TCP connect as the remote configuration says.
class DelayTestService : public DelayTestPort {
public:
    static constexpr int kGroupSize = 20;

    using ConfigSource = std::function<DelayTestConfig()>;
    using ReductionSource = std::function<int()>;
    // `coreReady` tells whether the core runs the user's configuration. The test settings and the
    // shown reduction come from the caller (the proxy service's standard part reads the app's
    // configuration); an empty source means the defaults and no reduction.
    DelayTestService(CoreController* controller, std::function<bool()> coreReady, ConfigSource config,
                     ReductionSource reduction);

    void setProgressCallback(std::function<void()> callback) override { m_progress = std::move(callback); }
    // The nodes of the current subscription, so a single node maps to its name in the core.
    void setNodesSource(std::function<QList<ProxyNode>()> source) { m_nodes = std::move(source); }
    bool isTestingDelays() const override { return m_testing; }
    QCoro::Task<bool> testAll(QList<ProxyNode> nodes, bool automatic) override;
    QCoro::Task<int> testNode(ProxyNode node) override;
    QCoro::Task<> testOne(ProxyNode node, QString coreName);
    void clearResults() override;
    int adjustDelay(int ms) const;
    static int adjustDelay(int ms, int percent);
    QHash<QString, int> displayedDelays() const override;
    QSet<QString> testingNodeNames() const override { return m_testingNodes; }
    const QHash<QString, int>& delays() const { return m_delays; }
    const QSet<QString>& testingNodes() const { return m_testingNodes; }
    void notifyProgress() const;

    // The least time a single test shows its spinner; tests shorten it.
    int spinnerMinimumMs = 300;
    int timeoutMs = 5000;

private:
    QCoro::Task<int> measure(const ProxyNode& node, const QString& coreName, const DelayTestMethod& method);
    QCoro::Task<QStringList> coreNames(const QList<ProxyNode>& nodes, bool viaCore);

    CoreController* m_controller;
    std::function<bool()> m_coreReady;
    ConfigSource m_config;
    ReductionSource m_reduction;
    std::function<void()> m_progress;
    std::function<QList<ProxyNode>()> m_nodes;
    QHash<QString, int> m_delays;
    // The displayed table, worked out from m_shownFrom with m_shownReduction.
    mutable QHash<QString, int> m_shown;
    mutable QHash<QString, int> m_shownFrom;
    mutable int m_shownReduction = 0;
    QSet<QString> m_testingNodes;
    bool m_testing = false;
};
