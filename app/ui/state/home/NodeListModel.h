#pragma once

#include "models/Subscription.h"

#include <QAbstractListModel>
#include <QColor>
#include <QHash>

#include <optional>
#include <utility>

// The node list's latency bands and rate line (the home screen's delay bands differ).
namespace nodelist {
// The latency colour bands; a negative delay is a failure.
QColor latencyColor(int ms);
// "2x", "1.5x"; the colour below, at and above 1.
QString rateText(double rate);
QColor rateColor(double rate, const QColor& neutral);
} // namespace nodelist

// The rows of the node list: the package information card (when information entries exist), the
// automatic choice, then one row per real node. Rows read the state at paint time, so a change of
// delays only repaints.
class NodeListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class RowKind { packageInfo, autoSelect, node };
    enum Role { kindRole = Qt::UserRole + 1, nodeIndexRole };
    using QAbstractListModel::QAbstractListModel;

    // A subscription's rows: the real nodes with their row index, and the information entries.
    struct Rows {
        QList<ProxyNode> nodes;
        QList<ProxyNode> info;
        QHash<QString, int> rowOf;
        // The rows these were compared with, when they name the same nodes in the same order and
        // have as many information entries.
        std::optional<std::pair<QList<ProxyNode>, QList<ProxyNode>>> sameAs;
    };
    // Splits a subscription and compares it with the rows `shown`; a pure function, so a large
    // subscription is split on a worker.
    static Rows split(const Subscription& subscription, const Rows& shown = {});
    // The rows shown now (shared, not copied).
    Rows rows() const { return {m_nodes, m_info, m_rowOf, std::nullopt}; }
    void setSubscription(const Subscription& subscription);
    // Shows rows that `split` made. When they name the nodes still shown, in their order, they
    // replace them in place, without a signal: the list keeps its layout and scroll position, and
    // its rows show the new nodes at their next paint (the state's change repaints them). Returns
    // the rows that were shown, for the caller to release where it suits it.
    Rows setRows(Rows rows);
    const QList<ProxyNode>& realNodes() const { return m_nodes; }
    const QList<ProxyNode>& infoEntries() const { return m_info; }
    RowKind kindAt(int row) const;
    // The real node of a node row.
    const ProxyNode* nodeAt(int row) const;
    int rowOfNode(const QString& name) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<ProxyNode> m_nodes;
    QList<ProxyNode> m_info;
    QHash<QString, int> m_rowOf;
};
