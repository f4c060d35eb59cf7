#pragma once

#include "ui/kit/View.h"
#include "ui/screens/home/NodeRowDelegate.h"

#include <QListView>

class ConnectionSettingsCard;
class IconButton;
class Navigator;
class NodeSelectionState;
class ProxyService;
class QLabel;
class QVBoxLayout;
class Spinner;
class Tween;
class KitTimer;

// The lazy node list: one painted row at a time; pulling down past the top asks for a refresh.
class NodeListView : public QListView {
    Q_OBJECT
public:
    NodeListView(NodeSelectionState& state, QWidget* parent = nullptr);
    NodeRowDelegate* rowDelegate() const { return m_delegate; }
    // The row a tap on `row` runs (node pick, auto pick or the information card).
    void activateRow(int row);
    void testRow(int row);

signals:
    void refreshRequested();

protected:
    void wheelEvent(QWheelEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    NodeSelectionState& m_state;
    NodeRowDelegate* m_delegate;
    Tween* m_spin;
    KitTimer* m_longPress;
    int m_pressedRow = -1;
    bool m_longPressed = false;
    int m_pulled = 0;
};

// The proxy groups of the running core: a header that opens the bar, one card per group, and the
// open group's members.
class NodeGroupBar : public View {
    Q_OBJECT
public:
    NodeGroupBar(NodeSelectionState& state, QWidget* parent = nullptr);
    void rebuild();
    void restyle() override;
    void retranslate() override { rebuild(); }

private:
    NodeSelectionState& m_state;
    QVBoxLayout* m_layout;
    QString m_signature;
};

// The node selection page.
class NodeSelectionView : public View {
    Q_OBJECT
public:
    NodeSelectionView(NodeSelectionState& state, ProxyService& proxy, Navigator& navigator,
                      QWidget* parent = nullptr);
    ~NodeSelectionView() override;

    NodeListView* list() const { return m_list; }
    ConnectionSettingsCard* settingsCard() const { return m_card; }
    void retranslate() override;
    void restyle() override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void sync();

    NodeSelectionState& m_state;
    QLabel* m_title;
    IconButton* m_close;
    IconButton* m_refresh;
    Spinner* m_refreshSpinner;
    IconButton* m_test;
    Spinner* m_testSpinner;
    ConnectionSettingsCard* m_card;
    NodeGroupBar* m_groups;
    NodeListView* m_list;
};

// The page's route; its argument is a map with "subscription", "currentNode" and
// "subscriptionUsable", and it closes with the choice map.
void registerNodeSelectionRoutes(Navigator& navigator);
