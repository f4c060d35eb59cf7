/*
 * Adds the nodes of extra subscriptions to those of the main one. fetchAndMerge() picks the
 * sources that apply to the current user, starts a fetchSource() for each, waits for them all and
 * hands the joined nodes to merge(). Each fetch parses and filters its text in usableNodes(). A
 * failing optional source just adds no nodes, while a failing required one cancels the merge, and
 * the caller then gets the main list back unchanged. Configuration, user and transport are reached
 * through ports().
 */
#include "subscription/ExtraSubsMerger.h"

#include "auth/AuthService.h"
#include "base/AppLog.h"
#include "base/Async.h"
#include "base/Redaction.h"
#include "config/AppConfigService.h"
#include "net/Middleware.h"
#include "net/NetworkEnvironment.h"
#include "subscription/ProtocolParser.h"
#include "subscription/SubscriptionService.h"

#include <exception>
#include <stdexcept>

namespace {

void log(const QString& line) {
    appLog(QStringLiteral("[ExtraSubsMerger] ") + line);
}

constexpr int kDirectTimeoutMs = 60000;

// Fragments that mark a node as a provider's notice rather than a server. They are searched for
// inside the lower-cased name, so a new entry must be lower case, and a short one such as "重置"
// drops every node whose name contains it.
const QStringList& noticeWords() {
    static const QStringList words = {
        "剩余流量",  "剩余：",   "剩余:",    "已用流量", "总流量",   "流量重置", "重置",     "到期",
        "过期",      "有效期",   "距离下次", "套餐",     "剩余天数", "expire",   "expired",  "traffic",
        "remaining", "官网",     "网址",     "网站",     "订阅",     "购买",     "续费",     "充值",
        "下单",      "客服",     "工单",     "邮箱",     "通知",     "公告",     "频道",     "教程",
        "使用说明",  "官方群",   "交流群",   "电报群",   "tg群",     "客服群",   "官方网站", "website",
        "official",  "telegram", "notice"};
    return words;
}

} // namespace

// The lambdas keep plain pointers to both services, which must therefore outlive the returned
// ports. Section and user are looked up on each call, so a changed configuration or sign-in shows
// at the next merge.
ExtraSubsPorts ExtraSubsPorts::app(AuthService& auth, SubscriptionService& fetcher) {
    ExtraSubsPorts p;
    p.section = [] { return AppConfigService::instance()->extraSubscriptionsConfig(); };
    p.cachedUser = [signIn = &auth]() -> std::optional<ExtraSubsUser> {
        const std::optional<User> user = signIn->cachedUser();
        if (!user)
            return std::nullopt;
        return ExtraSubsUser{user->email, user->planId, user->hasActivePlan(), user->canUseService(),
                             user->isExpired()};
    };
    p.withMiddlewareIvHeader = [](QMap<QString, QString> headers) {
        return SubscriptionService::withMiddlewareIvHeader(std::move(headers));
    };
    SubscriptionService* service = &fetcher;
    p.fetchDirect = [service](QString url, QMap<QString, QString> headers) -> QCoro::Task<QString> {
        co_return co_await service->fetchDirect(std::move(url), std::move(headers));
    };
    p.fetchViaUserProxy = [service](QString url, QMap<QString, QString> headers) -> QCoro::Task<QString> {
        co_return co_await service->fetchViaUserProxy(std::move(url), std::move(headers));
    };
    return p;
}

QCoro::Task<QString> ExtraSubsPorts::noTransport(QString, QMap<QString, QString>) {
    throw std::runtime_error("no subscription transport");
    // Never reached, but it makes the function a coroutine, so the error surfaces where the task
    // is awaited instead of at the call.
    co_return QString();
}

bool ExtraSubsMerger::isInfoNodeName(const QString& name) {
    if (name.trimmed().isEmpty())
        return true;
    const QString lower = name.toLower();
    if (lower.contains(QLatin1String("http://")) || lower.contains(QLatin1String("https://")))
        return true;
    for (const QString& word : noticeWords())
        if (lower.contains(word))
            return true;
    return false;
}

// Only the name is lower-cased here, so entries have to be in lower case to match. Empty entries
// are skipped because every string contains the empty one, which would block all nodes.
bool ExtraSubsMerger::isBlocklisted(const ExtraSubscriptionsConfig& section, const QString& name) {
    if (section.nameBlocklist.isEmpty())
        return false;
    const QString lower = name.toLower();
    for (const QString& entry : section.nameBlocklist)
        if (!entry.isEmpty() && lower.contains(entry))
            return true;
    return false;
}

// A signed-out user passes "all", "unsubscribed" and "never" and fails the other scopes. "never"
// goes by the plan id, missing or 0, and not by hasActivePlan. An unknown scope matches nobody, so
// a mistyped one turns the source off.
bool ExtraSubsMerger::userScopeAllows(const QString& scope, const std::optional<ExtraSubsUser>& user) {
    if (scope == QLatin1String("all"))
        return true;
    if (scope == QLatin1String("subscribed"))
        return user && user->hasActivePlan;
    if (scope == QLatin1String("unsubscribed"))
        return !(user && user->hasActivePlan);
    if (scope == QLatin1String("active"))
        return user && user->canUseService;
    if (scope == QLatin1String("expired"))
        return user && user->isExpired;
    if (scope == QLatin1String("never"))
        return !user || !user->planId || *user->planId == 0;
    return false;
}

// Counts up from 2 until a name is free: with "HK" and "HK-2" taken, "HK" becomes "HK-3". The
// caller must add the result to the taken set before asking for the next name.
QString ExtraSubsMerger::uniqueName(const QString& name, const QSet<QString>& taken) {
    if (!taken.contains(name))
        return name;
    for (int n = 2;; ++n) {
        const QString candidate = name + u'-' + QString::number(n);
        if (!taken.contains(candidate))
            return candidate;
    }
}

// Type, host without regard to case, and port, as in "ss|a.com:443". Name and credentials are left
// out, so two nodes that differ only in password count as duplicates.
QString ExtraSubsMerger::dedupeKey(const ProxyNode& node) {
    return node.type + u'|' + node.server.toLower() + u':' + QString::number(node.port);
}

QList<ExtraSubscriptionSource>
ExtraSubsMerger::matchingSources(const ExtraSubscriptionsConfig& section) const {
    const std::optional<ExtraSubsUser> user = ports().cachedUser();
    const QString email = user ? user->email : QString();
    // Plan ids are 1 or more, so a user without a plan passes only empty lists.
    const long long planId = (user && user->planId) ? *user->planId : 0;
    auto planPasses = [planId](const QList<long long>& ids) { return ids.isEmpty() || ids.contains(planId); };

    QList<ExtraSubscriptionSource> out;
    for (const ExtraSubscriptionSource& source : section.sources) {
        if (!source.enabled || source.url.isEmpty())
            continue;
        if (!source.platforms.isEmpty() && !source.platforms.contains(QLatin1String("macos")))
            continue;
        // The source's own scope replaces the section's, and so does its e-mail list below. Plan
        // ids work differently: both lists must pass, so section {1, 2} with source {2, 3} admits
        // plan 2 only.
        if (!userScopeAllows(source.userScope.isEmpty() ? section.userScope : source.userScope, user))
            continue;
        const QStringList& emails = source.emails.isEmpty() ? section.emails : source.emails;
        if (!emails.isEmpty()) {
            bool found = false;
            // A user without an e-mail, signed out for instance, matches no entry and so fails
            // every non-empty list.
            for (const QString& e : emails)
                found = found || (!email.isEmpty() && e.compare(email, Qt::CaseInsensitive) == 0);
            if (!found)
                continue;
        }
        if (!planPasses(section.planIds) || !planPasses(source.planIds))
            continue;
        out.append(source);
    }
    return out;
}

QCoro::Task<QList<ProxyNode>> ExtraSubsMerger::fetchSource(ExtraSubscriptionSource source,
                                                           ExtraSubscriptionsConfig section) {
    // Errors are caught here and handled after the handler: a coroutine must not suspend or
    // return from inside a catch block.
    std::exception_ptr failure;
    QList<ProxyNode> kept;
    try {
        QString address = source.url;
        // Parameters are joined as written, without escaping: "sub?a=1" with {"b=2", "c=3"}
        // becomes "sub?a=1&b=2&c=3", and a plain "sub" would get "?" first.
        if (!source.params.isEmpty())
            address += (address.contains(u'?') ? u'&' : u'?') + source.params.join(u'&');
        const QMap<QString, QString> headers = ports().withMiddlewareIvHeader(source.headers);
        // Kept out of a conditional expression: the compiler mishandles co_await inside ?:.
        QString text;
        if (section.useProxyOnFetch)
            text = co_await ports().fetchViaUserProxy(address, headers);
        else
            text = co_await ports().fetchDirect(address, headers);
        // Parsing and filtering run on a worker, which works on its own copies of source and
        // section.
        auto parsing = runOnWorker(
            [source, section, text = std::move(text)] { return usableNodes(source, section, text); });
        kept = co_await std::move(parsing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return kept;
    // Log lines name the source by id; transport messages pass the URL redaction.
    QString error = QStringLiteral("unknown error");
    // Rethrown only to get at the message; an exception not derived from std::exception keeps the
    // default text.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        error = redactUrlSecrets(errorText(e));
    } catch (...) {
    }
    if (source.required) {
        log(QStringLiteral("❌ required 源 %1 拉取失败，中止合并: %2").arg(source.id, error));
        // Passes the original exception to fetchAndMerge(), which gives up the whole merge for it.
        std::rethrow_exception(failure);
    }
    log(QStringLiteral("源 %1 拉取失败，跳过: %2").arg(source.id, error));
    co_return {};
}

QList<ProxyNode> ExtraSubsMerger::usableNodes(const ExtraSubscriptionSource& source,
                                              const ExtraSubscriptionsConfig& section, const QString& text) {
    const QList<ProxyNode> parsed = ProtocolParser::parse(text);
    // Only a text that parses to nothing fails a required source. If nodes were parsed but the
    // filters below drop them all, the result is an empty list and no error.
    if (parsed.isEmpty()) {
        if (source.required)
            throw std::runtime_error(("required 源 " + source.id + " 未解析出节点").toStdString());
        log(QStringLiteral("源 %1 无节点，跳过").arg(source.id));
        return {};
    }
    QList<ProxyNode> kept;
    const QString prefix = source.namePrefix.isEmpty() ? section.namePrefix : source.namePrefix;
    for (const ProxyNode& node : parsed) {
        // The filters see the provider's name, before the prefix is added, so a prefix containing
        // a notice word does not drop the nodes.
        if (isInfoNodeName(node.name) || isBlocklisted(section, node.name) || isPlaceholderNode(node))
            continue;
        kept.append(prefix.isEmpty() ? node : node.copyWith(prefix + node.name));
    }
    // A source limit below 1 falls back to the section's, and if that is below 1 too there is no
    // limit. It applies after filtering and keeps the first nodes: 50 parsed, 5 filtered out and a
    // limit of 20 leave 20.
    const long long cap = source.maxNodes >= 1 ? source.maxNodes : section.maxNodesPerSource;
    if (cap >= 1 && cap < kept.size())
        kept.resize(qsizetype(cap));
    log(QStringLiteral("源 %1: %2 → %3 个可用节点").arg(source.id).arg(parsed.size()).arg(kept.size()));
    return kept;
}

// Base nodes come first and keep their names; extra nodes are renamed on a clash. Take base A and
// B with keys k1 and k2, and an extra node also named A with key k2. By default B wins and the
// result is A, B. With "keepextra" B is dropped and the result is A, A-2. With dedupe off all
// three stay, as A, B, A-2.
QList<ProxyNode> ExtraSubsMerger::merge(const QList<ProxyNode>& base, const QList<ProxyNode>& extra,
                                        const ExtraSubscriptionsConfig& section) {
    const bool dedupe = section.dedupe;
    const bool extraWins = section.conflictStrategy.toLower() == QLatin1String("keepextra");
    QList<ProxyNode> result;
    if (dedupe && extraWins) {
        QSet<QString> extraKeys;
        for (const ProxyNode& n : extra)
            extraKeys.insert(dedupeKey(n));
        for (const ProxyNode& n : base)
            if (!extraKeys.contains(dedupeKey(n)))
                result.append(n);
    } else {
        result = base;
    }
    QSet<QString> takenKeys, takenNames;
    for (const ProxyNode& n : result) {
        takenKeys.insert(dedupeKey(n));
        takenNames.insert(n.name);
    }
    for (const ProxyNode& n : extra) {
        const QString key = dedupeKey(n);
        if (dedupe && takenKeys.contains(key))
            continue;
        const QString name = uniqueName(n.name, takenNames);
        // Recording the key here also removes duplicates among the extra nodes: the first one in
        // source order stays.
        takenKeys.insert(key);
        takenNames.insert(name);
        result.append(name == n.name ? n : n.copyWith(name));
    }
    return result;
}

QCoro::Task<QList<ProxyNode>> ExtraSubsMerger::fetchAndMerge(QList<ProxyNode> base) {
    std::exception_ptr failure;
    QList<ProxyNode> merged;
    bool mergedAny = false;
    try {
        const ExtraSubscriptionsConfig section = ports().section();
        if (!section.hasEnabledSource())
            co_return base;
        const QList<ExtraSubscriptionSource> sources = matchingSources(section);
        if (sources.isEmpty()) {
            log(QStringLiteral("无命中当前用户/平台的源，跳过合并"));
            co_return base;
        }
        log(QStringLiteral("命中 %1 个可用源，开始拉取合并").arg(sources.size()));
        // Every fetch starts now; results are joined in configuration order once all have ended.
        std::vector<QCoro::Task<QList<ProxyNode>>> fetches;
        fetches.reserve(size_t(sources.size()));
        for (const ExtraSubscriptionSource& source : sources)
            fetches.push_back(fetchSource(source, section));
        QList<ProxyNode> extra;
        // The loop goes on after a failure, so every started fetch is awaited before the outcome
        // is decided. The first failure in configuration order is the one logged.
        for (auto& fetch : fetches) {
            std::exception_ptr sourceFailure;
            QList<ProxyNode> nodes;
            try {
                nodes = co_await std::move(fetch);
            } catch (...) {
                sourceFailure = std::current_exception();
            }
            if (sourceFailure && !failure)
                failure = sourceFailure;
            extra.append(nodes);
        }
        // One failed required source also discards what the other sources delivered.
        if (!failure) {
            if (extra.isEmpty()) {
                log(QStringLiteral("额外源未解析出可用节点"));
                co_return base;
            }
            merged = merge(base, extra, section);
            mergedAny = true;
            log(QStringLiteral("✅ 合并完成：主 %1 + 额外 %2 → %3")
                    .arg(base.size())
                    .arg(extra.size())
                    .arg(merged.size()));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (mergedAny)
        co_return merged;
    // Reached only with failure set, since the paths without an error have returned by now;
    // rethrow_exception() must not be given a null pointer.
    QString error = QStringLiteral("unknown error");
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        error = errorText(e);
    } catch (...) {
    }
    log(QStringLiteral("⚠️ 合并失败，保留主订阅: ") + error);
    co_return base;
}
