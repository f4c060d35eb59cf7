#include "panel/ppanel/PpanelSubscriptionState.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "base/Clock.h"
#include "base/JsonRead.h"
#include "storage/PreferenceStore.h"

#include <QPromise>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

PpanelSubscriptionPicker* g_picker = nullptr;

qint64 whole(const Json& entry, const char* key) {
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_number())
        return 0;
    return it->is_number_integer() ? it->get<qint64>() : jsonread::wholePart(it->get<double>());
}

std::optional<qint64> idOf(const Json& entry) {
    const auto it = entry.find("id");
    if (it == entry.end() || !it->is_number())
        return std::nullopt;
    return whole(entry, "id");
}

bool lists(const QList<Json>& entries, qint64 id) {
    return std::any_of(entries.begin(), entries.end(), [&](const Json& e) { return idOf(e) == id; });
}

qint64 nowSeconds() {
    return Clock::instance()->nowMs() / 1000;
}

} // namespace

PpanelSubscriptionState::PpanelSubscriptionState(QObject* parent) : QObject(parent) {
    QPromise<void> done;
    done.start();
    done.finish();
    m_queue = done.future();
}

QString PpanelSubscriptionState::selectedIdKey(qint64 user) {
    return QStringLiteral("ppanel_selected_subscribe_id_%1").arg(user);
}
QString PpanelSubscriptionState::promptedKey(qint64 user) {
    return QStringLiteral("ppanel_subscribe_prompted_%1").arg(user);
}

int PpanelSubscriptionState::bestIndex(const QList<Json>& entries, qint64 now) {
    int best = -1;
    int bestScore = -1;
    qint64 bestExpiry = 0;
    for (int i = 0; i < entries.size(); ++i) {
        const Json& e = entries[i];
        const qint64 expire = whole(e, "expire_time");
        const qint64 traffic = whole(e, "traffic");
        const bool notExpired = expire == 0 || expire > now;
        const bool trafficLeft =
            traffic == 0 || jsonread::clampedSum(whole(e, "upload"), whole(e, "download")) < traffic;
        const int score = (notExpired ? 1 : 0) + (trafficLeft ? 1 : 0);
        if (best < 0 || score > bestScore || (score == bestScore && expire > bestExpiry)) {
            best = i;
            bestScore = score;
            bestExpiry = expire;
        }
    }
    return best;
}

std::optional<Json> PpanelSubscriptionState::pickBestSubscription(const QList<Json>& entries, qint64 now) {
    if (entries.isEmpty())
        return std::nullopt;
    return entries[bestIndex(entries, now)];
}

QCoro::Task<> PpanelSubscriptionState::update(qint64 userId, QList<Json> entries) {
    PreferenceStore* prefs = PreferenceStore::instance();
    std::stable_sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
        return whole(a, "expire_time") > whole(b, "expire_time");
    });
    m_entries = entries;
    if (m_userId != userId) {
        m_userId = userId;
        m_selectedId.reset();
        m_restored = false;
    }
    if (!m_restored) {
        try {
            m_selectedId = prefs->getInt(selectedIdKey(userId));
            if (prefs->getBool(promptedKey(userId)))
                m_promptedUsers.insert(userId);
        } catch (const std::exception&) {
        }
        m_restored = true;
    }
    if (m_selectedId && !lists(m_entries, *m_selectedId)) {
        m_selectedId.reset();
        try {
            prefs->remove(selectedIdKey(userId));
        } catch (const std::exception&) {
        }
    }
    if (!m_selectedId && !m_entries.isEmpty())
        m_selectedId = idOf(m_entries[bestIndex(m_entries, nowSeconds())]);
    if (m_entries.size() > 1 && !m_promptedUsers.contains(userId)) {
        m_promptedUsers.insert(userId);
        // Listeners see the final selection: the announcement comes after this call has finished.
        const QList<Json> copy = m_entries;
        QTimer::singleShot(0, this, [this, copy]() { emit changes(copy); });
    }
    co_return;
}

std::optional<Json> PpanelSubscriptionState::selected() const {
    if (m_entries.isEmpty())
        return std::nullopt;
    for (const Json& e : m_entries) {
        if (m_selectedId && idOf(e) == m_selectedId)
            return e;
    }
    return m_entries.first();
}

QCoro::Task<> PpanelSubscriptionState::enqueue(std::function<void()> action) {
    co_await enqueueTagged(std::move(action), m_generation);
}

QCoro::Task<> PpanelSubscriptionState::enqueueTagged(std::function<void()> action, quint64 generation) {
    QFuture<void> previous = m_queue;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    m_queue = promise->future();
    // A write never runs inside its caller's turn, so a clear that follows at once still wins.
    if (previous.isFinished())
        co_await delayMs(0);
    else
        co_await previous;
    if (generation == m_generation) {
        try {
            action();
        } catch (const std::exception& e) {
            appLog(QStringLiteral("[PpanelSubscriptionState] persist op failed: ") + errorText(e));
        }
    }
    promise->finish();
}

QCoro::Task<bool> PpanelSubscriptionState::select(qint64 subscriptionId) {
    if (m_selectedId == subscriptionId || !lists(m_entries, subscriptionId))
        co_return false;
    m_selectedId = subscriptionId;
    if (m_userId) {
        const qint64 user = *m_userId;
        m_promptedUsers.insert(user);
        co_await enqueue([user, subscriptionId]() {
            PreferenceStore* prefs = PreferenceStore::instance();
            prefs->setInt(selectedIdKey(user), subscriptionId);
            prefs->setBool(promptedKey(user), true);
        });
    }
    co_return true;
}

QCoro::Task<> PpanelSubscriptionState::markPrompted() {
    if (!m_userId)
        co_return;
    const qint64 user = *m_userId;
    m_promptedUsers.insert(user);
    co_await enqueue([user]() { PreferenceStore::instance()->setBool(promptedKey(user), true); });
}

QCoro::Task<> PpanelSubscriptionState::clear() {
    ++m_generation;
    const std::optional<qint64> user = m_userId;
    m_entries.clear();
    m_userId.reset();
    m_selectedId.reset();
    m_restored = false;
    m_promptedUsers.clear();
    if (user) {
        const qint64 id = *user;
        co_await enqueue([id]() {
            PreferenceStore* prefs = PreferenceStore::instance();
            prefs->remove(selectedIdKey(id));
            prefs->remove(promptedKey(id));
        });
    }
}

PpanelSubscriptionPicker* PpanelSubscriptionPicker::instance() {
    return g_picker;
}
void PpanelSubscriptionPicker::setInstance(PpanelSubscriptionPicker* picker) {
    g_picker = picker;
}

QCoro::Task<std::optional<qint64>> showSubscriptionPicker(std::optional<qint64> currentId,
                                                          QList<Json> entries) {
    PpanelSubscriptionPicker* picker = PpanelSubscriptionPicker::instance();
    if (!picker)
        co_return std::nullopt;
    std::optional<qint64> preselected = currentId;
    if (!preselected) {
        const std::optional<Json> best = PpanelSubscriptionState::pickBestSubscription(entries, nowSeconds());
        if (best)
            preselected = idOf(*best);
    }
    const std::optional<qint64> chosen = co_await picker->pick(preselected, std::move(entries));
    co_return chosen;
}

QCoro::Task<bool> answerSubscriptionAnnouncement(PpanelSubscriptionState* state, QList<Json> entries) {
    const std::optional<qint64> chosen =
        co_await showSubscriptionPicker(state->selectedId(), std::move(entries));
    if (!chosen)
        co_return false; // dismissed: asked again next run
    const bool changed = co_await state->select(*chosen);
    if (!changed)
        co_await state->markPrompted();
    co_return changed;
}
