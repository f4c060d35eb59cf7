#include "PpanelSubscriptionState.h"

#include "shell/AppLog.h"
#include "shell/Clock.h"
#include "shell/PreferenceStore.h"

#include <algorithm>

namespace {

PpanelSubscriptionState* g_override = nullptr;

qint64 whole(const Json& entry, const char* key) {
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_number())
        return 0;
    return it->is_number_integer() ? it->get<qint64>() : qint64(it->get<double>());
}

std::optional<qint64> idOf(const Json& entry) {
    const auto it = entry.find("id");
    if (it == entry.end() || !it->is_number())
        return std::nullopt;
    return whole(entry, "id");
}

QString selectedKey(qint64 user) {
    return QStringLiteral("ppanel_selected_subscribe_id_%1").arg(user);
}
QString promptedKey(qint64 user) {
    return QStringLiteral("ppanel_subscribe_prompted_%1").arg(user);
}

} // namespace

PpanelSubscriptionState::PpanelSubscriptionState(QObject* parent) : QObject(parent) {}

PpanelSubscriptionState* PpanelSubscriptionState::instance() {
    if (g_override)
        return g_override;
    static PpanelSubscriptionState state;
    return &state;
}

void PpanelSubscriptionState::setInstance(PpanelSubscriptionState* state) {
    g_override = state;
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
        const bool trafficLeft = traffic == 0 || whole(e, "upload") + whole(e, "download") < traffic;
        const int score = (notExpired ? 1 : 0) + (trafficLeft ? 1 : 0);
        if (best < 0 || score > bestScore || (score == bestScore && expire > bestExpiry)) {
            best = i;
            bestScore = score;
            bestExpiry = expire;
        }
    }
    return best;
}

QCoro::Task<> PpanelSubscriptionState::update(qint64 userId, QList<Json> entries) {
    PreferenceStore* prefs = PreferenceStore::instance();
    if (userId != m_userId) {
        m_userId = userId;
        m_selectedId.reset();
        m_restored = false;
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
        return whole(a, "expire_time") > whole(b, "expire_time");
    });
    m_entries = entries;
    try {
        if (!m_restored) {
            m_restored = true;
            if (!m_selectedId)
                m_selectedId = prefs->getInt(selectedKey(userId));
        }
        if (m_selectedId) {
            const bool listed = std::any_of(m_entries.begin(), m_entries.end(),
                                            [&](const Json& e) { return idOf(e) == m_selectedId; });
            if (!listed) {
                m_selectedId.reset();
                prefs->remove(selectedKey(userId));
            }
        }
        if (!m_selectedId && !m_entries.isEmpty()) {
            const int best = bestIndex(m_entries, Clock::instance()->nowMs() / 1000);
            m_selectedId = idOf(m_entries[best]);
        }
        if (m_entries.size() >= 2 && !prefs->getBool(promptedKey(userId))) {
            prefs->setBool(promptedKey(userId), true);
            emit pickRequested();
        }
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[PpanelSubscriptionState] update error: ") + errorText(e));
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

QCoro::Task<> PpanelSubscriptionState::select(qint64 subscriptionId) {
    m_selectedId = subscriptionId;
    if (m_userId > 0)
        PreferenceStore::instance()->setInt(selectedKey(m_userId), subscriptionId);
    co_return;
}

QCoro::Task<> PpanelSubscriptionState::clear() {
    m_entries.clear();
    m_userId = 0;
    m_selectedId.reset();
    m_restored = false;
    co_return;
}
