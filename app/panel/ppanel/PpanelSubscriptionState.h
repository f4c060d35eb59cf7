#pragma once

#include "base/AppWide.h"

#include "base/Json.h"

#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QSet>

#include <functional>
#include <optional>

// The PPanel user's subscriptions (a PPanel user may hold several) and the one chosen for the
// node list. The choice is kept per user in the preference store; writes go through one queue, in
// order, and those queued before a clear never land after it.
class PpanelSubscriptionState : public QObject, public AppWide<PpanelSubscriptionState> {
    Q_OBJECT
public:
    explicit PpanelSubscriptionState(QObject* parent = nullptr);

    static QString selectedIdKey(qint64 userId);
    static QString promptedKey(qint64 userId);

    // Stores the list (latest expiry first), keeps or chooses the selected entry; with two or
    // more entries and a user not yet asked, announces the list once (after this returns).
    QCoro::Task<> update(qint64 userId, QList<Json> entries);
    // The selected entry, else the first; none for an empty list.
    std::optional<Json> selected() const;
    // True when the selection changed (after its write has run).
    QCoro::Task<bool> select(qint64 subscriptionId);
    // Records that the user was asked (the current one was chosen again).
    QCoro::Task<> markPrompted();
    QCoro::Task<> clear();
    // Runs after every earlier queued action; an error is logged and does not break the chain.
    QCoro::Task<> enqueue(std::function<void()> action);

    const QList<Json>& entries() const { return m_entries; }
    std::optional<qint64> selectedId() const { return m_selectedId; }
    std::optional<qint64> userId() const { return m_userId; }

    // The best of a list: not expired and traffic left score a point each; ties go to the later
    // expiry, full ties to the earlier entry. Times in seconds.
    static int bestIndex(const QList<Json>& entries, qint64 nowSeconds);
    static std::optional<Json> pickBestSubscription(const QList<Json>& entries, qint64 nowSeconds);

signals:
    // Several subscriptions and the user was never asked: the pick dialog opens.
    void changes(QList<Json> entries);

private:
    QCoro::Task<> enqueueTagged(std::function<void()> action, quint64 generation);

    QList<Json> m_entries;
    std::optional<qint64> m_userId;
    std::optional<qint64> m_selectedId;
    bool m_restored = false;
    QSet<qint64> m_promptedUsers;
    QFuture<void> m_queue;
    quint64 m_generation = 0;
};

// The pick dialog, filled in by the UI: the id it closes with, or none when dismissed.
class PpanelSubscriptionPicker {
public:
    virtual ~PpanelSubscriptionPicker() = default;
    virtual QCoro::Task<std::optional<qint64>> pick(std::optional<qint64> preselected,
                                                    QList<Json> entries) = 0;

    static PpanelSubscriptionPicker* instance();
    static void setInstance(PpanelSubscriptionPicker* picker);
};

// Shows the picker preselecting the current id (else the best pick); none without a picker.
QCoro::Task<std::optional<qint64>> showSubscriptionPicker(std::optional<qint64> currentId,
                                                          QList<Json> entries);

// The main screen's answer to an announcement: ask, then select or mark as asked. Returns true
// when the selection changed (the caller then stops the connection, clears the subscription cache
// and refreshes the user).
QCoro::Task<bool> answerSubscriptionAnnouncement(PpanelSubscriptionState* state, QList<Json> entries);
