#pragma once

#include "ui/kit/View.h"
#include "ui/state/support/ChatwootChatState.h"
#include "ui/state/support/CustomerService.h"

#include <QPointer>

#include <functional>

class ChatEmojiPanel;
class IconButton;
class ImageSource;
class KitTimer;
class Navigator;
class PageHeader;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;
class Spinner;
class Tween;
class UrlOpener;

inline const QString kCustomerServiceRouteId = QStringLiteral("/customer-service");

// The web pages live in their own library (they need the web engine); start-up installs their
// factory. `close` pops the customer-service route.
using SupportWebPageFactory = std::function<QWidget*(const CustomerServicePage& page, Navigator& navigator,
                                                     std::function<void()> close)>;
void setSupportWebPageFactory(SupportWebPageFactory factory);

// Registers "/customer-service": the page asks the dispatcher which channel is configured and shows
// that channel's page in its place.
void registerCustomerServiceRoutes(Navigator& navigator);

// The route's page: a header and a spinner until the channel page is there.
class CustomerServiceRouteView : public View {
    Q_OBJECT
public:
    // `service` picks the channel; none: the route closes at once.
    CustomerServiceRouteView(Navigator& navigator, CustomerService* service, QWidget* parent = nullptr);
    void start();
    void showPage(const CustomerServicePage& page);
    void closeRoute();
    QWidget* channelPage() const { return m_page; }

private:
    QPointer<Navigator> m_navigator;
    QPointer<CustomerService> m_service;
    QVBoxLayout* m_layout;
    QWidget* m_waiting;
    QWidget* m_page = nullptr;
    bool m_closed = false;
};

// The emoji grid under the chat input with its delete key (tap: one character; hold: all).
class ChatEmojiPanel : public View {
    Q_OBJECT
public:
    static constexpr int kColumns = 8;
    static constexpr int kHoldMs = 500;
    ChatEmojiPanel(QLineEdit* input, QWidget* parent = nullptr);
    void restyle() override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QLineEdit* m_input;
    IconButton* m_delete;
    KitTimer* m_hold;
    bool m_held = false;
};

// The native chat page.
class ChatwootChatView : public View {
    Q_OBJECT
public:
    ChatwootChatView(ChatwootChatState& state, UrlOpener* opener, ImageSource* images,
                     QWidget* parent = nullptr);
    ~ChatwootChatView() override;
    ChatwootChatState& state() const { return m_state; }
    void retranslate() override;
    void restyle() override;
    void toggleEmojiPanel();
    bool emojiPanelOpen() const;
    QLineEdit* input() const { return m_input; }

protected:
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void sync();
    void rebuildList();
    void scrollToBottom();
    void send();
    QWidget* messageEntry(const ChatMessage& message);

    ChatwootChatState& m_state;
    UrlOpener* m_opener;
    ImageSource* m_images;
    IconButton* m_back;
    QLabel* m_title;
    QLabel* m_typing;
    QWidget* m_dot;
    QStackedLayout* m_stack;
    QWidget* m_loadingPage;
    QLabel* m_loadingText;
    Spinner* m_spinner;
    QWidget* m_emptyPage;
    QLabel* m_emptyText;
    QScrollArea* m_scroll;
    QWidget* m_listContent;
    QVBoxLayout* m_listLayout;
    QWidget* m_inputBar;
    IconButton* m_emojiButton;
    QLineEdit* m_input;
    IconButton* m_send;
    ChatEmojiPanel* m_emoji;
    Tween* m_typingFade;
    Tween* m_scrollTween;
    qreal m_typingOpacity = 0;
    int m_builtWidth = 0;
};

// The card that slides in at the top when an agent wrote while the user is elsewhere.
class ChatNotificationBanner : public View {
    Q_OBJECT
public:
    static constexpr int kAnimationMs = 300;
    static constexpr int kShownMs = 5000;
    static constexpr qreal kFlickVelocity = -100; // points per second, upwards

    ChatNotificationBanner(QString title, QString message, std::function<void()> onTap,
                           std::function<void()> onDismiss, QWidget* parent = nullptr);
    void dismiss();
    void tap();
    // The end of a vertical drag with its velocity (points per second, negative upwards).
    void dragEnded(qreal velocity);
    qreal progress() const { return m_progress; }
    QRect cardRect() const;
    QString elidedMessage() const;
    QSize sizeHint() const override;
    void retranslate() override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    bool event(QEvent* e) override;

private:
    void slideOut(std::function<void()> then);
    QStringList messageLines(int width) const;

    QString m_title;
    QString m_message;
    QString m_action;
    std::function<void()> m_onTap;
    std::function<void()> m_onDismiss;
    Tween* m_tween;
    KitTimer* m_timer;
    qreal m_progress = 0;
    bool m_leaving = false;
    bool m_pressed = false;
    bool m_dragging = false;
    QPointF m_pressAt;
    QPointF m_lastPos;
    qint64 m_lastMs = 0;
    qreal m_velocity = 0;
};

// Shows the chat banner over the window while `mainScreen` exists: for each new agent message
// unless the native chat is open; a tap opens customer service. No service: no banner.
void attachChatBanner(QWidget* mainScreen, CustomerService* service);

// The banner text of an agent message: its content with labels for its images and files.
QString chatBannerText(const ChatwootMessage& message);
