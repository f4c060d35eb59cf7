#pragma once

#include "models/SupportRecords.h"
#include "panel/sspanel/SSPanelMetronBaseApi.h"

#include <QList>

struct SspanelTicket {
    qint64 id = 0;
    QString title;
    std::optional<QString> userName;
    std::optional<qint64> datetime;
    qint64 status = 1; // 1 open, 0 closed

    static SspanelTicket fromJson(const Json& obj);
    // The ticket page: title, the last author link as the author, closed when the page says so.
    static SspanelTicket fromHtml(qint64 id, const QString& page);
};

struct SspanelTicketComment {
    std::optional<qint64> id;
    std::optional<QString> content; // may hold HTML
    std::optional<qint64> datetime;
    bool isAdmin = false;

    static SspanelTicketComment fromJson(const Json& obj);
    QString plainText() const;
};

struct SspanelTicketDetail {
    SspanelTicket ticket;
    QList<SspanelTicketComment> comments;

    static SspanelTicketDetail fromJson(const Json& obj);
};

// A row of the ticket list, the same for every panel dialect. Status 0 open, 1 closed.
struct TicketView {
    qint64 id = 0;
    QString subject;
    std::optional<QString> message;
    qint64 status = 0;
    std::optional<qint64> createdAt;
    std::optional<qint64> updatedAt;
    bool hasNewReply = false;

    // `signedInName`: the user's name, else e-mail, as the list screen knows it.
    static TicketView fromSspanel(const SspanelTicket& ticket, const QString& signedInName);
    // A ticket that names its last writer (SSPanel-Metron) is marked when that is someone else.
    static TicketView fromTicket(const Ticket& ticket, const QString& signedInName = {});
};

// The comments of a ticket page, paired by position with the author links and times.
QList<SspanelTicketComment> scrapeComments(const QString& page, const std::optional<QString>& ticketAuthor);

// The support tickets of an SSPanel-Metron panel: the AJAX ticket table, the ticket page (JSON or
// the HTML page, which is scraped), opening, replying and closing.
class SSPanelMetronTicketApi : public SSPanelMetronBaseApi {
public:
    using SSPanelMetronBaseApi::SSPanelMetronBaseApi;

    QCoro::Task<SspanelResult<QList<SspanelTicket>>> fetch();
    QCoro::Task<SspanelResult<SspanelTicketDetail>> getDetail(qint64 id);
    // The texts go into the "<p>...</p>" body HTML-escaped.
    QCoro::Task<SspanelResult<qint64>> create(QString content, QString title);
    QCoro::Task<SspanelResult<bool>> reply(qint64 id, QString content);
    QCoro::Task<SspanelResult<bool>> close(qint64 id);

    // The panel refuses texts it takes for markup ("admin", "user") with this text, under any status;
    // the user reads it in their own language.
    static inline const QString kRefusedWordsText = QStringLiteral("请求中有不当词语");

private:
    QCoro::Task<SspanelResult<bool>> change(QString operation, qint64 id, Json fields, QString failText);
};
