/*
 * Routes a request for customer service to the configured channel and hands the asking context a
 * page: a Crisp address, parameters for the native chat, or base64url JSON for a web bridge page.
 * Alongside this it can keep one background Chatwoot client, whose history and live messages feed
 * the unread count and the last message. open() starts marking messages as read, then builds the
 * page from the ports' configuration and m_user, which setUser() and initializeGlobalClient() both
 * set. The last-read time is loaded before the client is created, because history is measured
 * against it. disconnectGlobalClient() raises a generation number, so a client still being created
 * at that moment is dropped on arrival.
 */
#include "ui/state/support/CustomerService.h"

#include "base/AesUtil.h"
#include "base/AppLog.h"
#include "base/Async.h"
#include "base/Clock.h"
#include "base/Redaction.h"
#include "config/AppConfigService.h"
#include "l10n/Localizations.h"
#include "panel/ApiRegistry.h"
#include "storage/SecureStorage.h"

#include <QDateTime>
#include <QTimer>
#include <QUrl>

#include <cmath>

using json::toStd;

namespace {
// Written by markMessagesRead() and read by initializeGlobalClient(). Under another key the stored
// time is no longer found, the last-read time falls back to 0 and old history counts as unread
// again.
const QString kLastReadKey = QStringLiteral("chatwoot_last_read_timestamp");
// Traffic is shown in binary units: 1073741824 bytes print as "1.00".
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

void log(const QString& text) {
    appLog(QStringLiteral("[CustomerService] ") + text);
}

// Keeps number-like text such as "1.50" a JSON string; attributes meant as numbers build their
// Json directly.
Json jsonText(const QString& text) {
    return Json(toStd(text));
}

// Has_Subscription sends these words as text, not as a JSON boolean.
QString boolText(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

// The default for contexts that do not override it: the language the app shows at the time of the
// call.
AppLocale CustomerServiceContext::locale() const {
    return currentAppLocale();
}

// A null service leaves the struct's default for its members in place. The lambdas keep the raw
// pointers, so config, panel and clock must outlive these ports and the service that holds them.
CustomerServicePorts CustomerServicePorts::app(AppConfigService* config, ApiRegistry* panel, Clock* clock) {
    CustomerServicePorts p;
    if (config) {
        p.config = [config] { return config->customerService(); };
        p.kind = [config] { return config->customerServiceKind(); };
        p.usesChatwootInboxApi = [config] { return config->usesChatwootInboxApi(); };
    }
    // Without a panel fetchPlans stays empty; lookupPlanName() tests for that before calling it.
    if (panel)
        p.fetchPlans = [panel]() -> QCoro::Task<std::optional<QList<Plan>>> {
            const ApiResult<QList<Plan>> result = co_await panel->planApi().fetchPlans();
            if (!result.isSuccess())
                co_return std::nullopt;
            // A successful reply without data becomes an empty list, which stays distinct from the
            // none of a failed reply.
            co_return std::optional<QList<Plan>>(result.data().value_or(QList<Plan>{}));
        };
    p.readSecure = [](QString key) { return SecureStorage::read(key); };
    p.writeSecure = [](QString key, QString value) { return SecureStorage::write(key, value); };
    // Integer division drops the milliseconds: 1999 ms is second 1.
    if (clock)
        p.nowSeconds = [clock] { return clock->nowMs() / 1000; };
    // The struct has no default for this member, so ports that turn usesChatwootInboxApi on must
    // also supply it. An empty function would throw inside initializeGlobalClient(), which logs
    // that and ends without a client.
    p.createClient = [](ChatwootClientConfig config, ChatwootCallbacks callbacks) {
        return ChatwootClient::create(std::move(config), std::move(callbacks));
    };
    return p;
}

CustomerService::CustomerService(CustomerServicePorts ports, QObject* parent)
    : QObject(parent), m_ports(std::move(ports)) {}

// The client is disposed while the service still exists; the unique_ptr frees it afterwards, when
// the members are destroyed.
CustomerService::~CustomerService() {
    if (m_global)
        m_global->dispose();
}

bool CustomerService::hasCustomerService() const {
    return m_ports.config().isConfigured();
}

// Affects pages built from now on. A running global client keeps the identity it was created with,
// and none makes later pages carry no user data.
void CustomerService::setUser(std::optional<User> user) {
    m_user = std::move(user);
}

// ---- helpers ----

QString chatwootLocaleFor(const AppLocale& locale) {
    const QString language = l10n::canonicalLanguageCode(locale.languageCode);
    const QString country = l10n::canonicalCountryCode(locale.countryCode);
    // For Chinese only the country decides: TW gives zh_TW, and every other canonical country, an
    // empty one included, gives zh_CN.
    if (language == QLatin1String("zh"))
        return country == QLatin1String("TW") ? QStringLiteral("zh_TW") : QStringLiteral("zh_CN");
    static const QStringList same = {QStringLiteral("en"), QStringLiteral("ja"), QStringLiteral("ko"),
                                     QStringLiteral("ru"), QStringLiteral("vi"), QStringLiteral("ar"),
                                     QStringLiteral("fa")};
    // Languages outside the list fall back, so a canonical "de" yields "en".
    return same.contains(language) ? language : QStringLiteral("en");
}

QString bridgeLanguageTag(const AppLocale& locale) {
    const QString language = l10n::canonicalLanguageCode(locale.languageCode);
    const QString country = l10n::canonicalCountryCode(locale.countryCode);
    // Joined with a hyphen, unlike the underscore of chatwootLocaleFor(): "zh" with "TW" gives
    // "zh-TW", and "en" without a country stays "en".
    return country.isEmpty() ? language : language + QLatin1Char('-') + country;
}

// Decides the page's layout by language alone, independently of the widget's locale: for Hebrew
// the page is "rtl" while chatwootLocaleFor() answers "en".
bool isRightToLeft(const AppLocale& locale) {
    const QString language = l10n::canonicalLanguageCode(locale.languageCode);
    return language == QLatin1String("ar") || language == QLatin1String("fa") ||
           language == QLatin1String("he") || language == QLatin1String("ur");
}

QString CustomerService::displayName(const User& user) {
    if (user.username && !user.username->isEmpty())
        return *user.username;
    return user.email.section(QLatin1Char('@'), 0, 0);
}

QString CustomerService::statusText(const User& user) {
    // The order matters: a banned user whose plan has also expired is reported as banned.
    if (user.banned)
        return QStringLiteral("封禁");
    if (user.isExpired())
        return QStringLiteral("过期");
    return QStringLiteral("正常");
}

QString CustomerService::dateText(qint64 seconds) {
    // The calendar day depends on the machine's time zone: 1704067200 is 2024-01-01 in UTC but
    // 2023-12-31 west of it.
    return QDateTime::fromSecsSinceEpoch(seconds).toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
}

QString CustomerService::gbText(qint64 bytes) {
    // QString::number ignores the system locale, so the decimal sign is always a point: 1610612736
    // bytes give "1.50".
    return QString::number(double(bytes) / kGiB, 'f', 2);
}

// The ISO forms are tried before the plain integer, so "2024-01-01T00:00:00Z" and "1704067200"
// both end as 1704067200.
qint64 CustomerService::messageSeconds(const QString& created) {
    QDateTime parsed = QDateTime::fromString(created, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(created, Qt::ISODate);
    if (parsed.isValid())
        return parsed.toSecsSinceEpoch();
    bool ok = false;
    const qint64 n = created.trimmed().toLongLong(&ok);
    // Unreadable text becomes 0. With a last-read time of 0 or more, onHistoryLoaded() then treats
    // the message as already read.
    return ok ? n : 0;
}

std::optional<QString> CustomerService::identityHash(const std::optional<QString>& key,
                                                     const QString& email) {
    // An empty key counts as no key, so the hash is left out rather than computed with an empty
    // secret.
    if (!key || key->isEmpty())
        return std::nullopt;
    // The e-mail is hashed exactly as given, without trimming or case folding. The client must
    // send the identical text as its identifier for the two to match.
    return QString::fromLatin1(AesUtil::hmacSha256(key->toUtf8(), email.toUtf8()).toHex());
}

QString CustomerService::encodeBridge(const Json& data) {
    const QByteArray utf8 = QByteArray::fromStdString(data.dump());
    // The URL alphabet uses "-" and "_" in place of "+" and "/", and the padding stays: an empty
    // object "{}" becomes "e30=". The page's decoder has to expect this form.
    return QString::fromLatin1(utf8.toBase64(QByteArray::Base64UrlEncoding));
}

// Passing none for the user gives the bare address, which open() uses for its log line.
QString CustomerService::crispUrl(const QString& websiteId, const std::optional<User>& user) {
    QString url = QStringLiteral("https://go.crisp.chat/chat/embed/?website_id=") + websiteId;
    if (user) {
        // Escapes "&" and "=" among others, so a name like "a&b" becomes "a%26b" and cannot start
        // another query parameter.
        const auto encode = [](const QString& v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
        if (!user->email.isEmpty())
            url += QStringLiteral("&user_email=") + encode(user->email);
        const QString name = displayName(*user);
        if (!name.isEmpty())
            url += QStringLiteral("&user_nickname=") + encode(name);
    }
    return url;
}

// None means the attribute is to be left out, which also happens for an unknown name. Names are
// matched case-sensitively. The JSON type is part of each attribute's contract: some are numbers,
// others are formatted text.
std::optional<Json> CustomerService::customAttributeValue(const QString& name, const User& user,
                                                          const std::optional<QString>& planName) {
    const auto optText = [](const std::optional<QString>& v) -> std::optional<Json> {
        if (!v)
            return std::nullopt;
        return jsonText(*v);
    };
    const auto optDate = [](const std::optional<qint64>& v) -> std::optional<Json> {
        if (!v)
            return std::nullopt;
        return jsonText(dateText(*v));
    };
    // planName is none both for a user without a plan and after a lookup that found nothing; both
    // give this text.
    if (name == QLatin1String("Plan"))
        return jsonText(planName.value_or(QStringLiteral("无订阅")));
    // Three outcomes: a known expiry gives its date, no plan gives "未订阅", and a plan without an
    // expiry date leaves the attribute out.
    if (name == QLatin1String("Expires")) {
        if (const auto expiry = user.expiryDate())
            return jsonText(expiry->toString(QStringLiteral("yyyy-MM-dd")));
        if (!user.planId)
            return jsonText(QStringLiteral("未订阅"));
        return std::nullopt;
    }
    // A JSON number rounded to two decimals: 1.2345 GiB becomes 123.45, then 123, then 1.23.
    // Traffic_Remaining sends the same quantity as text, so 1.5 here is "1.50" there.
    if (name == QLatin1String("Traffic"))
        return Json(std::round(double(user.remainingTraffic()) / kGiB * 100.0) / 100.0);
    if (name == QLatin1String("Traffic_Remaining"))
        return jsonText(gbText(user.remainingTraffic()));
    if (name == QLatin1String("Traffic_Total"))
        return jsonText(gbText(user.transferEnable));
    // The conversion to an integer truncates: a ratio of 0.459 is reported as 45, not 46.
    if (name == QLatin1String("Traffic_Percent"))
        return Json(qint64(user.usedRatio() * 100.0));
    if (name == QLatin1String("Balance"))
        return jsonText(user.balanceText());
    if (name == QLatin1String("Commission")) {
        if (!user.commissionBalance)
            return std::nullopt;
        // The stored amount is in hundredths: 1234 becomes "¥12.34".
        return jsonText(QStringLiteral("¥") +
                        QString::number(double(*user.commissionBalance) / 100.0, 'f', 2));
    }
    if (name == QLatin1String("Email"))
        return jsonText(user.email);
    if (name == QLatin1String("User_ID")) {
        if (!user.id)
            return std::nullopt;
        return Json(*user.id);
    }
    if (name == QLatin1String("UUID"))
        return optText(user.uuid);
    if (name == QLatin1String("Register_Date"))
        return optDate(user.createdAt);
    if (name == QLatin1String("Last_Login"))
        return optDate(user.lastLoginAt);
    if (name == QLatin1String("Status"))
        return jsonText(statusText(user));
    // A plan id of 0 or below counts as no subscription, in line with the lower bound in
    // lookupPlanName().
    if (name == QLatin1String("Has_Subscription"))
        return jsonText(boolText(user.planId && *user.planId > 0));
    if (name == QLatin1String("Discount")) {
        if (!user.discount)
            return std::nullopt;
        return Json(*user.discount);
    }
    if (name == QLatin1String("Device_Type") || name == QLatin1String("OS"))
        return jsonText(QStringLiteral("macOS"));
    if (name == QLatin1String("Invite_Code"))
        return optText(user.inviteCode);
    if (name == QLatin1String("Telegram_ID")) {
        if (!user.telegramId)
            return std::nullopt;
        return Json(*user.telegramId);
    }
    return std::nullopt;
}

// Builds the user_info object of the custom page. Every key is present for every user, so a script
// can read them without testing for existence; only plan_name can be null.
Json CustomerService::userInfo(const User& user, const std::optional<QString>& planName) {
    Json info = Json::object();
    // The identifier is the first usable of uuid, numeric id and e-mail. It is always text, so an
    // id of 42 is sent as "42".
    QString id = user.email;
    if (user.uuid && !user.uuid->isEmpty())
        id = *user.uuid;
    else if (user.id)
        id = QString::number(*user.id);
    info["user_id"] = toStd(id);
    info["email"] = toStd(user.email);
    info["user_name"] = toStd(displayName(user));
    info["plan_name"] = planName ? Json(toStd(*planName)) : Json(nullptr);
    info["balance"] = toStd(user.balanceText());
    const auto expiry = user.expiryDate();
    // Without an expiry date this reads "未订阅" whether or not there is a plan; the Expires
    // attribute tells those two cases apart.
    info["expires"] =
        toStd(expiry ? expiry->toString(QStringLiteral("yyyy-MM-dd")) : QStringLiteral("未订阅"));
    // Used over total, for example "1.50 GB / 10.00 GB".
    info["traffic"] = toStd(gbText(user.usedTraffic()) + QStringLiteral(" GB / ") +
                            gbText(user.transferEnable) + QStringLiteral(" GB"));
    info["status"] = toStd(statusText(user));
    return info;
}

// The plan name is optional decoration: a failed reply, a standard exception or an id missing from
// the list all end as none, so the page still opens. After the await only locals and the by-value
// planId are touched, so resuming does not depend on this object.
QCoro::Task<std::optional<QString>> CustomerService::lookupPlanName(std::optional<qint64> planId) {
    if (!planId || *planId < 1 || !m_ports.fetchPlans)
        co_return std::nullopt;
    try {
        const std::optional<QList<Plan>> plans = co_await m_ports.fetchPlans();
        if (!plans)
            co_return std::nullopt;
        for (const Plan& plan : *plans) {
            if (plan.id == *planId)
                co_return std::optional<QString>(plan.name);
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("获取套餐列表失败: ") + errorText(e));
    }
    co_return std::nullopt;
}

// ---- bridge data ----

QCoro::Task<QString> CustomerService::buildChatwootBridgeData(ChatwootConfig chatwoot, AppLocale locale,
                                                              bool dark) {
    const S& s = messagesForAppLocale(locale);
    // A copy taken before the await: setUser() may run during the plan lookup, and the data must
    // describe one user throughout.
    std::optional<User> user = m_user;
    std::optional<QString> planName;
    // Plan is the only attribute that needs the plan list, so the panel is asked only when that
    // attribute is configured.
    if (user && !chatwoot.customAttributes.isEmpty() && user->planId && *user->planId >= 1 &&
        chatwoot.customAttributes.contains(QStringLiteral("Plan")))
        planName = co_await lookupPlanName(user->planId);

    Json data = Json::object();
    // Missing settings are sent as empty strings, so both keys are always present for the page.
    data["base_url"] = toStd(chatwoot.baseUrl.value_or(QString()));
    data["website_token"] = toStd(chatwoot.websiteToken.value_or(QString()));
    // The page around the widget (its loading and failure states) follows the app's theme.
    data["is_dark"] = dark;
    Json i18n = Json::object();
    // Two forms of the same locale travel together: lang is the page's hyphenated tag,
    // chatwoot_locale the widget's underscored one, for example "zh-TW" and "zh_TW".
    i18n["lang"] = toStd(bridgeLanguageTag(locale));
    i18n["direction"] = isRightToLeft(locale) ? "rtl" : "ltr";
    i18n["chatwoot_locale"] = toStd(chatwootLocaleFor(locale));
    i18n["title"] = toStd(s.customerServiceTitle());
    i18n["loading"] = toStd(s.loading());
    i18n["load_failed"] = toStd(s.loadFailed());
    i18n["retry"] = toStd(s.retry());
    data["i18n"] = i18n;
    std::optional<QString> hash;
    if (user) {
        if (!user->email.isEmpty())
            data["email"] = toStd(user->email);
        const QString name = displayName(*user);
        if (!name.isEmpty())
            data["name"] = toStd(name);
        // Hashes the same e-mail that goes out above, and leaves the field out when no validation
        // key is configured.
        hash = identityHash(chatwoot.identityValidationKey, user->email);
        if (hash)
            data["identifier_hash"] = toStd(*hash);
        if (!chatwoot.customAttributes.isEmpty()) {
            Json attributes = Json::object();
            for (const QString& attribute : chatwoot.customAttributes) {
                // Attributes without a value are skipped; if none remains, custom_attributes is
                // not sent at all.
                if (const auto value = customAttributeValue(attribute, *user, planName))
                    attributes[toStd(attribute)] = *value;
            }
            if (!attributes.empty())
                data["custom_attributes"] = attributes;
        }
    }
    // The log keeps the shape only: who the user is stays out of it.
    Json shown = data;
    // Works on the copy, so the encoded data keeps the real values. A new field that identifies
    // the user must be added to this list, or it appears in the log.
    for (const char* secret : {"identifier_hash", "email", "name", "custom_attributes"}) {
        if (shown.contains(secret))
            shown[secret] = toStd(redaction::kRedacted);
    }
    log(QStringLiteral("Chatwoot Bridge 数据: ") + json::dump(shown));
    co_return encodeBridge(data);
}

QCoro::Task<QString> CustomerService::buildCustomBridgeData(QString script, AppLocale locale, bool dark) {
    const S& s = messagesForAppLocale(locale);
    // Stays JSON null when nobody is signed in, and the key is still sent.
    Json info(nullptr);
    if (m_user) {
        // Copied because m_user may be replaced while the plan lookup is suspended. The lookup
        // runs for every signed-in user, since user_info always has a plan_name; lookupPlanName()
        // itself turns away missing ids.
        const User user = *m_user;
        const std::optional<QString> planName = co_await lookupPlanName(user.planId);
        info = userInfo(user, planName);
        log(QStringLiteral("用户信息: 已读取 (") + QString::number(int(info.size())) +
            QStringLiteral(" 项)"));
    }
    Json data = Json::object();
    data["script_code"] = toStd(script);
    data["is_dark"] = dark;
    data["user_info"] = info;
    Json i18n = Json::object();
    i18n["lang"] = toStd(bridgeLanguageTag(locale));
    i18n["direction"] = isRightToLeft(locale) ? "rtl" : "ltr";
    i18n["title"] = toStd(s.customerServiceTitle());
    i18n["loading"] = toStd(s.loading());
    i18n["load_failed"] = toStd(s.loadFailed());
    i18n["retry"] = toStd(s.retry());
    // These three texts exist only for the custom page; the Chatwoot bridge has no guide.
    i18n["guide_title"] = toStd(s.customerServiceReady());
    i18n["guide_text"] = toStd(s.supportTeamIntro());
    i18n["arrow_text"] = toStd(s.tapBottomRightToStart());
    data["i18n"] = i18n;
    co_return encodeBridge(data);
}

// ---- open ----

QCoro::Task<> CustomerService::open(std::shared_ptr<CustomerServiceContext> context) {
    if (!hasCustomerService()) {
        log(QStringLiteral("没有配置客服系统"));
        context->nothingToShow();
        co_return;
    }
    // The detached task may start or resume after the service has gone, so it holds a guarded
    // pointer instead of this.
    QPointer<CustomerService> self(this);
    // Detached so that the page does not wait for the secure store. It is started before the
    // channel is examined, so the unread count is cleared even if the channel turns out to be
    // incomplete.
    startDetached(QStringLiteral("[CustomerService] 标记已读失败: "), [self]() -> QCoro::Task<> {
        if (self)
            co_await self->markMessagesRead();
    });
    // A local copy that lives in the coroutine across the awaits below; the chatwoot reference
    // further down points into it.
    const CustomerServiceConfig config = m_ports.config();
    // Each path ends in one show() or one nothingToShow(), except where the view was closed during
    // an await; then neither is called.
    switch (m_ports.kind()) {
    case CustomerServiceType::none:
        log(QStringLiteral("没有可用的客服系统"));
        context->nothingToShow();
        co_return;
    case CustomerServiceType::crisp: {
        log(QStringLiteral("使用 Crisp 客服"));
        const QString id = config.crisp.websiteId.value_or(QString());
        if (id.isEmpty()) {
            appLog(QStringLiteral("[CrispService] Crisp 未配置"));
            context->nothingToShow();
            co_return;
        }
        CustomerServicePage page;
        page.kind = CustomerServicePage::Kind::crisp;
        page.url = crispUrl(id, m_user);
        // The address carries the user's e-mail: the log shows where it goes, not who asks.
        appLog(QStringLiteral("[CrispService] 打开 Crisp 聊天: ") + crispUrl(id, std::nullopt));
        context->show(page);
        co_return;
    }
    case CustomerServiceType::chatwoot: {
        log(QStringLiteral("使用 Chatwoot 客服"));
        const ChatwootConfig& chatwoot = config.chatwoot;
        // Tested before the website token, so the native page wins when both are configured.
        if (chatwoot.hasInboxIdentifier()) {
            log(QStringLiteral("使用原生聊天页面 (Inbox API)"));
            CustomerServicePage page;
            page.kind = CustomerServicePage::Kind::chatwootNative;
            // Both optionals are dereferenced directly, so hasInboxIdentifier() must hold only
            // when baseUrl and inboxIdentifier are set. The values are positional and follow the
            // field order of ChatwootPageParams.
            page.chat = {*chatwoot.baseUrl, *chatwoot.inboxIdentifier, m_user, chatwoot.identityValidationKey,
                         chatwoot.customAttributes};
            context->show(page);
            co_return;
        }
        if (chatwoot.hasWebsiteToken()) {
            log(QStringLiteral("macos 使用本地 WebView 打开 Chatwoot"));
            const QString text =
                co_await buildChatwootBridgeData(chatwoot, context->locale(), context->isDark());
            // The view may be closed while the plan list is fetched. The shared pointer keeps the
            // context object alive, but there is nowhere left to show a page.
            if (!context->mounted())
                co_return;
            CustomerServicePage page;
            page.kind = CustomerServicePage::Kind::chatwootBridge;
            page.bridgeText = text;
            context->show(page);
            co_return;
        }
        log(QStringLiteral("Chatwoot 配置不完整"));
        context->nothingToShow();
        co_return;
    }
    case CustomerServiceType::custom: {
        log(QStringLiteral("使用自定义客服"));
        const QString script = config.custom.value_or(QString());
        // Trimming serves this test only; the script is passed on with its original whitespace.
        if (script.trimmed().isEmpty()) {
            log(QStringLiteral("自定义客服脚本为空"));
            context->nothingToShow();
            co_return;
        }
        log(QStringLiteral("自定义客服脚本长度: ") + QString::number(script.size()));
        const QString text = co_await buildCustomBridgeData(script, context->locale(), context->isDark());
        if (!context->mounted())
            co_return;
        CustomerServicePage page;
        page.kind = CustomerServicePage::Kind::customBridge;
        page.bridgeText = text;
        context->show(page);
        co_return;
    }
    }
}

// ---- the global client ----

QCoro::Task<> CustomerService::initializeGlobalClient(User user) {
    if (!m_ports.usesChatwootInboxApi())
        co_return;
    const CustomerServiceConfig config = m_ports.config();
    const CustomerServiceType kind = m_ports.kind();
    log(QStringLiteral("🔍 initializeGlobalClient 检查:"));
    log(QStringLiteral("  - useCrisp: ") + boolText(kind == CustomerServiceType::crisp));
    log(QStringLiteral("  - useChatwoot: ") + boolText(kind == CustomerServiceType::chatwoot));
    log(QStringLiteral("  - crisp.websiteId: ") + config.crisp.websiteId.value_or(QString()));
    log(QStringLiteral("  - chatwoot.inboxIdentifier: ") +
        config.chatwoot.inboxIdentifier.value_or(QString()));
    log(QStringLiteral("  - supportsGlobalNotification: ") + boolText(true));
    log(QStringLiteral("  - currentType: ") + customerServiceTypeText(kind));
    // While a client is being created m_global is still null, so this flag is what stops a second
    // call from creating another one.
    if (m_initializing) {
        log(QStringLiteral("⏳ 正在初始化中，跳过"));
        co_return;
    }
    // The existing client stays even if the user passed in differs. Switching users needs
    // disconnectGlobalClient() first.
    if (m_global) {
        log(QStringLiteral("✅ 全局客户端已存在，跳过"));
        co_return;
    }
    m_initializing = true;
    m_user = user;
    // Remembers which attempt this is. The first call gets 1; a disconnect during the awaits makes
    // the counter 2, and the mismatch below discards the client.
    const quint64 generation = ++m_clientGeneration;
    QPointer<CustomerService> self(this);
    log(QStringLiteral("🚀 创建全局 Chatwoot 客户端..."));
    try {
        // Has to finish before the client exists, because its history callback compares messages
        // with m_lastRead.
        const std::optional<QString> stored = co_await m_ports.readSecure(kLastReadKey);
        if (!self)
            co_return;
        bool ok = false;
        // With nothing stored ok stays false, and unparsable text leaves it false too; both give
        // 0, so every dated outgoing message in the history counts as unread.
        const qint64 lastRead = stored ? stored->trimmed().toLongLong(&ok) : 0;
        m_lastRead = ok ? lastRead : 0;
        log(QStringLiteral("📖 上次已读时间戳: ") + QString::number(m_lastRead));

        ChatwootUser chatUser;
        // Must be the same text that identityHash() receives on the next line.
        chatUser.identifier = user.email;
        chatUser.identifierHash = identityHash(config.chatwoot.identityValidationKey, user.email);
        chatUser.name = displayName(user);
        chatUser.email = user.email;
        ChatwootClientConfig clientConfig;
        clientConfig.baseUrl = config.chatwoot.baseUrl.value_or(QString());
        clientConfig.inboxIdentifier = config.chatwoot.inboxIdentifier.value_or(QString());
        clientConfig.user = chatUser;
        clientConfig.persistence = true;
        ChatwootCallbacks callbacks;
        callbacks.onWelcome = [] { log(QStringLiteral("🎉 全局客户端已连接")); };
        callbacks.onError = [](const ChatwootError& e) {
            log(QStringLiteral("❌ 全局客户端错误: ") + e.text());
        };
        // The client may call back after the service is gone, so both message callbacks check the
        // guarded pointer first.
        callbacks.onMessagesRetrieved = [self](const QList<ChatwootMessage>& list) {
            if (self)
                self->onHistoryLoaded(list);
        };
        callbacks.onMessageReceived = [self](const ChatwootMessage& m) {
            if (self)
                self->onNewMessage(m);
        };
        std::unique_ptr<ChatwootClient> client =
            co_await m_ports.createClient(std::move(clientConfig), std::move(callbacks));
        // No owner is left to take the client, so it is disposed here before the local pointer
        // frees it.
        if (!self) {
            if (client)
                client->dispose();
            co_return;
        }
        if (generation != m_clientGeneration) {
            // Signed out while it was being created.
            client->dispose();
        } else {
            m_global = std::move(client);
            ChatwootClient* raw = m_global.get();
            startDetached(QStringLiteral("[CustomerService] ❌ 全局客户端错误: "),
                          [self, raw]() -> QCoro::Task<> {
                              // The service may have dropped or replaced the client before this
                              // task runs. Comparing the pointers comes first, so raw is used only
                              // while m_global still owns it.
                              if (self && self->m_global.get() == raw)
                                  co_await raw->loadMessages();
                          });
            log(QStringLiteral("✅ 全局客户端创建成功"));
        }
    } catch (const std::exception& e) {
        // The failure ends here; m_global stays null, so a later call can try again.
        if (self)
            log(QStringLiteral("❌ 初始化全局客户端失败: ") + errorText(e));
    }
    // Reached after success, failure and a discarded client alike. The early returns above skip it
    // only when the object no longer exists.
    if (self)
        m_initializing = false;
}

void CustomerService::onHistoryLoaded(const QList<ChatwootMessage>& messages) {
    log(QStringLiteral("📚 获取到 ") + QString::number(messages.size()) + QStringLiteral(" 条历史消息"));
    int count = 0;
    std::optional<ChatwootMessage> newest;
    qint64 newestTime = 0;
    for (const ChatwootMessage& m : messages) {
        if (m.messageType != ChatwootMessage::outgoing)
            continue;
        const qint64 time = messageSeconds(m.createdAtText());
        // The boundary is exclusive: with a last-read time of 100, outgoing messages at 90 and 100
        // are skipped while 110 and 120 count, giving 2 unread and 120 as the newest.
        if (time <= m_lastRead)
            continue;
        ++count;
        // The list need not be sorted. Of two messages in the same second the one listed first is
        // kept.
        if (!newest || time > newestTime) {
            newest = m;
            newestTime = time;
        }
    }
    if (count == 0)
        return;
    log(QStringLiteral("📬 发现 ") + QString::number(count) + QStringLiteral(" 条离线未读消息"));
    // Replaces the count instead of adding to it, since the history already holds everything newer
    // than the last-read time.
    setUnread(count);
    QPointer<CustomerService> self(this);
    // The list is only borrowed for this call and the timer fires later, so the lambda takes its
    // own copy.
    const ChatwootMessage message = *newest;
    QTimer::singleShot(m_ports.publishDelayMs, this, [self, message] {
        if (!self)
            return;
        log(QStringLiteral("📬 延迟发送未读消息通知"));
        self->publish(message);
    });
}

void CustomerService::onNewMessage(const ChatwootMessage& message) {
    // The text is the user's conversation: the log notes the arrival only.
    log(QStringLiteral("📬 收到新消息: [") + QString::number(message.content.value_or(QString()).size()) +
        QStringLiteral(" 字]"));
    // An open chat page already shows the message, so only the count is held back; the message is
    // published either way.
    if (!m_chatPageOpen)
        setUnread(m_unread + 1);
    publish(message);
}

// The single place that changes the count. It emits even if the value is unchanged, so listeners
// can receive 0 repeatedly.
void CustomerService::setUnread(int count) {
    m_unread = count;
    emit unreadChanged(count);
}

void CustomerService::publish(const ChatwootMessage& message) {
    // Stored before the signal, so a slot that reads lastMessage() sees the new one.
    m_lastMessage = message;
    emit lastMessageChanged(message);
}

QCoro::Task<> CustomerService::markMessagesRead() {
    // Cleared ahead of the await, so the badge does not wait for the store.
    setUnread(0);
    // Taken before the write, so the stored time does not move forward while the store is busy.
    const qint64 now = m_ports.nowSeconds();
    QPointer<CustomerService> self(this);
    co_await m_ports.writeSecure(kLastReadKey, QString::number(now));
    if (self)
        log(QStringLiteral("✅ 已标记消息为已读，时间戳: ") + QString::number(now));
}

void CustomerService::disconnectGlobalClient() {
    log(QStringLiteral("🔌 断开全局客户端"));
    // Makes an initializeGlobalClient() that is still awaiting throw its client away; raising it
    // is needed even when m_global is null.
    ++m_clientGeneration;
    // release() empties m_global at once: hasGlobalClient() turns false and the detached history
    // load finds no match, although the object itself lives until the event loop deletes it.
    if (m_global) {
        m_global->dispose();
        // Deleted later: a callback of the client may be on the stack.
        m_global.release()->deleteLater();
    }
    setUnread(0);
}
