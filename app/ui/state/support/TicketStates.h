#pragma once

#include "ui/state/Ports.h"

#include "models/SupportRecords.h"
#include "panel/sspanel/SSPanelMetronTicketApi.h"

#include <QColor>
#include <QObject>

#include <functional>
#include <optional>

class AppConfigService;
class TicketApi;

// The status badge's fixed colours.
QColor ticketStatusColor(bool closed);
// "yyyy-MM-dd HH:mm" of the last change, else of the creation, in local time; "" without either.
QString ticketListTime(const TicketView& row);
// "MM-dd HH:mm" in local time; "" without a time.
QString ticketMessageTime(std::optional<qint64> time);

// The route ids of the three ticket pages.
namespace ticketroutes {
inline constexpr auto list = "/tickets";
inline constexpr auto detail = "/tickets/detail";
inline constexpr auto create = "/tickets/create";
} // namespace ticketroutes

// The user's tickets. A failed or empty-handed load keeps the rows shown before.
class TicketListState : public QObject {
    Q_OBJECT
public:
    // `mayCreate` tells whether the signed-in user has a plan that allows a new ticket.
    TicketListState(TicketApi& api, NavigatorPort& navigator, ToastSink& toasts,
                    std::function<bool()> mayCreate, QObject* parent = nullptr);

    const QList<TicketView>& tickets() const { return m_tickets; }
    bool isLoading() const { return m_loading; }
    // The last load failed: the view offers a retry where it would show nothing.
    bool loadFailed() const { return m_failed; }

    // The signed-in user's name, else e-mail: an SSPanel-Metron row written last by someone else
    // is marked.
    std::function<QString()> signedInName;

    QCoro::Task<> loadTickets();
    // Opens the conversation; the list reloads when it closes.
    QCoro::Task<> openTicket(qint64 id);
    // Opens the form; the list reloads only after a ticket was created.
    QCoro::Task<> openCreateTicket();

signals:
    void changed();

private:
    TicketApi& m_api;
    NavigatorPort& m_navigator;
    ToastSink& m_toasts;
    std::function<bool()> m_mayCreate;
    QList<TicketView> m_tickets;
    bool m_loading = true;
    bool m_failed = false;
};

struct TicketMessageView {
    QString text;
    bool isMine = false;
    std::optional<qint64> time;
};

struct TicketDetailContent {
    qint64 id = 0;
    QString title;
    qint64 status = 0;
    QList<TicketMessageView> messages;

    bool isClosed() const { return status == 1; }
    static TicketDetailContent fromTicketDetail(const TicketDetail& detail);
};

// One ticket's conversation with its reply field and the close action.
class TicketDetailState : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 maxImageBytes = 8 * 1024 * 1024;

    // `confirmClose` asks the user; true only on an explicit yes.
    TicketDetailState(TicketApi& api, qint64 ticketId, NavigatorPort& navigator, ToastSink& toasts,
                      std::function<QCoro::Task<bool>()> confirmClose, QObject* parent = nullptr);

    qint64 ticketId() const { return m_ticketId; }
    const std::optional<TicketDetailContent>& detail() const { return m_detail; }
    bool isLoading() const { return m_loading; }
    bool isSending() const { return m_sending; }
    // The reply field's text; the view keeps it in step.
    QString replyText() const { return m_reply; }
    void setReplyText(const QString& text);
    // The reply bar offers the field unless a loaded ticket is closed.
    bool canReply() const { return !m_detail || !m_detail->isClosed(); }

    QCoro::Task<> loadDetail();
    QCoro::Task<> sendReply();
    QCoro::Task<> closeTicket();
    // The bytes of a "data:image/...;base64," message, cached per text for the page's life
    // (failures too); nothing when it has no payload, does not decode or exceeds the limit.
    std::optional<QByteArray> decodeDataImage(const QString& text);
    int decodeCount() const { return m_decodes; }

signals:
    void changed();
    void replyTextChanged(const QString& text);
    // The conversation was loaded: the view scrolls to its end.
    void loaded();

private:
    TicketApi& m_api;
    qint64 m_ticketId;
    NavigatorPort& m_navigator;
    ToastSink& m_toasts;
    std::function<QCoro::Task<bool>()> m_confirmClose;
    std::optional<TicketDetailContent> m_detail;
    bool m_loading = true;
    bool m_sending = false;
    QString m_reply;
    QHash<QString, std::optional<QByteArray>> m_images;
    int m_decodes = 0;
};

// The new-ticket form. The priority goes only to panels that take one.
class CreateTicketState : public QObject {
    Q_OBJECT
public:
    CreateTicketState(TicketApi& api, bool showsLevel, NavigatorPort& navigator, ToastSink& toasts,
                      QObject* parent = nullptr);

    // Token-style panels take a priority; PPanel and SSPanel-Metron ones do not (no configuration:
    // the token-style default).
    static bool levelSupported(const AppConfigService* config);
    static QColor levelColor(int level);

    bool showsLevel() const { return m_showsLevel; }
    int level() const { return m_level; }
    void setLevel(int level);
    bool isSubmitting() const { return m_submitting; }
    QString subject() const { return m_subject; }
    QString message() const { return m_message; }
    void setSubject(const QString& text) { m_subject = text; }
    void setMessage(const QString& text) { m_message = text; }

    QCoro::Task<> submit();

signals:
    void changed();

private:
    TicketApi& m_api;
    bool m_showsLevel;
    NavigatorPort& m_navigator;
    ToastSink& m_toasts;
    QString m_subject;
    QString m_message;
    int m_level = 1;
    bool m_submitting = false;
};
