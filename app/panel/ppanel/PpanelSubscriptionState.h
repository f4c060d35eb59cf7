#pragma once

#include "models/Json.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

#include <optional>

// The PPanel user's subscriptions (a PPanel user may hold several) and the one chosen for the
// node list. The choice is kept per user in the preference store.
class PpanelSubscriptionState : public QObject {
    Q_OBJECT
public:
    explicit PpanelSubscriptionState(QObject* parent = nullptr);

    static PpanelSubscriptionState* instance();
    static void setInstance(PpanelSubscriptionState* state);

    // Stores the list (latest expiry first), keeps or chooses the selected entry; with two or
    // more entries and no prompt yet for this user, announces the list once.
    QCoro::Task<> update(qint64 userId, QList<Json> entries);
    // The selected entry, else the first; none for an empty list.
    std::optional<Json> selected() const;
    QCoro::Task<> select(qint64 subscriptionId);
    QCoro::Task<> clear();

    const QList<Json>& entries() const { return m_entries; }
    std::optional<qint64> selectedId() const { return m_selectedId; }
    qint64 userId() const { return m_userId; }

    // The best of a list: not expired and traffic left score a point each; ties go to the later
    // expiry, full ties to the earlier entry. Times in seconds.
    static int bestIndex(const QList<Json>& entries, qint64 nowSeconds);

signals:
    // Several subscriptions and the user was never asked: the pick dialog opens.
    void pickRequested();

private:
    QList<Json> m_entries;
    qint64 m_userId = 0;
    std::optional<qint64> m_selectedId;
    bool m_restored = false;
};
