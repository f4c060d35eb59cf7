#pragma once

#include "chat/ChatwootClient.h"
#include "ui/state/Ports.h"
#include "ui/state/support/CustomerService.h"

#include <QDateTime>
#include <QObject>

#include <functional>
#include <memory>

struct ChatAttachment {
    QString fileType; // "image" or "file"
    QString dataUrl;
    QString fileName;
};

struct ChatMessage {
    std::optional<qint64> id; // none: a local echo the server has not confirmed yet
    QString content;
    bool outgoing = false;
    QString echoId;
    QDateTime created;
    QList<ChatAttachment> attachments;
};

// What the chat page reaches outside itself; the defaults are the application's.
struct ChatwootChatPorts {
    std::function<QCoro::Task<std::unique_ptr<ChatwootClient>>(ChatwootClientConfig, ChatwootCallbacks)>
        createClient;
    std::function<QCoro::Task<int>(QString baseUrl)> probe;
    std::function<QCoro::Task<std::optional<QList<Plan>>>()> fetchPlans;
    std::function<qint64()> nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    // The app's support holder, told while the page is open so its banner stays away; none: no one.
    CustomerService* service = nullptr;
    int watchdogMs = 15000; // no answer from the server by then closes the page
    int reloadMs = 500;     // live messages lack their attachments: the list is read again after this
    // The application's: the real chat client, the support holder's plans and the given clock
    // (none: the system's time).
    static ChatwootChatPorts defaults(CustomerService* service = nullptr, Clock* clock = nullptr);
};

// The native chat with the provider's agents over the Chatwoot API inbox: history, live messages,
// typing, sending with local echoes.
class ChatwootChatState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool typing READ typing NOTIFY changed)
public:
    ChatwootChatState(ChatwootPageParams params, NavigatorPort& navigator, ToastSink& toast,
                      ChatwootChatPorts ports = ChatwootChatPorts::defaults(), QObject* parent = nullptr);
    ~ChatwootChatState() override;

    // Marks the chat open and starts connecting.
    void start();
    QCoro::Task<> initClient();
    QCoro::Task<> sendMessage(QString text);
    // Shows these messages without a client (previews of the page).
    void preview(QList<ChatMessage> messages, bool loading, bool typing);
    // The list was scrolled to within 50 points of its top.
    void reachedTop();

    bool loading() const { return m_loading; }
    bool typing() const { return m_typing; }
    bool connected() const { return m_client != nullptr && !m_loading; }
    bool hasClient() const { return m_client != nullptr; }
    bool hasMore() const { return m_hasMore; }
    bool conversationMissing() const { return m_conversationMissing; }
    const QList<ChatMessage>& messages() const { return m_messages; }
    const std::optional<QString>& planName() const { return m_planName; }
    // The page's clock (the application's), for "today" and "yesterday".
    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(m_ports.nowMs()); }

    // The attributes sent for the contact; none when there is nothing to send.
    std::optional<Json> customAttributes() const;
    static std::optional<Json> attributeValue(const QString& name, const User& user,
                                              const std::optional<QString>& planName);
    ChatMessage parseMessage(const ChatwootMessage& message) const;

signals:
    void changed();
    void messagesChanged();
    void scrollToBottomRequested();

private:
    ChatwootCallbacks callbacks();
    void fail();
    void setLoading(bool loading);

    ChatwootPageParams m_params;
    NavigatorPort& m_navigator;
    ToastSink& m_toast;
    ChatwootChatPorts m_ports;
    std::unique_ptr<ChatwootClient> m_client;
    QList<ChatMessage> m_messages;
    std::optional<QString> m_planName;
    bool m_loading = true;
    bool m_typing = false;
    bool m_loadingMore = false;
    bool m_hasMore = true;
    bool m_conversationMissing = false;
    bool m_closed = false;
};

// Text editing of the chat input.
namespace chattext {
QString appendEmoji(const QString& text, const QString& emoji);
// Removes the last user-perceived character (a whole emoji sequence at once).
QString removeLastCharacter(const QString& text);
// The date separator: "today", "yesterday" (as given) or yyyy-MM-dd.
QString dateLabel(const QDate& date, const QDateTime& now, const QString& today, const QString& yesterday);
bool needsSeparator(const QList<ChatMessage>& messages, int index);
const QStringList& emojiSet();
} // namespace chattext
