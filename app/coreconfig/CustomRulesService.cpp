/*
 * Keeps the user's routing rules from two sources, a local text and lists fetched from remote
 * URLs, and merges them into one list saved in secure storage. init() must run first to load the
 * stored state. After that an edit changes the members, saves its source and calls mergeRules(),
 * which rebuilds m_merged and emits rulesChanged. Fetched lists stay cached per URL, so merging
 * needs no network. rulesHash() describes the current merged list, while m_hash holds the value
 * last stored, and comparing them tells whether the rules have changed since.
 */
#include "coreconfig/CustomRulesService.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "base/Json.h"
#include "net/HttpTransport.h"
#include "storage/SecureStorage.h"

#include <QCryptographicHash>
#include <QUrl>

namespace {
const QString kUrlsKey = QStringLiteral("custom_rules_remote_urls");
const QString kLocalKey = QStringLiteral("custom_rules_local");
const QString kCacheKey = QStringLiteral("custom_rules_remote_cache");
const QString kMergedKey = QStringLiteral("custom_rules_cached_merged");
const QString kHashKey = QStringLiteral("custom_rules_hash");
std::function<QString()>& userAgentProvider() {
    // Start-up hands in the network layer's; none before that.
    static std::function<QString()> provider = [] { return QString(); };
    // Returned by reference, so that setUserAgentProvider can replace the function itself.
    return provider;
}

const QStringList kAcceptedTypes = {QStringLiteral("DOMAIN"),         QStringLiteral("DOMAIN-SUFFIX"),
                                    QStringLiteral("DOMAIN-KEYWORD"), QStringLiteral("IP-CIDR"),
                                    QStringLiteral("IP-CIDR6"),       QStringLiteral("GEOIP"),
                                    QStringLiteral("MATCH")};

// Throws on anything but a JSON list of texts.
QStringList decodeTextList(const QString& text) {
    const Json j = Json::parse(text.toStdString());
    if (!j.is_array())
        throw std::runtime_error("not a list");
    QStringList out;
    // get<std::string>() throws on an item that is not a text, so one bad item rejects the whole
    // list.
    for (const auto& item : j)
        out.append(QString::fromStdString(item.get<std::string>()));
    return out;
}

Json encodeTextList(const QStringList& list) {
    Json j = Json::array();
    for (const auto& s : list)
        j.push_back(s.toStdString());
    return j;
}

// Both localRuleLines() and removeLocalRule() decide by this test. They have to agree, or an index
// taken from the listed rules would remove a different line.
bool isRuleLine(const QString& line) {
    const QString t = line.trimmed();
    return !t.isEmpty() && !t.startsWith(QLatin1Char('#'));
}
} // namespace

// The provider must be callable: fetchRemoteRules calls it for each request without testing it for
// empty.
void CustomRulesService::setUserAgentProvider(std::function<QString()> provider) {
    userAgentProvider() = std::move(provider);
}

std::optional<QStringList> CustomRulesService::cachedRemoteRules(const QString& url) const {
    return m_remoteCache.value(url);
}

// Each stored value is parsed under its own try, so one damaged entry is logged and the rest still
// load.
QCoro::Task<> CustomRulesService::init() {
    m_remoteUrls.clear();
    if (const auto stored = co_await SecureStorage::read(kUrlsKey)) {
        try {
            m_remoteUrls = decodeTextList(*stored);
        } catch (const std::exception& e) {
            appLog(QStringLiteral("[CustomRulesService] 解析远程 URL 列表失败: %1").arg(errorText(e)));
            m_remoteUrls.clear();
        }
    }
    m_localText = (co_await SecureStorage::read(kLocalKey)).value_or(QString());
    if (const auto stored = co_await SecureStorage::read(kCacheKey)) {
        try {
            const Json j = Json::parse(stored->toStdString());
            // Checked before the clear below, so a text that is not a JSON object leaves the cache
            // in memory as it was.
            if (!j.is_object())
                throw std::runtime_error("not an object");
            m_remoteCache.clear();
            for (auto it = j.begin(); it != j.end(); ++it) {
                QStringList rules;
                for (const auto& r : it.value())
                    rules.append(QString::fromStdString(r.get<std::string>()));
                m_remoteCache.set(QString::fromStdString(it.key()), rules);
            }
            appLog(QStringLiteral("[CustomRulesService] 已从缓存加载 %1 个远程 URL 的规则")
                       .arg(m_remoteCache.size()));
        } catch (const std::exception& e) {
            appLog(QStringLiteral("[CustomRulesService] 解析远程规则缓存失败: %1").arg(errorText(e)));
        }
    }
    m_merged.clear();
    const auto storedMerged = co_await SecureStorage::read(kMergedKey);
    if (storedMerged) {
        try {
            m_merged = decodeTextList(*storedMerged);
        } catch (const std::exception& e) {
            appLog(QStringLiteral("[CustomRulesService] 解析缓存规则失败: %1").arg(errorText(e)));
            m_merged.clear();
        }
    }
    const auto storedHash = co_await SecureStorage::read(kHashKey);
    // Without a stored hash, the loaded list counts as the known state. A merge further down does
    // not touch m_hash, so rules rebuilt there show up as a change.
    m_hash = storedHash ? *storedHash : rulesHash();
    appLog(QStringLiteral("[CustomRulesService] 初始化完成: %1 个远程 URL, 本地规则 %2 字符, 缓存 %3 条规则")
               .arg(m_remoteUrls.size())
               .arg(m_localText.size())
               .arg(m_merged.size()));
    // Rules saved without a merged list (an older store, an interrupted edit) would otherwise be
    // ignored until the user edits them again.
    if (!storedMerged && (!localRuleLines().isEmpty() || !m_remoteCache.isEmpty()))
        co_await mergeRules();
}

// Takes plain rule lines as well as the YAML form of a rule list, with its "payload:" head and "-
// " items. Lines it cannot use are logged and dropped, so one bad line does not cost the rest of
// the list.
QStringList CustomRulesService::parseRuleText(const QString& text) {
    QStringList out;
    const auto lines = text.split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line == QStringLiteral("payload:"))
            continue;
        // "- DOMAIN,example.com" becomes "DOMAIN,example.com".
        if (line.startsWith(QStringLiteral("- ")))
            line = line.mid(2).trimmed();
        const QStringList parts = line.split(QLatin1Char(','));
        if (parts.size() < 2) {
            appLog(QStringLiteral("[CustomRulesService] 忽略格式错误的规则: %1").arg(line));
            continue;
        }
        // Only the comparison ignores case: "domain,example.com" is accepted but keeps its
        // lower-case type in the result.
        if (!kAcceptedTypes.contains(parts[0].toUpper())) {
            appLog(QStringLiteral("[CustomRulesService] 忽略未知规则类型: %1").arg(line));
            continue;
        }
        if (parts.size() == 2)
            out.append(line + QLatin1Char(',') + kPlaceholderPolicy);
        else if (parts.size() == 3 && parts[2].trimmed().toLower() == QStringLiteral("no-resolve"))
            out.append(parts[0] + QLatin1Char(',') + parts[1] + QLatin1Char(',') + kPlaceholderPolicy +
                       QStringLiteral(",no-resolve"));
        else
            out.append(line);
    }
    return out;
}

// Local rules come first, then the remote lists in the order of their URLs. The order matters
// because Clash applies the first rule that matches. Equal rules from two sources are both kept.
QCoro::Task<> CustomRulesService::mergeRules() {
    appLog(QStringLiteral("[CustomRulesService] ========== 开始合并规则 =========="));
    QStringList merged = parseRuleText(m_localText);
    appLog(QStringLiteral("[CustomRulesService] 本地规则: %1 条").arg(merged.size()));
    for (const auto& rule : merged)
        appLog(QStringLiteral("[CustomRulesService]   - %1").arg(rule));
    for (const auto& url : m_remoteUrls) {
        const auto cached = cachedRemoteRules(url);
        // A URL without a cached list adds nothing but stays in the list, so a later refresh can
        // still fill it.
        if (!cached) {
            appLog(QStringLiteral("[CustomRulesService] 远程(%1): 无缓存").arg(url));
            continue;
        }
        merged.append(*cached);
        appLog(QStringLiteral("[CustomRulesService] 远程(%1): %2 条").arg(url).arg(cached->size()));
        for (const auto& rule : *cached)
            appLog(QStringLiteral("[CustomRulesService]   - %1").arg(rule));
    }
    // The list is replaced and announced before the write is awaited, so listeners read the new
    // rules without waiting for storage.
    m_merged = merged;
    emit rulesChanged();
    // Used for the log line only. The stored hash changes through storeRulesHash(), so until that
    // is called the rules count as changed.
    const QString hash = rulesHash();
    co_await SecureStorage::write(kMergedKey, json::dump(encodeTextList(m_merged)));
    appLog(
        QStringLiteral("[CustomRulesService] 合并完成: 总计 %1 条, hash: %2").arg(m_merged.size()).arg(hash));
    appLog(QStringLiteral("[CustomRulesService] ========== 合并结束 =========="));
}

// nullopt means the fetch failed, while an empty list is a success without usable rules. Callers
// rely on the difference: on nullopt they leave the cache as it was.
QCoro::Task<std::optional<QStringList>> CustomRulesService::fetchRemoteRules(const QString& url) {
    const QUrl target(url);
    const QString scheme = target.scheme().toLower();
    if (!target.isValid() || target.host().isEmpty() ||
        (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))) {
        appLog(QStringLiteral("[CustomRulesService] 获取远程规则失败: %1, 错误: 仅支持 http/https 地址")
                   .arg(url));
        co_return std::nullopt;
    }
    HttpTransport::Options options;
    options.connectTimeoutMs = kFetchTimeoutMs;
    options.receiveTimeoutMs = kFetchTimeoutMs;
    HttpTransport transport(options);
    HttpTransport::Request request;
    request.url = url;
    request.headers.set(QStringLiteral("User-Agent"), userAgentProvider()());
    // The transport fails a body shorter than its Content-Length, so a cut-off list is never taken.
    const HttpTransport::Outcome outcome = co_await transport.send(request);
    std::optional<HttpResponse> response = outcome.response;
    // A failing status arrives as an error that carries its reply. Taking that reply lets the
    // check below log the status code instead of a general transport error.
    if (!response && outcome.error && outcome.error->response)
        response = outcome.error->response; // a failing status, with its reply
    if (!response) {
        appLog(QStringLiteral("[CustomRulesService] 获取远程规则失败: %1, 错误: %2")
                   .arg(url, outcome.error ? outcome.error->message : QStringLiteral("unknown error")));
        co_return std::nullopt;
    }
    if (response->statusCode != 200) {
        appLog(QStringLiteral("[CustomRulesService] HTTP 错误 %1: %2").arg(response->statusCode).arg(url));
        co_return std::nullopt;
    }
    const QStringList rules = parseRuleText(QString::fromUtf8(response->body));
    appLog(QStringLiteral("[CustomRulesService] 从 %1 获取 %2 条规则").arg(url).arg(rules.size()));
    co_return rules;
}

// Returns the number of rules, or -1 when nothing was added. 0 is a success: the URL is kept
// although its list had no usable rule.
QCoro::Task<int> CustomRulesService::addRemoteUrl(const QString& rawUrl) {
    const QString url = rawUrl.trimmed();
    if (url.isEmpty())
        co_return -1;
    if (m_remoteUrls.contains(url)) {
        appLog(QStringLiteral("[CustomRulesService] URL 已存在: %1").arg(url));
        co_return -1;
    }
    // Fetched before anything is stored, so an address that cannot be read leaves neither a URL
    // nor a cache entry behind.
    const auto rules = co_await fetchRemoteRules(url);
    if (!rules) {
        appLog(QStringLiteral("[CustomRulesService] 获取远程规则失败: %1").arg(url));
        co_return -1;
    }
    m_remoteUrls.append(url);
    m_remoteCache.set(url, *rules);
    co_await saveRemote();
    co_await mergeRules();
    appLog(
        QStringLiteral("[CustomRulesService] 添加远程 URL 成功: %1 (%2 条规则)").arg(url).arg(rules->size()));
    co_return int(rules->size());
}

QCoro::Task<> CustomRulesService::removeRemoteUrl(const QString& url) {
    // The match is exact, and addRemoteUrl stores addresses trimmed, so pass the text as it is
    // stored.
    if (!m_remoteUrls.contains(url))
        co_return;
    // Both members change before the merge, which reads them from memory and would otherwise bring
    // the removed rules back.
    m_remoteUrls.removeAll(url);
    m_remoteCache.remove(url);
    co_await saveRemote();
    co_await mergeRules();
    appLog(QStringLiteral("[CustomRulesService] 移除远程 URL: %1").arg(url));
}

QCoro::Task<int> CustomRulesService::refreshRemoteRules() {
    appLog(QStringLiteral("[CustomRulesService] ========== 开始刷新远程规则 =========="));
    appLog(QStringLiteral("[CustomRulesService] 待刷新 URL 数量: %1").arg(m_remoteUrls.size()));
    // A copy, because m_remoteUrls can change while a fetch is awaited, and that would break an
    // iteration over the member itself.
    const QStringList urls = m_remoteUrls;
    int fetched = 0;
    for (const auto& url : urls) {
        appLog(QStringLiteral("[CustomRulesService] 正在拉取: %1").arg(url));
        const auto rules = co_await fetchRemoteRules(url);
        // A failed URL keeps its earlier cached rules, and the merge below still uses them. With
        // three URLs and one failure the result is 2.
        if (!rules) {
            appLog(QStringLiteral("[CustomRulesService] 拉取失败"));
            continue;
        }
        m_remoteCache.set(url, *rules);
        ++fetched;
        appLog(QStringLiteral("[CustomRulesService] 拉取成功: %1 条规则").arg(rules->size()));
    }
    co_await saveRemote();
    co_await mergeRules();
    appLog(QStringLiteral("[CustomRulesService] ========== 刷新完成 =========="));
    co_return int(fetched);
}

QCoro::Task<> CustomRulesService::saveRemote() {
    co_await SecureStorage::write(kUrlsKey, json::dump(encodeTextList(m_remoteUrls)));
    Json cache = Json::object();
    // Saved as an object from URL to rule list, the shape init() reads back.
    for (const auto& [url, rules] : m_remoteCache.entries())
        cache[url.toStdString()] = encodeTextList(rules);
    co_await SecureStorage::write(kCacheKey, json::dump(cache));
    appLog(QStringLiteral("[CustomRulesService] 已保存 %1 个远程 URL 和规则缓存").arg(m_remoteUrls.size()));
}

QStringList CustomRulesService::localRuleLines() const {
    QStringList out;
    if (m_localText.trimmed().isEmpty())
        return out;
    for (const auto& line : m_localText.split(QLatin1Char('\n')))
        if (isRuleLine(line))
            out.append(line.trimmed());
    return out;
}

QCoro::Task<> CustomRulesService::removeLocalRule(int index) {
    // The index counts rule lines as localRuleLines() lists them, not lines of the text. One out
    // of range changes nothing.
    if (index < 0 || index >= localRuleLines().size())
        co_return;
    // Remove only the index-th rule line; the user's comments and blank lines stay.
    QStringList lines = m_localText.split(QLatin1Char('\n'));
    // Starts at -1 so that the first rule line counts as 0. In "# a", "DOMAIN,x.com", "",
    // "DOMAIN,y.com" the index 1 is reached at i = 3, and that line goes.
    int ruleIndex = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (isRuleLine(lines[i]) && ++ruleIndex == index) {
            lines.removeAt(i);
            break;
        }
    }
    m_localText = lines.join(QLatin1Char('\n'));
    co_await SecureStorage::write(kLocalKey, m_localText);
    co_await mergeRules();
    appLog(QStringLiteral("[CustomRulesService] 移除本地规则 #%1，剩余 %2 条")
               .arg(index)
               .arg(localRuleLines().size()));
}

QCoro::Task<> CustomRulesService::setLocalRules(const QString& text) {
    // Kept exactly as typed, comments included; parseRuleText filters only what goes into the
    // merged list.
    m_localText = text;
    co_await SecureStorage::write(kLocalKey, m_localText);
    co_await mergeRules();
    appLog(QStringLiteral("[CustomRulesService] 本地规则已更新: %1 字符").arg(m_localText.size()));
}

QCoro::Task<> CustomRulesService::addStructuredRule(const QString& type, const QString& value,
                                                    const QString& policy) {
    const QString rule = type + QLatin1Char(',') + value + QLatin1Char(',') + policy;
    // Without this break the new rule would run into a last line that has no newline and spoil
    // both.
    if (!m_localText.isEmpty() && !m_localText.endsWith(QLatin1Char('\n')))
        m_localText += QLatin1Char('\n');
    m_localText += rule;
    co_await SecureStorage::write(kLocalKey, m_localText);
    co_await mergeRules();
    appLog(QStringLiteral("[CustomRulesService] 添加结构化规则: %1").arg(rule));
}

QString CustomRulesService::rulesHash() const {
    // The rules are joined in order, so moving a rule changes the hash just as editing one does.
    // MD5 serves here only to notice changes.
    return QString::fromLatin1(
        QCryptographicHash::hash(m_merged.join(QLatin1Char('|')).toUtf8(), QCryptographicHash::Md5).toHex());
}

void CustomRulesService::storeRulesHash() {
    storeRulesHash(rulesHash());
}

// Taking the hash as an argument lets a caller store the one it read earlier, even if the rules
// have changed in the meantime.
void CustomRulesService::storeRulesHash(const QString& hash) {
    m_hash = hash;
    // m_hash is already updated here, and the write runs on its own. The lambda therefore holds
    // the hash by value, as the caller's text may be gone before the write ends.
    startDetached(QStringLiteral("[CustomRulesService] 保存规则 hash 失败: "),
                  [hash]() -> QCoro::Task<> { co_await SecureStorage::write(kHashKey, hash); });
}
