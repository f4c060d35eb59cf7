#pragma once

#include "base/AppWide.h"
#include "base/Json.h"
#include "chat/ChatwootClient.h"
#include "config/GeneralSections.h"
#include "l10n/AppLocale.h"
#include "models/AccountRecords.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class ApiRegistry;
class AppConfigService;
class Clock;

// What the native chat page is opened with.
struct ChatwootPageParams {
    QString baseUrl;
    QString inboxIdentifier;
    std::optional<User> user;
    std::optional<QString> identityValidationKey;
    QStringList attributeNames;
};

// The page the dispatcher chose for the configured channel.
struct CustomerServicePage {
    enum class Kind { crisp, chatwootNative, chatwootBridge, customBridge };
    Kind kind = Kind::crisp;
    QString url;        // crisp: the chat-embed address
    QString bridgeText; // the bridge pages: base64url of the bridge JSON
    ChatwootPageParams chat;
};

// The page that asked for customer service: whether it is still shown, how it looks, and where the
// chosen channel page goes.
class CustomerServiceContext {
public:
    virtual ~CustomerServiceContext() = default;
    virtual bool mounted() const = 0;
    virtual void show(const CustomerServicePage& page) = 0;
    virtual AppLocale locale() const;
    virtual bool isDark() const { return true; }
    // The view closes itself when nothing could be opened.
    virtual void nothingToShow() {}
};

// What the dispatcher reads and calls. A member left empty gives nothing: no channel configured,
// no plan names, nothing stored, the system's time.
struct CustomerServicePorts {
    std::function<CustomerServiceConfig()> config = [] { return CustomerServiceConfig(); };
    std::function<CustomerServiceType()> kind = [] { return CustomerServiceType::none; };
    std::function<bool()> usesChatwootInboxApi = [] { return false; };
    // The plans of the panel: none when the list failed; raises on a thrown error.
    std::function<QCoro::Task<std::optional<QList<Plan>>>()> fetchPlans;
    std::function<QCoro::Task<std::optional<QString>>(QString key)> readSecure =
        [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    std::function<QCoro::Task<bool>(QString key, QString value)> writeSecure =
        [](QString, QString) -> QCoro::Task<bool> { co_return false; };
    std::function<qint64()> nowSeconds = [] { return QDateTime::currentSecsSinceEpoch(); };
    std::function<QCoro::Task<std::unique_ptr<ChatwootClient>>(ChatwootClientConfig, ChatwootCallbacks)>
        createClient;
    int publishDelayMs = 1000; // the newest unread message is published this long after the history
    // The application's: the remote configuration's channel, the panel's plans, the secure store
    // and the given clock. A service left out gives what an empty member gives.
    static CustomerServicePorts app(AppConfigService* config, ApiRegistry* panel, Clock* clock);
};

// The one application-wide entry to customer service: picks the configured channel, builds the
// bridge data of the web pages and keeps the background chat client that counts unread messages.
// The desktop start-up builds and installs the app's one over the services record; instance()
// before that is a start-up fault and stops the app. Screens take it from the record.
class CustomerService : public QObject, public AppWide<CustomerService> {
    Q_OBJECT
public:
    explicit CustomerService(CustomerServicePorts ports, QObject* parent = nullptr);
    static constexpr const char* kInstalledByStartup = "CustomerService";
    ~CustomerService() override;

    QCoro::Task<> open(std::shared_ptr<CustomerServiceContext> context);
    void setUser(std::optional<User> user);
    const std::optional<User>& user() const { return m_user; }
    QCoro::Task<> initializeGlobalClient(User user);
    void disconnectGlobalClient();
    QCoro::Task<> markMessagesRead();
    bool hasCustomerService() const;

    int unreadCount() const { return m_unread; }
    const std::optional<ChatwootMessage>& lastMessage() const { return m_lastMessage; }
    bool isInitializing() const { return m_initializing; }
    bool hasGlobalClient() const { return m_global != nullptr; }
    bool chatPageOpen() const { return m_chatPageOpen; }
    const CustomerServicePorts& ports() const { return m_ports; }
    void setChatPageOpen(bool open) { m_chatPageOpen = open; }

    // The Crisp chat-embed address for the website id and the user.
    static QString crispUrl(const QString& websiteId, const std::optional<User>& user);
    QCoro::Task<QString> buildChatwootBridgeData(ChatwootConfig chatwoot, AppLocale locale, bool dark);
    QCoro::Task<QString> buildCustomBridgeData(QString script, AppLocale locale, bool dark);

    static std::optional<Json> customAttributeValue(const QString& name, const User& user,
                                                    const std::optional<QString>& planName);
    static Json userInfo(const User& user, const std::optional<QString>& planName);
    // Compact UTF-8 JSON as base64url with its "=" padding.
    static QString encodeBridge(const Json& data);
    // 64 lower-case hex digits of HMAC-SHA-256(key, e-mail); none without a key.
    static std::optional<QString> identityHash(const std::optional<QString>& key, const QString& email);
    static QString displayName(const User& user); // username, else the e-mail before "@"
    static QString statusText(const User& user);  // "封禁", "过期" or "正常"
    static QString dateText(qint64 seconds);      // yyyy-MM-dd, local time
    static QString gbText(qint64 bytes);          // two decimals
    // A message's time in seconds: ISO-8601, else an integer text, else 0.
    static qint64 messageSeconds(const QString& created);

signals:
    void unreadChanged(int count);
    void lastMessageChanged(const ChatwootMessage& message);

private:
    QCoro::Task<std::optional<QString>> lookupPlanName(std::optional<qint64> planId);
    void onHistoryLoaded(const QList<ChatwootMessage>& messages);
    void onNewMessage(const ChatwootMessage& message);
    void setUnread(int count);
    void publish(const ChatwootMessage& message);

    CustomerServicePorts m_ports;
    std::optional<User> m_user;
    std::unique_ptr<ChatwootClient> m_global;
    bool m_initializing = false;
    int m_unread = 0;
    bool m_chatPageOpen = false;
    qint64 m_lastRead = 0;
    std::optional<ChatwootMessage> m_lastMessage;
    quint64 m_clientGeneration = 0;
};

// The Chatwoot locale of a locale: zh_TW / zh_CN, the supported codes unchanged, else "en".
QString chatwootLocaleFor(const AppLocale& locale);
// The language tag of the bridge pages ("zh-CN", "en").
QString bridgeLanguageTag(const AppLocale& locale);
bool isRightToLeft(const AppLocale& locale);
