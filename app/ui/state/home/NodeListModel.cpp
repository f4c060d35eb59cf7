/*
 * Splits a subscription into information entries and real nodes and serves them as the rows of a
 * flat list. split() touches no model state and prepares everything, including a comparison with
 * the rows shown; setRows() then swaps the result in, either in place or with a model reset. The
 * row index in rowOf, kindAt(), nodeAt() and rowCount() share one layout, so a change to the
 * leading rows has to be made in all of them.
 */
#include "ui/state/home/NodeListModel.h"

#include "ui/theme/AppTheme.h"

namespace nodelist {
// Upper bounds are exclusive: 99 ms is still excellent, 100 ms is good, and 500 ms falls into the
// last band. A failure gets grey, not the timeout colour.
QColor latencyColor(int ms) {
    const AppTheme& t = AppTheme::current();
    if (ms < 0)
        return QColor(0x9E9E9E);
    if (ms < 100)
        return t.configured(&ThemeConfig::delayExcellent);
    if (ms < 200)
        return t.configured(&ThemeConfig::delayGood);
    if (ms < 300)
        return t.configured(&ThemeConfig::delayMedium);
    if (ms < 500)
        return t.configured(&ThemeConfig::delaySlow);
    return t.configured(&ThemeConfig::delayTimeout);
}

QString rateText(double rate) {
    // Whole rates lose their decimals, so 2.0 gives "2x"; others are rounded to one decimal, so
    // 1.26 gives "1.3x".
    if (rate == double(qint64(rate)))
        return QString::number(qint64(rate)) + QLatin1Char('x');
    return QString::number(rate, 'f', 1) + QLatin1Char('x');
}

QColor rateColor(double rate, const QColor& neutral) {
    if (rate < 1)
        return QColor(0x22C55E);
    if (rate > 1)
        return QColor(0xF97316);
    return neutral;
}

} // namespace nodelist

NodeListModel::Rows NodeListModel::split(const Subscription& subscription, const Rows& shown) {
    Rows rows;
    bool anyInfo = false;
    for (const ProxyNode& n : subscription.nodes)
        if (isPlaceholderNode(n)) {
            anyInfo = true;
            break;
        }
    if (anyInfo) {
        for (const ProxyNode& n : subscription.nodes)
            (isPlaceholderNode(n) ? rows.info : rows.nodes).append(n);
    } else {
        // Without placeholders the list is assigned whole, which shares its storage instead of
        // copying node by node.
        rows.nodes = subscription.nodes;
    }
    // The first node row comes after the automatic choice and, if present, the information card:
    // three nodes take rows 1 to 3 without the card and 2 to 4 with it. When a name occurs twice,
    // its last row wins in the hash.
    const int first = rows.info.isEmpty() ? 1 : 2;
    rows.rowOf.reserve(rows.nodes.size());
    for (int i = 0; i < rows.nodes.size(); ++i)
        rows.rowOf.insert(rows.nodes[i].name, first + i);
    // The sizes are compared first because std::equal reads as many elements from the shown list
    // as the new one has.
    const bool sameNames =
        rows.info.size() == shown.info.size() && rows.nodes.size() == shown.nodes.size() &&
        std::equal(rows.nodes.begin(), rows.nodes.end(), shown.nodes.begin(),
                   [](const ProxyNode& a, const ProxyNode& b) { return a.name == b.name; });
    if (sameNames)
        rows.sameAs.emplace(shown.nodes, shown.info);
    return rows;
}

void NodeListModel::setSubscription(const Subscription& subscription) {
    setRows(split(subscription, rows()));
}

NodeListModel::Rows NodeListModel::setRows(Rows rows) {
    // The comparison holds only for the rows it was made with: another change may have come first.
    const bool inPlace = rows.sameAs && rows.sameAs->first.isSharedWith(m_nodes) &&
                         rows.sameAs->second.isSharedWith(m_info) && !m_nodes.isEmpty();
    // The swap below puts the old lists into the returned rows, so the comparison's extra
    // references to them are let go here.
    rows.sameAs.reset();
    if (!inPlace)
        beginResetModel();
    std::swap(m_nodes, rows.nodes);
    std::swap(m_info, rows.info);
    std::swap(m_rowOf, rows.rowOf);
    // In place the rows only repaint, as for a change of delays (see redraw): a model-wide
    // dataChanged would make the list lay out every row again.
    if (!inPlace)
        endResetModel();
    return rows;
}

int NodeListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_nodes.size()) + 1 + (m_info.isEmpty() ? 0 : 1);
}

NodeListModel::RowKind NodeListModel::kindAt(int row) const {
    if (!m_info.isEmpty() && row == 0)
        return RowKind::packageInfo;
    return row == (m_info.isEmpty() ? 0 : 1) ? RowKind::autoSelect : RowKind::node;
}

const ProxyNode* NodeListModel::nodeAt(int row) const {
    // Undoes the offset used in split(). The information card and automatic rows give a negative
    // index and so null. The pointer leads into m_nodes: use it before the rows are replaced.
    const int i = row - (m_info.isEmpty() ? 1 : 2);
    return i >= 0 && i < m_nodes.size() ? &m_nodes[i] : nullptr;
}

int NodeListModel::rowOfNode(const QString& name) const {
    return m_rowOf.value(name, -1);
}

QVariant NodeListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    if (role == kindRole)
        return int(kindAt(index.row()));
    if (role == Qt::DisplayRole) {
        if (const ProxyNode* n = nodeAt(index.row()))
            return n->name;
    }
    return {};
}
