/*
 * Holds the state of a custom rules page and of a viewer that filters one rule set. The page keeps
 * only the form's texts, errors and busy flags; rules, hosts and DNS policies live in two
 * services, whose signals it forwards. Each edit follows one path: check the input, await the
 * service, test that the page still exists, emit changed(), then call scheduleReconnect(), which
 * delays the reconnect on a timer. A DIRECT domain rule can carry an exception, a fixed IP or a
 * DNS server, stored apart from the rule, so adding and removing must build the same keys for it.
 */
#include "ui/state/home/CustomRulesState.h"

#include "base/Async.h"
#include "base/Clock.h"
#include "coreconfig/CustomRulesService.h"
#include "coreconfig/DnsOverridesService.h"
#include "l10n/Localizations.h"
#include "ui/state/ConnectionControl.h"

#include <QHostAddress>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>
#include <QVariantMap>

namespace {
const QString kDirect = QStringLiteral("DIRECT");
const QString kReject = QStringLiteral("REJECT");
const QString kProxy = QStringLiteral("PROXY");

// Takes 1 to 65535: "0" and "65536" fail the range. toInt() would read "+53" as 53, so a leading
// plus is refused separately.
bool isPortText(const QString& text) {
    bool ok = false;
    const int port = text.toInt(&ok, 10);
    return ok && port >= 1 && port <= 65535 && !text.startsWith(QLatin1Char('+'));
}
} // namespace

// The first entry is also the type a new page starts with, so the order matters beyond the
// display.
const QList<RuleTypeOption>& ruleTypeOptions() {
    static const QList<RuleTypeOption> options{
        {QStringLiteral("DOMAIN-SUFFIX"), QStringLiteral("example.com")},
        {QStringLiteral("DOMAIN"), QStringLiteral("www.example.com")},
        {QStringLiteral("DOMAIN-KEYWORD"), QStringLiteral("google")},
        {QStringLiteral("IP-CIDR"), QStringLiteral("192.168.0.0/16")},
        {QStringLiteral("IP-CIDR6"), QStringLiteral("2001:db8::/32")},
        {QStringLiteral("GEOIP"), QStringLiteral("CN")},
    };
    return options;
}

// The values must be those policyKey() can return, since policyColor() looks them up by that key;
// the first entry supplies its fallback colour.
const QList<PolicyOption>& policyOptions() {
    static const QList<PolicyOption> options{
        {kProxy, QColor(0xFF4CAF50)},
        {kDirect, QColor(0xFF2196F3)},
        {kReject, QColor(0xFFF44336)},
    };
    return options;
}

// "DOMAIN, example.com, DIRECT" gives the three parts trimmed; fields after the third are ignored.
// A line without a comma is kept whole as the value of an UNKNOWN rule, so it can still be shown.
RuleLineView parseRuleLine(const QString& line) {
    const QStringList parts = line.split(QLatin1Char(','));
    if (parts.size() < 2)
        return {QStringLiteral("UNKNOWN"), line, QString()};
    return {parts.at(0).trimmed(), parts.at(1).trimmed(),
            parts.size() > 2 ? parts.at(2).trimmed() : QString()};
}

QString ruleTypeLabel(const QString& type) {
    const S& s = currentMessages();
    // The table holds member pointers, not texts: it is built once, yet each call reads the label
    // from the current language.
    static const QHash<QString, QString (S::*)() const> labels{
        {QStringLiteral("DOMAIN-SUFFIX"), &S::domainSuffix},
        {QStringLiteral("DOMAIN"), &S::exactDomain},
        {QStringLiteral("DOMAIN-KEYWORD"), &S::domainKeyword},
        {QStringLiteral("IP-CIDR"), &S::ipv4Cidr},
        {QStringLiteral("IP-CIDR6"), &S::ipv6Cidr},
        {QStringLiteral("GEOIP"), &S::countryRegion},
    };
    // An unknown type finds a null pointer, and its raw name is shown instead.
    const auto label = labels.value(type);
    return label ? (s.*label)() : type;
}

// Case does not matter: "direct" gives DIRECT. Anything else, an empty policy or a group name
// included, counts as PROXY.
QString policyKey(const QString& policy) {
    const QString upper = policy.toUpper();
    return upper == kDirect || upper == kReject ? upper : kProxy;
}

QString policyLabel(const QString& policy) {
    const S& s = currentMessages();
    const QString key = policyKey(policy);
    return key == kDirect ? s.policyDirect() : key == kReject ? s.policyReject() : s.policyProxy();
}

QColor policyColor(const QString& policy) {
    const QString key = policyKey(policy);
    for (const auto& option : policyOptions())
        if (option.value == key)
            return option.color;
    return policyOptions().first().color;
}

// Decides by shape first and then by QHostAddress. "%" is refused, so an IPv6 address with a scope
// such as "fe80::1%en0" does not pass.
bool CustomRulesState::isIpLiteral(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty() || t.contains(QLatin1Char('%')))
        return false;
    // The resolver's shorthand ("8.8.8", "10.1") is no address the core takes: four dotted parts.
    static const QRegularExpression dottedQuad(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
    if (!t.contains(QLatin1Char(':')) && !dottedQuad.match(t).hasMatch())
        return false;
    QHostAddress address;
    return address.setAddress(t);
}

// The forms are tried in a fixed order: keyword, scheme, bracketed address, bare address, address
// with port. A plain host name such as "dns.example" fits none and needs a scheme.
bool CustomRulesState::isValidDnsServer(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    // This word must be in lower case, while the schemes below match in any case.
    if (t == QStringLiteral("system"))
        return true;
    static const QStringList schemes{QStringLiteral("dhcp://"), QStringLiteral("udp://"),
                                     QStringLiteral("tcp://"),  QStringLiteral("tls://"),
                                     QStringLiteral("quic://"), QStringLiteral("https://"),
                                     QStringLiteral("http://")};
    for (const QString& scheme : schemes) {
        if (!t.startsWith(scheme, Qt::CaseInsensitive))
            continue;
        // A server needs a host (or an interface for dhcp); what follows it is the core's to read.
        const QString rest = t.mid(scheme.size());
        return !rest.isEmpty() && !rest.startsWith(QLatin1Char('/')) && !rest.startsWith(QLatin1Char(':'));
    }
    if (t.startsWith(QLatin1Char('['))) {
        const qsizetype close = t.indexOf(QLatin1Char(']'));
        // For "[2001:db8::1]:53" the closing bracket is at 12, so the 11 characters from 1 are
        // checked as the address, and ":53" is left for the port test.
        if (close < 0 || !isIpLiteral(t.mid(1, close - 1)))
            return false;
        const QString rest = t.mid(close + 1);
        return rest.isEmpty() || (rest.startsWith(QLatin1Char(':')) && isPortText(rest.mid(1)));
    }
    // Must come before the split at the last colon, which would cut a bare IPv6 address apart.
    if (isIpLiteral(t))
        return true;
    const qsizetype colon = t.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    // Only an IPv4 address takes a bare port; an IPv6 one is bracketed.
    const QString host = t.left(colon);
    return isIpLiteral(host) && !host.contains(QLatin1Char(':')) && isPortText(t.mid(colon + 1));
}

// Builds the key under which a DNS policy is stored: a DOMAIN-SUFFIX value "example.com" becomes
// "+.example.com". Values already starting with "+." or "*." stay as they are, so applying it
// twice does no harm.
QString normalizeRuleValue(const QString& type, const QString& value) {
    if (type == QStringLiteral("DOMAIN-SUFFIX") && !value.startsWith(QStringLiteral("+.")) &&
        !value.startsWith(QStringLiteral("*.")))
        return QStringLiteral("+.") + value;
    return value;
}

// Text that does not parse strictly, or has no host, is returned unchanged, so the caller has
// something to show for a non-empty entry.
QString urlHostOrText(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    const QString host = parsed.isValid() ? parsed.host() : QString();
    return host.isEmpty() ? url : host;
}

// ---- page

CustomRulesState::CustomRulesState(Ports ports, QObject* parent)
    : QObject(parent), m_p(ports), m_type(ruleTypeOptions().first().value), m_policy(kProxy) {
    connect(&m_p.rules, &CustomRulesService::rulesChanged, this, &CustomRulesState::changed);
    connect(&m_p.dns, &DnsOverridesService::changed, this, &CustomRulesState::changed);
}

CustomRulesState::~CustomRulesState() {
    // A timer still held here means a reconnect is owed: its callback clears the field before it
    // reconnects.
    if (!m_reconnectTimer)
        return;
    m_reconnectTimer.reset();
    // The reconnect belongs to the connection, not to this page: it starts now and runs on its own.
    ConnectionControl* connection = &m_p.connection;
    startDetached(QStringLiteral("[CustomRules] 重连失败: "), [connection]() -> QCoro::Task<> {
        QCoro::Task<bool> reconnecting = connection->reconnect();
        co_await std::move(reconnecting);
    });
}

// Decides whether an exception applies. For other types and policies onAddEntry() ignores the
// exception text, even an invalid one.
bool CustomRulesState::isDirectDomainRule() const {
    return m_policy.toUpper() == kDirect &&
           (m_type == QStringLiteral("DOMAIN") || m_type == QStringLiteral("DOMAIN-SUFFIX"));
}

QString CustomRulesState::valueHint() const {
    for (const auto& option : ruleTypeOptions())
        if (option.value == m_type)
            return option.hint;
    return {};
}

// This getter and the ones below ask the services on each call, so the page holds no copies that
// could fall behind.
QStringList CustomRulesState::localRules() const {
    return m_p.rules.localRuleLines();
}

QList<std::pair<QString, QString>> CustomRulesState::hosts() const {
    return m_p.dns.hosts().entries();
}

QList<std::pair<QString, QString>> CustomRulesState::policies() const {
    return m_p.dns.nameserverPolicy().entries();
}

QStringList CustomRulesState::remoteUrls() const {
    return m_p.rules.remoteUrls();
}

std::optional<QStringList> CustomRulesState::cachedRulesFor(const QString& url) const {
    return m_p.rules.cachedRemoteRules(url);
}

void CustomRulesState::selectType(const QString& type) {
    m_type = type;
    emit changed();
}

void CustomRulesState::selectPolicy(const QString& policy) {
    m_policy = policy;
    emit changed();
}

void CustomRulesState::toggleExceptionMode() {
    // An address typed for one mode means something else in the other, so the text and its error
    // go with the switch.
    m_mode = m_mode == ExceptionMode::ip ? ExceptionMode::dns : ExceptionMode::ip;
    m_exception.clear();
    m_exceptionError.clear();
    emit entryFieldsCleared();
    emit changed();
}

void CustomRulesState::setValueText(const QString& text) {
    m_value = text;
    // Typing removes an old error, and only then is changed() emitted; plain keystrokes raise no
    // signal.
    if (!m_valueError.isEmpty()) {
        m_valueError.clear();
        emit changed();
    }
}

void CustomRulesState::setExceptionText(const QString& text) {
    m_exception = text;
    if (!m_exceptionError.isEmpty()) {
        m_exceptionError.clear();
        emit changed();
    }
}

void CustomRulesState::setRemoteUrlText(const QString& text) {
    m_remoteUrl = text;
    if (!m_remoteUrlError.isEmpty()) {
        m_remoteUrlError.clear();
        emit changed();
    }
}

// Adds the rule first and its exception second. The form is emptied only after both have finished,
// so a throw from either leaves the typed text in place.
QCoro::Task<> CustomRulesState::onAddEntry() {
    const S& s = currentMessages();
    const QString value = m_value.trimmed();
    if (value.isEmpty()) {
        m_valueError = s.enterMatchValue();
        emit changed();
        co_return;
    }
    const QString extra = m_exception.trimmed();
    const bool withException = isDirectDomainRule() && !extra.isEmpty();
    // The mode, like the type below, is copied because the user can change the selection while the
    // calls are awaited.
    const ExceptionMode mode = m_mode;
    // The exception is checked before anything is stored, so a wrong one does not leave its rule
    // behind alone.
    if (withException && !(mode == ExceptionMode::ip ? isIpLiteral(extra) : isValidDnsServer(extra))) {
        m_valueError.clear();
        m_exceptionError = mode == ExceptionMode::ip ? s.invalidIpException() : s.invalidDnsException();
        emit changed();
        co_return;
    }
    m_valueError.clear();
    m_exceptionError.clear();
    emit changed();
    const QString type = m_type;
    QPointer<CustomRulesState> self(this);
    QCoro::Task<> adding = m_p.rules.addStructuredRule(type, value, m_policy);
    co_await std::move(adding);
    // The page can be destroyed during the wait; no member may be touched before this test.
    if (!self)
        co_return;
    if (withException) {
        // The two kinds use different keys. For DOMAIN-SUFFIX "example.com" the host entry is
        // stored under "example.com", the policy under "+.example.com".
        QCoro::Task<> setting = mode == ExceptionMode::ip
                                    ? m_p.dns.setHost(value, extra)
                                    : m_p.dns.setPolicy(normalizeRuleValue(type, value), extra);
        co_await std::move(setting);
        if (!self)
            co_return;
    }
    m_value.clear();
    m_exception.clear();
    emit entryFieldsCleared();
    emit changed();
    // The messages are fetched again, as the language may have changed during the waits.
    m_p.toasts.showToast(ToastKind::success, currentMessages().added());
    scheduleReconnect();
}

QCoro::Task<> CustomRulesState::onAddRemoteUrl() {
    const S& s = currentMessages();
    const QString url = m_remoteUrl.trimmed();
    if (url.isEmpty() ||
        !(url.startsWith(QStringLiteral("http://")) || url.startsWith(QStringLiteral("https://")))) {
        m_remoteUrlError = url.isEmpty() ? s.enterUrl() : s.enterValidUrl();
        emit changed();
        co_return;
    }
    // A second tap during a running add ends here, so the same text is not sent twice.
    if (m_addingRemote)
        co_return;
    m_addingRemote = true;
    m_remoteUrlError.clear();
    emit changed();
    QPointer<CustomRulesState> self(this);
    QCoro::Task<int> adding = m_p.rules.addRemoteUrl(url);
    const int count = co_await std::move(adding);
    if (!self)
        co_return;
    m_addingRemote = false;
    // A negative count means failure: the address stays in the field for another try. Zero is a
    // success and is shown as a count of 0.
    if (count < 0) {
        m_remoteUrlError = currentMessages().operationFailedRetry();
        emit changed();
        co_return;
    }
    m_remoteUrl.clear();
    emit remoteUrlFieldCleared();
    emit changed();
    m_p.toasts.showToast(ToastKind::success, QStringLiteral("+") + currentMessages().rulesCount(count));
    scheduleReconnect();
}

QCoro::Task<> CustomRulesState::onRefreshRemote() {
    // With nothing to fetch, or a refresh already running, no toast appears.
    if (m_p.rules.remoteUrls().isEmpty() || m_refreshing)
        co_return;
    m_refreshing = true;
    emit changed();
    QPointer<CustomRulesState> self(this);
    QCoro::Task<int> refreshing = m_p.rules.refreshRemoteRules();
    // The count decides both the toast and the reconnect: with 0 the user sees the failure text
    // and the connection is left alone.
    const int fetched = co_await std::move(refreshing);
    if (!self)
        co_return;
    m_refreshing = false;
    emit changed();
    const S& s = currentMessages();
    // Only a set that was fetched again counts as refreshed.
    if (fetched > 0)
        m_p.toasts.showToast(ToastKind::success, s.refreshSuccessful());
    else
        m_p.toasts.showToast(ToastKind::error, s.refreshFailedRetry());
    if (fetched > 0)
        scheduleReconnect();
}

QCoro::Task<> CustomRulesState::onClearLocalRules() {
    if (m_p.rules.localRuleLines().isEmpty())
        co_return;
    QPointer<CustomRulesState> self(this);
    QCoro::Task<> clearing = m_p.rules.setLocalRules(QString());
    co_await std::move(clearing);
    if (!self)
        co_return;
    emit changed();
    m_p.toasts.showToast(ToastKind::success, currentMessages().cleared());
    scheduleReconnect();
}

// The address is taken by value: a reference could dangle once the coroutine suspends and the
// caller goes on. The same holds for the other slots here that take a QString.
QCoro::Task<> CustomRulesState::onRemoveRemoteUrl(QString url) {
    QPointer<CustomRulesState> self(this);
    QCoro::Task<> removing = m_p.rules.removeRemoteUrl(url);
    co_await std::move(removing);
    if (!self)
        co_return;
    emit changed();
    scheduleReconnect();
}

// The index counts in localRuleLines() as it stands at the call; one outside it is ignored.
QCoro::Task<> CustomRulesState::onRemoveLocalRule(int index) {
    const QStringList before = m_p.rules.localRuleLines();
    if (index < 0 || index >= before.size())
        co_return;
    // Parsed before the removal, because afterwards the same index names another line or none.
    const RuleLineView removed = parseRuleLine(before.at(index));
    QPointer<CustomRulesState> self(this);
    QCoro::Task<> removing = m_p.rules.removeLocalRule(index);
    co_await std::move(removing);
    if (!self)
        co_return;
    // The exception only made sense with its direct domain rule: it goes with the last such rule.
    const auto isDirectDomain = [](const RuleLineView& rule) {
        return rule.policy.toUpper() == kDirect &&
               (rule.type == QStringLiteral("DOMAIN") || rule.type == QStringLiteral("DOMAIN-SUFFIX"));
    };
    if (isDirectDomain(removed)) {
        bool stillUsed = false;
        // The list is read again after the removal. If "DOMAIN,a.com,DIRECT" was there twice, the
        // second copy still needs the exception, which then stays.
        for (const QString& line : m_p.rules.localRuleLines()) {
            const RuleLineView rule = parseRuleLine(line);
            stillUsed = stillUsed ||
                        (isDirectDomain(rule) && rule.type == removed.type && rule.value == removed.value);
        }
        if (!stillUsed) {
            // The rule does not say which kind of exception it had, so both stores are searched,
            // each with the key onAddEntry() uses.
            if (m_p.dns.hosts().value(removed.value)) {
                QCoro::Task<> dropping = m_p.dns.removeHost(removed.value);
                co_await std::move(dropping);
            }
            const QString pattern = normalizeRuleValue(removed.type, removed.value);
            // The wait above may have outlived the page, so self is tested before m_p is read
            // again.
            if (self && m_p.dns.nameserverPolicy().value(pattern)) {
                QCoro::Task<> dropping = m_p.dns.removePolicy(pattern);
                co_await std::move(dropping);
            }
            if (!self)
                co_return;
        }
    }
    emit changed();
    scheduleReconnect();
}

// Drops only the host entry; the rule it was added with stays in the list.
QCoro::Task<> CustomRulesState::onRemoveHost(QString domain) {
    QPointer<CustomRulesState> self(this);
    QCoro::Task<> removing = m_p.dns.removeHost(domain);
    co_await std::move(removing);
    if (!self)
        co_return;
    emit changed();
    scheduleReconnect();
}

QCoro::Task<> CustomRulesState::onRemovePolicy(QString domain) {
    QPointer<CustomRulesState> self(this);
    QCoro::Task<> removing = m_p.dns.removePolicy(domain);
    co_await std::move(removing);
    if (!self)
        co_return;
    emit changed();
    scheduleReconnect();
}

QCoro::Task<> CustomRulesState::openRuleSetViewer(QString url) {
    QVariantMap argument{{QStringLiteral("url"), url},
                         {QStringLiteral("rules"), m_p.rules.cachedRemoteRules(url).value_or(QStringList())}};
    QCoro::Task<QVariant> pushing =
        m_p.navigator.push(QString::fromLatin1(customrulesroutes::viewer), argument);
    // The viewer's result is not used; the task just ends when the push completes.
    co_await std::move(pushing);
}

void CustomRulesState::scheduleReconnect() {
    // Without a running connection there is nothing to restart, so no timer is set.
    if (!m_p.connection.isRunning())
        return;
    // Each edit stores a new timer over the handle of the one before it.
    m_reconnectTimer = m_p.clock.startTimer(kReconnectDelayMs, [this] {
        // Cleared first, so the destructor does not take this reconnect for one still pending and
        // start it twice.
        m_reconnectTimer.reset();
        ConnectionControl* connection = &m_p.connection;
        startDetached(QStringLiteral("[CustomRules] 重连失败: "), [connection]() -> QCoro::Task<> {
            QCoro::Task<bool> reconnecting = connection->reconnect();
            co_await std::move(reconnecting);
        });
    });
}

// ---- rule-set viewer

RuleSetViewerState::RuleSetViewerState(QString url, QStringList rules, ToastSink& toasts,
                                       ClipboardPort& clipboard, QObject* parent)
    : QAbstractListModel(parent), m_url(std::move(url)), m_rules(std::move(rules)), m_toasts(toasts),
      m_clipboard(clipboard) {
    // m_lower runs parallel to m_rules and spares a case conversion per search. m_shown holds
    // indexes into both and starts with every rule.
    m_lower.reserve(m_rules.size());
    m_shown.reserve(m_rules.size());
    for (int i = 0; i < m_rules.size(); ++i) {
        m_lower.append(m_rules.at(i).toLower());
        m_shown.append(i);
    }
}

int RuleSetViewerState::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_shown.size());
}

QVariant RuleSetViewerState::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_shown.size() || role != Qt::DisplayRole)
        return {};
    // A row is a position in m_shown, not in m_rules: with m_shown {2, 5}, row 1 shows rule 5.
    return m_rules.at(m_shown.at(index.row()));
}

QString RuleSetViewerState::countLine() const {
    return currentMessages().rulesOfTotal(shownCount(), totalCount());
}

void RuleSetViewerState::setQuery(const QString& text) {
    const QString query = text.toLower();
    // The comparison uses the lower-case text, so going from "google" to "Google" does not reset
    // the model and the view.
    if (query == m_query)
        return;
    m_query = query;
    beginResetModel();
    m_shown.clear();
    // Each new query searches the full set, not the last result, so shortening the text brings
    // rules back. The original order is kept, and an empty query shows all.
    for (int i = 0; i < m_lower.size(); ++i)
        if (m_query.isEmpty() || m_lower.at(i).contains(m_query))
            m_shown.append(i);
    endResetModel();
    emit changed();
}

void RuleSetViewerState::copyAll() {
    // Copies the whole set even while a query hides part of it.
    m_clipboard.setText(m_rules.join(QLatin1Char('\n')));
    m_toasts.showToast(ToastKind::success, currentMessages().rulesCopied(totalCount()));
}
