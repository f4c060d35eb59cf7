/*
 * Runs a native chat page: it connects to a Chatwoot inbox, turns the client's events into a
 * message list and sends what the user types. Control starts in start(), which launches
 * initClient(); from then on the functions built by callbacks() change the list and the loading
 * and typing flags, and signals tell the view. Sending adds a local echo first and may rebuild the
 * client when the server has no conversation. Since the page can be destroyed during any wait,
 * code that resumes later checks a QPointer before touching it. An unrecoverable error goes
 * through fail(), which closes the page once.
 */
#include "ui/state/support/ChatwootChatState.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "base/Clock.h"
#include "l10n/Localizations.h"

#include <QPointer>
#include <QSysInfo>
#include <QTextBoundaryFinder>
#include <QTimer>

using json::toStd;

namespace {
void log(const QString& text) {
    appLog(QStringLiteral("[Chatwoot] ") + text);
}

// Android must be tested before the kernel fallback, because its kernel also reports "linux".
// Desktop Linux needs that fallback since productType() names the distribution there: "ubuntu"
// matches none of the names above, then kernelType() yields "Linux".
QString platformName() {
    const QString type = QSysInfo::productType();
    if (type == QLatin1String("macos") || type == QLatin1String("osx"))
        return QStringLiteral("macOS");
    if (type == QLatin1String("windows"))
        return QStringLiteral("Windows");
    if (type == QLatin1String("ios"))
        return QStringLiteral("iOS");
    if (type == QLatin1String("android"))
        return QStringLiteral("Android");
    if (QSysInfo::kernelType() == QLatin1String("linux"))
        return QStringLiteral("Linux");
    return QStringLiteral("Unknown");
}
} // namespace

// Without a service, fetchPlans stays empty, which initClient() tests before calling it. Without a
// clock, nowMs keeps its default, the system's time. The clock is captured as a plain pointer, so
// it must outlive these ports.
ChatwootChatPorts ChatwootChatPorts::defaults(CustomerService* service, Clock* clock) {
    ChatwootChatPorts p;
    p.service = service;
    p.createClient = [](ChatwootClientConfig config, ChatwootCallbacks callbacks) {
        return ChatwootClient::create(std::move(config), std::move(callbacks));
    };
    if (service)
        p.fetchPlans = service->ports().fetchPlans;
    p.probe = [](QString baseUrl) { return ChatwootClient::probe(baseUrl); };
    if (clock)
        p.nowMs = [clock] { return clock->nowMs(); };
    return p;
}

ChatwootChatState::ChatwootChatState(ChatwootPageParams params, NavigatorPort& navigator, ToastSink& toast,
                                     ChatwootChatPorts ports, QObject* parent)
    : QObject(parent), m_params(std::move(params)), m_navigator(navigator), m_toast(toast),
      m_ports(std::move(ports)) {}

ChatwootChatState::~ChatwootChatState() {
    // Set before the client is disposed: the QPointers in the callbacks stay valid until ~QObject
    // runs, so an error reported during disposal could still reach fail(), which this flag turns
    // into a no-op.
    m_closed = true;
    if (m_ports.service)
        m_ports.service->setChatPageOpen(false);
    if (m_client)
        m_client->dispose();
}

void ChatwootChatState::start() {
    log(QStringLiteral("初始化原生聊天页面"));
    log(QStringLiteral("customAttributes 配置: ") + m_params.attributeNames.join(QStringLiteral(", ")));
    // Only whether a key is set goes to the log, not the key itself.
    const bool keySet = m_params.identityValidationKey && !m_params.identityValidationKey->isEmpty();
    log(QStringLiteral("identityValidationKey: ") +
        (keySet ? QStringLiteral("已配置") : QStringLiteral("未配置")));
    // Paired with the reset in the destructor, so the service's flag is cleared however the page
    // ends.
    if (m_ports.service)
        m_ports.service->setChatPageOpen(true);
    QPointer<ChatwootChatState> self(this);
    startDetached(QStringLiteral("[Chatwoot] 初始化失败: "), [self]() -> QCoro::Task<> {
        if (self)
            co_await self->initClient();
    });
}

void ChatwootChatState::setLoading(bool loading) {
    if (m_loading == loading)
        return;
    m_loading = loading;
    emit changed();
}

// Ends the page with an error toast. The watchdog and the client's error callback can both arrive
// here, and m_closed lets only the first one through, so the navigator is popped once. Popping
// comes last because it may lead to this object's destruction.
void ChatwootChatState::fail() {
    if (m_closed)
        return;
    m_toast.showToast(ToastKind::error, currentMessages().operationFailedRetry());
    setLoading(false);
    m_closed = true;
    m_navigator.pop();
}

// Gives the value for one configured attribute name, or none when the attribute should be left
// out. The names handled here are answered with localized or computed values; the rest go to
// CustomerService.
std::optional<Json> ChatwootChatState::attributeValue(const QString& name, const User& user,
                                                      const std::optional<QString>& planName) {
    const S& s = currentMessages();
    if (name == QLatin1String("Plan"))
        return Json(toStd(planName.value_or(s.noSubscription())));
    if (name == QLatin1String("Expires")) {
        if (const auto expiry = user.expiryDate())
            return Json(toStd(expiry->toString(QStringLiteral("yyyy-MM-dd"))));
        if (!user.planId)
            return Json(toStd(s.noSubscription()));
        // A plan without an expiry date has no day to report, so the attribute is omitted rather
        // than sent as "no subscription".
        return std::nullopt;
    }
    if (name == QLatin1String("Status")) {
        // A ban wins over expiry: a banned user whose plan has also run out is reported as banned.
        if (user.banned)
            return Json(toStd(s.statusBanned()));
        return Json(toStd(user.isExpired() ? s.statusExpired() : s.statusNormal()));
    }
    if (name == QLatin1String("Has_Subscription"))
        return Json(bool(user.planId && *user.planId > 0));
    if (name == QLatin1String("Device_Type") || name == QLatin1String("OS"))
        return Json(toStd(platformName()));
    return CustomerService::customAttributeValue(name, user, planName);
}

// Reads m_planName, so initClient() must have looked up the plan first; otherwise "Plan" falls
// back to the no-subscription text even for a subscriber. Names without a value are skipped, and
// an object left empty becomes none, so that no empty update is sent.
std::optional<Json> ChatwootChatState::customAttributes() const {
    if (!m_params.user || m_params.attributeNames.isEmpty())
        return std::nullopt;
    Json map = Json::object();
    for (const QString& name : m_params.attributeNames) {
        if (const auto value = attributeValue(name, *m_params.user, m_planName))
            map[toStd(name)] = *value;
    }
    if (map.empty())
        return std::nullopt;
    return map;
}

ChatMessage ChatwootChatState::parseMessage(const ChatwootMessage& message) const {
    log(QStringLiteral("解析消息 id=") +
        (message.id ? QString::number(*message.id) : QStringLiteral("null")) +
        QStringLiteral(", attachments=") + QString::number(message.attachments.size()));
    ChatMessage out;
    out.id = message.id;
    out.content = message.content.value_or(QString());
    // Chatwoot names directions from the agent's side: its "outgoing" is an agent's message, which
    // is incoming for the user of this page. Hence the reversed test.
    out.outgoing = message.messageType != ChatwootMessage::outgoing;
    for (const ChatwootAttachment& a : message.attachments) {
        // Attachment addresses are signed links: only their start reaches the log.
        log(QStringLiteral("附件: fileType=") + a.fileType + QStringLiteral(", dataUrl=") +
            a.dataUrl.left(50) + QStringLiteral("..."));
        // Attachments without an address or of another type, such as "audio", are dropped, so the
        // view only has to handle "image" and "file".
        if (a.dataUrl.isEmpty() ||
            (a.fileType != QLatin1String("image") && a.fileType != QLatin1String("file")))
            continue;
        out.attachments.append({a.fileType, a.dataUrl, a.fileName});
    }
    log(QStringLiteral("解析到 ") + QString::number(out.attachments.size()) + QStringLiteral(" 个附件"));
    // createdAt is in seconds: 1700000000 becomes 2023-11-14 22:13:20 UTC. Zero or a negative
    // value counts as no time, and the page's clock, which is in milliseconds, stands in so that
    // the date separators still get a usable day.
    out.created = message.createdAt > 0 ? QDateTime::fromSecsSinceEpoch(message.createdAt)
                                        : QDateTime::fromMSecsSinceEpoch(m_ports.nowMs());
    return out;
}

// Builds the event handlers for one client. They hold a QPointer instead of this, because an event
// may arrive after the page has gone. initClient() calls this anew for each creation attempt.
ChatwootCallbacks ChatwootChatState::callbacks() {
    QPointer<ChatwootChatState> self(this);
    ChatwootCallbacks c;
    c.onWelcome = [self] {
        log(QStringLiteral("onWelcome 回调触发"));
        if (self)
            self->setLoading(false);
    };
    c.onTypingOn = [self] {
        if (self && !self->m_typing) {
            self->m_typing = true;
            emit self->changed();
        }
    };
    c.onTypingOff = [self] {
        if (self && self->m_typing) {
            self->m_typing = false;
            emit self->changed();
        }
    };
    c.onPersistedMessagesRetrieved = [self](const QList<ChatwootMessage>& list) {
        log(QStringLiteral("onPersistedMessagesRetrieved 回调触发"));
        // Stored messages only fill an empty list; they must not replace what the server has
        // delivered or an echo the user has just added. Loading is not ended here, so the page
        // goes on waiting for the server.
        if (!self || !self->m_messages.isEmpty())
            return;
        for (const ChatwootMessage& m : list)
            self->m_messages.append(self->parseMessage(m));
        emit self->messagesChanged();
        emit self->scrollToBottomRequested();
    };
    c.onMessagesRetrieved = [self](const QList<ChatwootMessage>& list) {
        log(QStringLiteral("onMessagesRetrieved 回调触发, count=") + QString::number(list.size()));
        if (!self)
            return;
        // An empty answer leaves the shown list as it is, but still counts as an answer: loading
        // ends below and the watchdog then has nothing to do.
        if (!list.isEmpty()) {
            QList<ChatMessage> echoes;
            for (const ChatMessage& m : std::as_const(self->m_messages)) {
                if (!m.id)
                    echoes.append(m);
            }
            QList<ChatMessage> fresh;
            for (const ChatwootMessage& m : list)
                fresh.append(self->parseMessage(m));
            for (const ChatMessage& echo : echoes) {
                const bool carried = std::any_of(fresh.cbegin(), fresh.cend(), [&](const ChatMessage& m) {
                    return m.echoId == echo.echoId;
                });
                if (!carried)
                    fresh.append(echo);
            }
            self->m_messages = fresh;
            emit self->messagesChanged();
        }
        self->setLoading(false);
        emit self->scrollToBottomRequested();
    };
    c.onMessageReceived = [self](const ChatwootMessage& message) {
        log(QStringLiteral("onMessageReceived 回调触发"));
        if (!self)
            return;
        self->m_messages.append(self->parseMessage(message));
        emit self->messagesChanged();
        emit self->scrollToBottomRequested();
        log(QStringLiteral("实时消息不含附件，稍后重新加载消息列表"));
        // The page is the timer's context, so its destruction cancels the reload. The delay comes
        // from the ports.
        QTimer::singleShot(self->m_ports.reloadMs, self, [self] {
            if (!self || !self->m_client)
                return;
            ChatwootClient* client = self->m_client.get();
            startDetached(QStringLiteral("[Chatwoot] 重新加载消息失败: "), [self, client]() -> QCoro::Task<> {
                // The client may have been replaced by sendMessage() before this task runs.
                // Comparing the pointers keeps a reload from using a client that has been
                // disposed.
                if (self && self->m_client.get() == client)
                    co_await client->loadMessages();
            });
        });
    };
    c.onMessageSent = [self](const ChatwootMessage& message, const QString& echoId) {
        log(QStringLiteral("onMessageSent 回调触发"));
        if (!self)
            return;
        // The confirmed message takes the place of its local echo. Server messages carry an empty
        // echoId here, so without the isEmpty() test an empty id from the client would remove all
        // of them at once.
        self->m_messages.removeIf(
            [&](const ChatMessage& m) { return !m.echoId.isEmpty() && m.echoId == echoId; });
        self->m_messages.append(self->parseMessage(message));
        emit self->messagesChanged();
    };
    const auto onError = [self](const ChatwootError& error) {
        log(QStringLiteral("onError 回调触发: ") + error.text());
        if (!self)
            return;
        // A missing conversation is a normal state, for instance before the first message. The
        // page stays open with an empty list, and the flag makes the next sendMessage() build a
        // new client. Any other error closes the page.
        if (error.text().contains(QLatin1String("404")) || error.isNotFound()) {
            log(QStringLiteral("404 错误（服务器无对话，等待用户发送消息创建新对话）"));
            self->m_conversationMissing = true;
            self->m_messages.clear();
            emit self->messagesChanged();
            self->setLoading(false);
            return;
        }
        self->fail();
    };
    c.onError = onError;
    // A failed send takes the same two paths as a general error, so anything but a 404 closes the
    // page.
    c.onMessageFailed = [onError](const QString&, const ChatwootError& error) { onError(error); };
    return c;
}

// Creates the client and starts loading messages; used by start() and again by sendMessage() when
// the conversation is missing. On success m_client is set, on failure fail() has run and m_client
// stays null, which is what callers must test.
QCoro::Task<> ChatwootChatState::initClient() {
    QPointer<ChatwootChatState> self(this);
    // A copy in the coroutine's own frame, which stays readable after a wait even if the page and
    // its m_params are gone.
    const ChatwootPageParams params = m_params;
    log(QStringLiteral("测试 API 连通性..."));
    try {
        // The probe only informs the log: neither a bad status nor an exception stops the
        // connection attempt.
        const int status = co_await m_ports.probe(params.baseUrl);
        log(QStringLiteral("API 测试响应: ") + QString::number(status));
    } catch (const std::exception& e) {
        log(QStringLiteral("⚠️ API 连通性测试失败: ") + errorText(e));
    }
    if (!self)
        co_return;
    // The plan list is fetched only to turn the user's plan id into a name for the attributes. If
    // the fetch fails or the id isn't found, m_planName is left unset and the connection goes on.
    if (params.user && params.user->planId && *params.user->planId > 0 && m_ports.fetchPlans) {
        try {
            const std::optional<QList<Plan>> plans = co_await m_ports.fetchPlans();
            if (!self)
                co_return;
            if (plans) {
                for (const Plan& plan : *plans) {
                    if (plan.id == *params.user->planId) {
                        m_planName = plan.name;
                        break;
                    }
                }
            }
        } catch (const std::exception& e) {
            log(QStringLiteral("获取套餐列表失败: ") + errorText(e));
        }
        if (!self)
            co_return;
    }
    std::optional<ChatwootUser> user;
    if (params.user) {
        ChatwootUser u;
        u.identifier = params.user->email;
        u.identifierHash = CustomerService::identityHash(params.identityValidationKey, params.user->email);
        log(QStringLiteral("身份验证哈希: ") +
            (u.identifierHash ? QStringLiteral("已生成") : QStringLiteral("未生成")));
        u.name = CustomerService::displayName(*params.user);
        u.email = params.user->email;
        u.customAttributes = customAttributes();
        user = u;
    }
    log(QStringLiteral("baseUrl: ") + params.baseUrl);
    log(QStringLiteral("inboxIdentifier: ") + params.inboxIdentifier);
    log(QStringLiteral("identifierHash: ") +
        (user && user->identifierHash ? QStringLiteral("已设置") : QStringLiteral("null")));

    ChatwootClientConfig config;
    config.baseUrl = params.baseUrl;
    config.inboxIdentifier = params.inboxIdentifier;
    config.user = user;
    config.persistence = true;
    std::unique_ptr<ChatwootClient> client;
    QString failure;
    try {
        log(QStringLiteral("调用创建客户端..."));
        client = co_await m_ports.createClient(config, callbacks());
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    // The page may have closed while the client was being created. Nobody else owns the new client
    // then, so it is disposed here.
    if (!self) {
        if (client)
            client->dispose();
        co_return;
    }
    if (!client) {
        log(QStringLiteral("创建失败: ") + failure);
        log(QStringLiteral("尝试不使用 identifierHash 重新创建..."));
        // The second attempt drops the identity hash and the stored data, so a rejected hash does
        // not keep the user out of the chat. The user's identifier, name and attributes are still
        // sent.
        if (config.user)
            config.user->identifierHash.reset();
        config.persistence = false;
        try {
            client = co_await m_ports.createClient(config, callbacks());
            if (self)
                log(QStringLiteral("不使用 identifierHash 创建成功! ✅"));
        } catch (const std::exception& e) {
            failure = errorText(e);
        }
        if (!self) {
            if (client)
                client->dispose();
            co_return;
        }
        if (!client) {
            log(QStringLiteral("❌ 创建客户端失败: ") + failure);
            fail();
            co_return;
        }
    } else {
        log(QStringLiteral("创建客户端成功"));
    }
    m_client = std::move(client);
    emit changed();
    // The detached tasks below compare this pointer with m_client before using it, so they do
    // nothing once the client has been replaced.
    ChatwootClient* raw = m_client.get();
    if (user && user->customAttributes) {
        const Json fields = Json{{"custom_attributes", *user->customAttributes}};
        startDetached(QStringLiteral("[Chatwoot] PATCH customAttributes 失败: "),
                      [self, raw, fields]() -> QCoro::Task<> {
                          if (!self || self->m_client.get() != raw)
                              co_return;
                          co_await raw->updateContact(fields);
                          log(QStringLiteral("customAttributes 已 PATCH"));
                      });
    }
    // Not awaited: initClient() returns while the history is still loading, which lets
    // sendMessage() go straight on to its own message after a rebuild. The result arrives through
    // the callbacks.
    startDetached(QStringLiteral("[Chatwoot] 加载消息失败: "), [self, raw]() -> QCoro::Task<> {
        if (self && self->m_client.get() == raw)
            co_await raw->loadMessages();
    });
    // Closes the page if loading hasn't ended in time. After a rebuild from sendMessage() loading
    // is normally over already, so the timer then expires without effect.
    QTimer::singleShot(m_ports.watchdogMs, this, [self] {
        if (!self || !self->m_loading || self->m_closed)
            return;
        log(QStringLiteral("⚠️ 连接超时（15秒），SDK 未响应"));
        self->fail();
    });
}

QCoro::Task<> ChatwootChatState::sendMessage(QString input) {
    const QString text = input.trimmed();
    // m_client is also null while a rebuild is under way, so a second message sent in that time is
    // ignored without an echo.
    if (text.isEmpty() || !m_client)
        co_return;
    QPointer<ChatwootChatState> self(this);
    ChatMessage echo;
    echo.content = text;
    echo.outgoing = true;
    // The same id goes to the client with the text; onMessageSent uses it to find and remove this
    // echo.
    echo.echoId = QString::number(m_ports.nowMs());
    echo.created = QDateTime::fromMSecsSinceEpoch(m_ports.nowMs());
    const QString echoId = echo.echoId;
    m_messages.append(echo);
    emit messagesChanged();
    emit scrollToBottomRequested();
    if (m_conversationMissing) {
        log(QStringLiteral("对话不存在，重新初始化客户端以创建新对话..."));
        m_conversationMissing = false;
        // Moving the client into a local keeps it alive through the wait below even if the page is
        // destroyed, and leaves m_client null, so late tasks of the old client recognise that it
        // is no longer current.
        std::unique_ptr<ChatwootClient> old = std::move(m_client);
        try {
            // The old client's local data must go before initClient() creates its successor. A
            // failure here is only logged, and the client is disposed either way.
            co_await old->clearLocalData();
        } catch (const std::exception& e) {
            log(QStringLiteral("清除本地数据失败: ") + errorText(e));
        }
        old->dispose();
        old.reset();
        if (!self)
            co_return;
        co_await initClient();
        if (!self)
            co_return;
        if (!m_client) {
            log(QStringLiteral("客户端重新初始化失败"));
            co_return;
        }
        log(QStringLiteral("客户端重新初始化完成，准备发送消息"));
    }
    ChatwootClient* raw = m_client.get();
    const bool sent = co_await raw->sendMessage(text, echoId);
    if (self && !sent)
        log(QStringLiteral("消息未发送"));
}

// Creates no client, so after a preview alone connected() stays false and sendMessage() returns
// without adding an echo.
void ChatwootChatState::preview(QList<ChatMessage> messages, bool loading, bool typing) {
    m_messages = std::move(messages);
    m_loading = loading;
    m_typing = typing;
    emit messagesChanged();
    emit changed();
    emit scrollToBottomRequested();
}

void ChatwootChatState::reachedTop() {
    if (m_loadingMore || !m_hasMore || m_messages.isEmpty())
        return;
    m_loadingMore = true;
    int oldest = 0;
    for (int i = 1; i < m_messages.size(); ++i) {
        if (m_messages[i].id.value_or(0) <= m_messages[oldest].id.value_or(0))
            oldest = i;
    }
    if (!m_messages[oldest].id) {
        log(QStringLiteral("无法获取最早消息 ID，跳过加载更多"));
        m_loadingMore = false;
        return;
    }
    log(QStringLiteral("开始加载更多历史消息，beforeId: ") + QString::number(*m_messages[oldest].id));
    log(QStringLiteral("已加载全部可用消息"));
    m_hasMore = false;
    m_loadingMore = false;
}

// ---- text ----

namespace chattext {
QString appendEmoji(const QString& text, const QString& emoji) {
    return text + emoji;
}

// Steps back one grapheme from the end instead of one QChar, which could cut a surrogate pair in
// half. In "ok👍", four UTF-16 units long, the previous boundary is 2, so "ok" remains. Empty text
// is returned unchanged.
QString removeLastCharacter(const QString& text) {
    if (text.isEmpty())
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    const qsizetype previous = finder.toPreviousBoundary();
    return text.left(previous < 0 ? 0 : previous);
}

// Compares calendar days, so date must be taken in the same time zone as now.
QString dateLabel(const QDate& date, const QDateTime& now, const QString& today, const QString& yesterday) {
    if (date == now.date())
        return today;
    if (date == now.addSecs(-24 * 3600).date())
        return yesterday;
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

// The index must lie within the list. The first message always gets a separator; later ones only
// when their local day differs from the previous one, as with 23:59 followed by 00:01.
bool needsSeparator(const QList<ChatMessage>& messages, int index) {
    if (index == 0)
        return true;
    return messages[index].created.toLocalTime().date() != messages[index - 1].created.toLocalTime().date();
}

// Built on the first call and shared afterwards, so the returned reference stays valid. The
// literals are joined before the split at spaces: each piece needs its trailing space, or the last
// emoji of one line and the first of the next become a single entry.
const QStringList& emojiSet() {
    // The formatter rewraps this list differently on each run.
    // clang-format off
    static const QStringList set =
        QString::fromUtf8("😀 😃 😄 😁 😆 😅 🤣 😂 🙂 🙃 😉 😊 😇 🥰 😍 🤩 😘 😗 😚 😙 🥲 😋 😛 😜 🤪 😝 🤑 "
                          "🤗 🤭 🤫 🤔 🤐 🤨 😐 😑 "
                          "😶 😏 😒 🙄 😬 🤥 😌 😔 😪 🤤 😴 😷 🤒 👍 👎 👏 🙌 🤝 🙏 ❤️ 💯 ✅ ❌ ⭐ 🔥 💪 👀 🎉 "
                          "🎊")
            .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // clang-format on
    return set;
}
} // namespace chattext
