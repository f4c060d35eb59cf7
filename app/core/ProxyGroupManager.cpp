#include "core/ProxyGroupManager.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "core/CoreController.h"
#include "coreconfig/ClashConfigService.h"
#include "coreconfig/CoreNames.h"
#include "storage/SecureStorage.h"

#include <string_view>
#include <tuple>
#include <unordered_map>

namespace {
const QString kSelections = QStringLiteral("proxy_group_selections");
const QString kGroupData = QStringLiteral("proxy_group_data");
const QString kTag = QStringLiteral("[ProxyGroupManager] ");

void log(const QString& line) {
    appLog(kTag + line);
}

QString text(const Json& v) {
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    if (v.is_null())
        return QString();
    return QString::fromStdString(v.dump());
}

QString lowerType(const Json& entry) {
    if (!entry.is_object())
        return QString();
    const auto it = entry.find("type");
    return it == entry.end() ? QString() : text(*it).toLower();
}

bool isSelector(const Json& entry) {
    const QString t = lowerType(entry);
    return t == QLatin1String("selector") || t == QLatin1String("select");
}

// The members of a group entry as text, empty ones left out.
QStringList membersOf(const Json& entry) {
    QStringList out;
    if (!entry.is_object())
        return out;
    const auto all = entry.find("all");
    if (all == entry.end() || !all->is_array())
        return out;
    for (const auto& m : *all)
        if (const QString name = text(m); !name.isEmpty())
            out << name;
    return out;
}

const Json* entryOf(const Json& proxies, const QString& name) {
    if (!proxies.is_object())
        return nullptr;
    const auto it = proxies.find(name.toStdString());
    return it == proxies.end() ? nullptr : &*it;
}

// The entries of a reply by name. The reply lists every node, and a look-up in its ordered map
// walks the entries, so a search over all groups and members would be quadratic.
class EntryIndex {
public:
    explicit EntryIndex(const Json& proxies) {
        if (!proxies.is_object())
            return;
        m_entries.reserve(proxies.size());
        for (auto it = proxies.begin(); it != proxies.end(); ++it)
            m_entries.emplace(it.key(), &*it);
    }
    const Json* find(const QString& name) const {
        const auto it = m_entries.find(name.toStdString());
        return it == m_entries.end() ? nullptr : it->second;
    }

private:
    std::unordered_map<std::string_view, const Json*> m_entries;
};

bool hasRealMemberIn(const Json& group, const EntryIndex& entries) {
    if (!group.is_object() || !group.contains("all") || !group["all"].is_array())
        return false;
    for (const QString& member : membersOf(group)) {
        if (ProxyGroupManager::builtinNames().contains(member))
            continue;
        const Json* entry = entries.find(member);
        if (!entry || !entry->is_object())
            return true;
        if (!entry->contains("type"))
            continue;
        if (!ProxyGroupManager::isGroupType(*entry))
            return true;
    }
    return false;
}

// The stored choices whose group still lists the chosen member, and how many were dropped.
std::pair<QMap<QString, QString>, int> keptSelections(QMap<QString, QString> selections, const Json& groups) {
    QHash<QString, QStringList> members;
    if (groups.is_array())
        for (const auto& g : groups)
            if (g.is_object() && g.contains("name"))
                if (const QString name = text(g["name"]); !members.contains(name))
                    members.insert(name, membersOf(g));
    int removed = 0;
    for (auto it = selections.begin(); it != selections.end();) {
        const auto found = members.constFind(it.key());
        if (found == members.constEnd() || !found->contains(it.value())) {
            it = selections.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return {std::move(selections), removed};
}
} // namespace

const QStringList& ProxyGroupManager::mainGroupCandidates() {
    static const QStringList names = {QStringLiteral("🚀 节点选择"), QStringLiteral("🚀节点选择"),
                                      QStringLiteral("节点选择"),   QStringLiteral("V2Board"),
                                      QStringLiteral("PROXY"),      QStringLiteral("Proxy"),
                                      QStringLiteral("🚀 Proxy"),    QStringLiteral("🚀Proxy"),
                                      QStringLiteral("🔰国外流量"),  QStringLiteral("国外流量")};
    return names;
}

const QStringList& ProxyGroupManager::builtinNames() {
    static const QStringList names = {QStringLiteral("GLOBAL"), QStringLiteral("DIRECT"),
                                      QStringLiteral("REJECT"), QStringLiteral("REJECT-DROP"),
                                      QStringLiteral("PASS"),   QStringLiteral("COMPATIBLE")};
    return names;
}

bool ProxyGroupManager::isGroupType(const Json& entry) {
    // The configuration's spellings and the controller's ("URLTest", "LoadBalance").
    static const QStringList types = {
        QStringLiteral("selector"),    QStringLiteral("select"),   QStringLiteral("url-test"),
        QStringLiteral("urltest"),     QStringLiteral("fallback"), QStringLiteral("load-balance"),
        QStringLiteral("loadbalance"), QStringLiteral("relay"),    QStringLiteral("smart")};
    return types.contains(lowerType(entry));
}

ProxyGroupManager::ProxyGroupManager(CoreController* controller, std::function<void()> onChanged)
    : m_controller(controller), m_onChanged(std::move(onChanged)) {}

std::optional<QString> ProxyGroupManager::findMainGroupName(const Json& proxies) const {
    if (!proxies.is_object())
        return std::nullopt;
    const EntryIndex entries(proxies);
    QStringList order;
    if (const Json* global = entries.find(QStringLiteral("GLOBAL")))
        order = membersOf(*global);
    for (auto it = proxies.begin(); it != proxies.end(); ++it)
        order << QString::fromStdString(it.key());
    order.removeDuplicates();
    std::optional<QString> firstSelector, firstWithNode;
    for (const QString& name : std::as_const(order)) {
        const Json* entry = entries.find(name);
        if (!entry || !isSelector(*entry))
            continue;
        if (mainGroupCandidates().contains(name))
            return name;
        if (builtinNames().contains(name))
            continue;
        if (!firstSelector)
            firstSelector = name;
        if (!firstWithNode && hasRealMemberIn(*entry, entries))
            firstWithNode = name;
    }
    return firstWithNode ? firstWithNode : firstSelector;
}

bool ProxyGroupManager::hasRealMember(const Json& group, const Json& proxies) {
    return hasRealMemberIn(group, EntryIndex(proxies));
}

QString ProxyGroupManager::findAutoSelectGroupName(const Json& proxies) {
    const QString autoNode = ProxyConnectionState::kAutoNode;
    if (proxies.is_object())
        for (auto it = proxies.begin(); it != proxies.end(); ++it)
            if (const QString key = QString::fromStdString(it.key()); key.contains(autoNode))
                return key;
    return autoNode;
}

QCoro::Task<Json> ProxyGroupManager::getProxyGroups() {
    try {
        Json proxies = co_await m_controller->getProxies();
        co_return proxies;
    } catch (const std::exception& e) {
        log(QStringLiteral("获取代理组信息失败: ") + errorText(e));
        co_return Json::object();
    }
}

QCoro::Task<bool> ProxyGroupManager::switchGroup(QString group, QString node, ProxyState state) {
    try {
        log(QStringLiteral("切换策略组: %1 -> %2").arg(group, node));
        co_await saveGroupSelection(group, node);
        if (state == ProxyState::running) {
            co_await m_controller->changeProxy(group, node);
            log(QStringLiteral("✅ 策略组热切换成功"));
        } else {
            log(QStringLiteral("⚠️ 代理未运行，已缓存选择，连接后自动生效"));
        }
        if (m_onChanged)
            m_onChanged();
        co_return true;
    } catch (const std::exception& e) {
        log(QStringLiteral("❌ 策略组切换失败: ") + errorText(e));
        co_return false;
    }
}

QCoro::Task<> ProxyGroupManager::saveGroupSelection(QString group, QString node) {
    try {
        const QMap<QString, QString> current = co_await loadGroupSelections();
        Json doc = Json::object();
        for (auto it = current.cbegin(); it != current.cend(); ++it)
            doc[it.key().toStdString()] = it.value().toStdString();
        doc[group.toStdString()] = node.toStdString();
        co_await SecureStorage::write(kSelections, QString::fromStdString(doc.dump()));
        log(QStringLiteral("💾 策略组选择已缓存: %1 -> %2").arg(group, node));
    } catch (const std::exception& e) {
        log(QStringLiteral("策略组选择缓存失败: ") + errorText(e));
    }
}

QCoro::Task<QMap<QString, QString>> ProxyGroupManager::loadGroupSelections() {
    QMap<QString, QString> out;
    try {
        const std::optional<QString> stored = co_await SecureStorage::read(kSelections);
        if (!stored || stored->isEmpty())
            co_return out;
        const Json doc = Json::parse(stored->toStdString());
        if (doc.is_object())
            for (auto it = doc.begin(); it != doc.end(); ++it)
                out.insert(QString::fromStdString(it.key()), text(*it));
    } catch (const std::exception& e) {
        log(QStringLiteral("加载策略组选择失败: ") + errorText(e));
        out.clear();
    }
    co_return out;
}

QCoro::Task<> ProxyGroupManager::saveMainGroupSelection(QString node) {
    if (node.isEmpty())
        co_return;
    try {
        const Json groups = co_await getProxyGroups();
        if (groups.empty())
            co_return;
        const std::optional<QString> main = findMainGroupName(groups);
        if (!main)
            co_return;
        QString choice = node;
        if (choice == ProxyConnectionState::kAutoNode) {
            choice = findAutoSelectGroupName(groups);
            if (choice == ProxyConnectionState::kAutoNode)
                co_return;
        }
        const Json* entry = entryOf(groups, *main);
        if (entry && membersOf(*entry).contains(choice))
            co_await saveGroupSelection(*main, choice);
        else
            log(QStringLiteral("跳过主组缓存写入：%1 不在 %2 选项中").arg(choice, *main));
    } catch (const std::exception& e) {
        log(QStringLiteral("saveMainGroupSelection 失败: ") + errorText(e));
    }
}

QCoro::Task<> ProxyGroupManager::applyCachedSelections() {
    try {
        const QMap<QString, QString> selections = co_await loadGroupSelections();
        if (selections.isEmpty()) {
            log(QStringLiteral("没有缓存的策略组选择"));
            co_return;
        }
        log(QStringLiteral("🔄 应用 %1 个缓存的策略组选择...").arg(selections.size()));
        for (auto it = selections.cbegin(); it != selections.cend(); ++it) {
            try {
                co_await m_controller->changeProxy(it.key(), it.value());
                log(QStringLiteral("  ✅ %1 -> %2").arg(it.key(), it.value()));
            } catch (const std::exception& e) {
                log(QStringLiteral("  ⚠️ %1 应用失败: %2").arg(it.key(), errorText(e)));
            }
        }
        log(QStringLiteral("✅ 策略组选择应用完成"));
    } catch (const std::exception& e) {
        log(QStringLiteral("策略组选择应用失败: ") + errorText(e));
    }
}

QCoro::Task<> ProxyGroupManager::cleanExpiredGroupSelections(Json groups) {
    try {
        QMap<QString, QString> selections = co_await loadGroupSelections();
        if (selections.isEmpty())
            co_return;
        // The main group lists every node: the check runs on a worker.
        int removed = 0;
        auto checking = runOnWorker([selections, groups = std::move(groups)]() mutable {
            return keptSelections(std::move(selections), groups);
        });
        std::tie(selections, removed) = co_await std::move(checking);
        if (removed == 0)
            co_return;
        Json doc = Json::object();
        for (auto it = selections.cbegin(); it != selections.cend(); ++it)
            doc[it.key().toStdString()] = it.value().toStdString();
        co_await SecureStorage::write(kSelections, QString::fromStdString(doc.dump()));
        log(QStringLiteral("🧹 清理了 %1 个过期的策略组缓存").arg(removed));
    } catch (const std::exception& e) {
        log(QStringLiteral("清理过期缓存失败: ") + errorText(e));
    }
}

QCoro::Task<> ProxyGroupManager::cacheGroupData(Json groups) {
    try {
        const int count = groups.is_array() ? int(groups.size()) : 0;
        // The main group lists every node: the text is made on a worker.
        auto writing =
            runOnWorker([groups = std::move(groups)] { return QString::fromStdString(groups.dump()); });
        const QString stored = co_await std::move(writing);
        co_await SecureStorage::write(kGroupData, stored);
        log(QStringLiteral("💾 策略组数据已缓存 (%1 个组)").arg(count));
    } catch (const std::exception& e) {
        log(QStringLiteral("策略组数据缓存失败: ") + errorText(e));
    }
}

QCoro::Task<Json> ProxyGroupManager::loadCachedGroupData() {
    Json out = Json::array();
    try {
        const std::optional<QString> stored = co_await SecureStorage::read(kGroupData);
        if (!stored || stored->isEmpty())
            co_return out;
        const Json doc = Json::parse(stored->toStdString());
        if (!doc.is_array())
            co_return out;
        for (Json g : doc) {
            if (g.is_object() && g.contains("all") && g["all"].is_array()) {
                Json all = Json::array();
                for (const auto& m : g["all"])
                    all.push_back(text(m).toStdString());
                g["all"] = std::move(all);
            }
            out.push_back(std::move(g));
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("读取缓存策略组数据失败: ") + errorText(e));
        out = Json::array();
    }
    co_return out;
}

QStringList ProxyGroupManager::coreNamesOf(const QList<ProxyNode>& nodes, const Json& proxies) {
    QSet<QString> reserved = CoreNames::builtins();
    if (proxies.is_object())
        for (auto it = proxies.begin(); it != proxies.end(); ++it)
            if (isGroupType(*it))
                reserved.insert(QString::fromStdString(it.key()));
    // The builder names only the nodes it writes: placeholders are left out.
    QStringList written;
    QList<qsizetype> at;
    for (qsizetype i = 0; i < nodes.size(); ++i)
        if (!isPlaceholderNode(nodes[i])) {
            written << ClashConfigService::resolvedName(nodes[i].name);
            at << i;
        }
    const QStringList unique = CoreNames::unique(written, reserved);
    QStringList out;
    out.reserve(nodes.size());
    for (const auto& n : nodes)
        out << n.name;
    for (qsizetype k = 0; k < at.size(); ++k)
        out[at[k]] = unique[k];
    return out;
}

QString ProxyGroupManager::coreNameOf(const QString& node, const QList<ProxyNode>& nodes,
                                      const Json& proxies) {
    for (qsizetype i = 0; i < nodes.size(); ++i)
        if (nodes[i].name == node && !isPlaceholderNode(nodes[i]))
            return coreNamesOf(nodes, proxies).at(i);
    return node;
}
