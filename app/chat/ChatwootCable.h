#pragma once

#include "base/Json.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QTimer;
class QWebSocket;

// Periods of the live connection. Tests shorten them; nothing here sleeps.
struct ChatwootCableTimings {
    int reconnectFirstMs = 1000; // first wait after a drop, doubled per failed attempt
    int reconnectMaxMs = 30000;  // the longest wait
    int staleMs = 12000;         // the server pings every 3 s; this long without a frame is a dead link
    int presenceMs = 30000;      // "update_presence" keeps the contact shown online
    // The server answers nothing at all to a token it does not know; no confirmation this long
    // after subscribing means the token is stale.
    int subscribeTimeoutMs = 5000;
};

// One frame of the socket as read.
struct ChatwootCableFrame {
    QString type; // "welcome", "ping", "confirm_subscription", "disconnect", ...; empty for a message
    QString identifier;
    bool reconnect = true; // of a "disconnect"
    QString event;         // of a channel message; empty when it names none
    Json data = Json::object();
};

// The Action Cable socket of one contact: "<base>/cable", the welcome, the subscription to
// "RoomChannel" with the contact's pubsub token, pings as a liveness timer, and reconnection with
// back-off until stopped. Chatwoot events reach `onEvent` as (name, data).
class ChatwootCable : public QObject {
public:
    ChatwootCable(const QString& baseUrl, QString pubsubToken, ChatwootCableTimings timings,
                  QObject* parent = nullptr);
    ~ChatwootCable() override;

    void start();
    void stop();
    // Takes a new token and connects again with it.
    void resubscribeWith(const QString& token);
    bool isSubscribed() const { return m_subscribed; }
    // "<base>/cable" with ws or wss for http or https.
    static QUrl cableUrl(const QString& baseUrl);
    // The subscription identifier: a JSON text of {"channel":"RoomChannel","pubsub_token":...}.
    static QString identifierFor(const QString& token);
    // Reads a frame; none, with the reason in `why`, when the text is not JSON or a member has the
    // wrong type. The reason names members only, never their values.
    static std::optional<ChatwootCableFrame> readFrame(const QString& text, QString& why);

    std::function<void()> onSubscribed;
    std::function<void()> onSubscribeTimeout;
    std::function<void(const QString& event, const Json& data)> onEvent;

private:
    void open();
    void onText(const QString& text);
    void onClosed();
    void scheduleReconnect();
    void send(const Json& frame);

    QUrl m_url;
    QString m_origin;
    QString m_token;
    QString m_identifier;
    ChatwootCableTimings m_timings;
    QWebSocket* m_socket = nullptr;
    QTimer* m_stale = nullptr;
    QTimer* m_presence = nullptr;
    QTimer* m_retry = nullptr;
    QTimer* m_confirm = nullptr;
    int m_attempt = 0;
    bool m_running = false;
    bool m_subscribed = false;
};
