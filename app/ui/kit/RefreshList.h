#pragma once

#include <QScrollArea>

class Spinner;
class QVBoxLayout;

// A scrolling column that asks for a refresh when pulled down past its top (wheel or drag);
// while refreshing, a spinner stands above the first row.
class RefreshList : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int pullThreshold = 64;
    explicit RefreshList(QWidget* parent = nullptr);
    QVBoxLayout* rows() const { return m_rows; }
    void setRefreshing(bool refreshing);
    bool refreshing() const { return m_refreshing; }

signals:
    void refreshRequested();

protected:
    void wheelEvent(QWheelEvent* e) override;
    bool viewportEvent(QEvent* e) override;

private:
    void pull(int distance);
    QVBoxLayout* m_rows;
    Spinner* m_spinner;
    bool m_refreshing = false;
    int m_pulled = 0;
    int m_dragStart = -1;
};
