#include "panel/sspanel/SSPanelMetronTicketApi.h"

#include "base/AppLog.h"
#include "base/Redaction.h"
#include "l10n/Localizations.h"
#include "net/HttpErrorTexts.h"
#include "panel/sspanel/SspanelJson.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>

namespace {

// The ticket page shows this many messages; a thread longer than the last page read is cut there.
constexpr qsizetype kTicketPageSize = 5;
constexpr int kMaxTicketPages = 100;

const QString kTicket = QStringLiteral("[SSPanelMetronTicketApi] ");
const QString kListQuery =
    QStringLiteral("pagination[page]=1&pagination[perpage]=20&sort[sort]=desc&sort[field]=id");

const QRegularExpression& titlePattern() {
    static const QRegularExpression re(
        QStringLiteral("<div class=\"font-weight-bold font-size-h3[^\"]*\"[^>]*>.*?<strong>([^<]+)</strong>"),
        QRegularExpression::DotMatchesEverythingOption);
    return re;
}
const QRegularExpression& authorPattern() {
    static const QRegularExpression re(
        QStringLiteral("<a[^>]*class=\"[^\"]*text-dark-75[^\"]*\"[^>]*>([^<]+)</a>"));
    return re;
}
const QRegularExpression& timePattern() {
    static const QRegularExpression re(QStringLiteral(
        "<div class=\"font-weight-bold text-muted mr-2\">(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2})</div>"));
    return re;
}
const QRegularExpression& blockPattern() {
    static const QRegularExpression re(
        QStringLiteral("<div class=\"card-spacer-x py-3 toggle-off-item\">\\s*(.*?)\\s*</div>"),
        QRegularExpression::DotMatchesEverythingOption);
    return re;
}
const QRegularExpression& tagPattern() {
    static const QRegularExpression re(QStringLiteral("<[^>]*>"));
    return re;
}

// Tags removed, the four entities replaced once, in this order.
QString stripMarkup(QString text) {
    text.remove(tagPattern());
    text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text.trimmed();
}

QList<QRegularExpressionMatch> allMatches(const QRegularExpression& re, const QString& page) {
    QList<QRegularExpressionMatch> out;
    auto it = re.globalMatch(page);
    while (it.hasNext())
        out.append(it.next());
    return out;
}

// "yyyy-MM-dd HH:mm:ss" in local time, with out-of-range days carried over as the calendar does.
std::optional<qint64> pageTime(const QString& text) {
    const QStringList halves = text.split(QLatin1Char(' '));
    if (halves.size() != 2)
        return std::nullopt;
    const QStringList date = halves[0].split(QLatin1Char('-'));
    const QStringList time = halves[1].split(QLatin1Char(':'));
    if (date.size() != 3 || time.size() != 3)
        return std::nullopt;
    int n[6];
    const QStringList parts = date + time;
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        n[i] = parts[i].toInt(&ok);
        if (!ok) {
            appLog(kTicket + QStringLiteral("解析失败: not a number: ") + parts[i]);
            return std::nullopt;
        }
    }
    const QDate day = QDate(n[0], 1, 1).addMonths(n[1] - 1).addDays(n[2] - 1);
    const QDateTime when = QDateTime(day, QTime(0, 0)).addSecs(qint64(n[3]) * 3600 + n[4] * 60 + n[5]);
    return when.toSecsSinceEpoch();
}

QString ticketContent(const QString& text) {
    return QStringLiteral("<p>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace

SspanelTicket SspanelTicket::fromJson(const Json& obj) {
    if (!obj.is_object())
        throw JsonFormatError("ticket is not an object");
    SspanelTicket t;
    t.id = jsonread::optInt(obj, "id").value_or(0);
    t.title = jsonread::optText(obj, "title").value_or(QString());
    t.userName = jsonread::optText(obj, "user_name");
    t.datetime = jsonread::optInt(obj, "datetime");
    t.status = jsonread::optInt(obj, "status").value_or(1);
    sspaneljson::requireText(obj, "user_pic");
    sspaneljson::requireInt(obj, "caozuo");
    return t;
}

SspanelTicket SspanelTicket::fromHtml(qint64 id, const QString& page) {
    SspanelTicket t;
    t.id = id;
    if (const auto m = titlePattern().match(page); m.hasMatch())
        t.title = m.captured(1);
    const auto authors = allMatches(authorPattern(), page);
    if (!authors.isEmpty())
        t.userName = authors.last().captured(1).trimmed();
    t.status = page.contains(QStringLiteral("工单已关闭")) || page.contains(QStringLiteral("已关闭")) ? 0 : 1;
    return t;
}

SspanelTicketComment SspanelTicketComment::fromJson(const Json& obj) {
    if (!obj.is_object())
        throw JsonFormatError("comment is not an object");
    SspanelTicketComment c;
    c.id = jsonread::optInt(obj, "id");
    c.content = jsonread::optText(obj, "content");
    if (!c.content)
        c.content = jsonread::optText(obj, "comment");
    c.datetime = jsonread::optInt(obj, "datetime");
    if (!c.datetime)
        c.datetime = jsonread::optInt(obj, "created_at");
    c.isAdmin = jsonread::trueOrOne(obj, "is_admin") && !obj["is_admin"].is_number_float();
    for (const auto& [first, second] :
         {std::pair{"commenter_name", "user_name"}, {"commenter_pic", "user_pic"}}) {
        if (jsonread::member(obj, first))
            sspaneljson::requireText(obj, first);
        else
            sspaneljson::requireText(obj, second);
    }
    return c;
}

QString SspanelTicketComment::plainText() const {
    return content ? stripMarkup(*content) : QString();
}

SspanelTicketDetail SspanelTicketDetail::fromJson(const Json& obj) {
    if (!obj.is_object())
        throw JsonFormatError("ticket detail is not an object");
    SspanelTicketDetail d;
    const Json* ticket = jsonread::member(obj, "ticket");
    if (ticket && !ticket->is_object())
        throw JsonFormatError("\"ticket\" is not an object");
    d.ticket = SspanelTicket::fromJson(ticket ? *ticket : obj);
    if (const Json* comments = jsonread::member(obj, "comments")) {
        if (!comments->is_array())
            throw JsonFormatError("\"comments\" is not a list");
        for (const Json& c : *comments)
            d.comments.append(SspanelTicketComment::fromJson(c));
    }
    return d;
}

namespace {
bool writtenByOther(const std::optional<QString>& userName, const QString& signedInName) {
    return userName && !userName->isEmpty() && !signedInName.isEmpty() && *userName != signedInName;
}
} // namespace

TicketView TicketView::fromSspanel(const SspanelTicket& t, const QString& signedInName) {
    TicketView v;
    v.id = t.id;
    v.subject = t.title;
    v.status = t.status == 0 ? 1 : 0;
    v.createdAt = t.datetime;
    v.updatedAt = t.datetime;
    v.hasNewReply = writtenByOther(t.userName, signedInName);
    return v;
}

TicketView TicketView::fromTicket(const Ticket& t, const QString& signedInName) {
    TicketView v;
    v.id = t.id.value_or(0);
    v.subject = t.subject;
    v.message = t.message;
    v.status = t.status.value_or(0);
    v.createdAt = t.createdAt;
    v.updatedAt = t.updatedAt;
    v.hasNewReply = writtenByOther(t.userName, signedInName);
    return v;
}

QList<SspanelTicketComment> scrapeComments(const QString& page, const std::optional<QString>& ticketAuthor) {
    // The greeting that opens a staff reply is dropped: the bare word, or the word with the name of
    // the ticket's author. A name is only taken as such when it is that author's: Chinese replies
    // run on without a blank, so any other word after the greeting is the message itself.
    static const QRegularExpression bareGreeting(QStringLiteral("^您好[，,]?\\s*"));
    const QRegularExpression greetingWithName(ticketAuthor && !ticketAuthor->isEmpty()
                                                  ? QStringLiteral("^您好[，,]\\s*") +
                                                        QRegularExpression::escape(*ticketAuthor) +
                                                        QStringLiteral("(?:\\s+|$)")
                                                  : QStringLiteral("(?!)"));
    const auto names = allMatches(authorPattern(), page);
    const auto times = allMatches(timePattern(), page);
    const auto blocks = allMatches(blockPattern(), page);
    appLog(kTicket + QStringLiteral("解析到 %1 个用户名, %2 个时间, %3 个内容块")
                         .arg(names.size())
                         .arg(times.size())
                         .arg(blocks.size()));
    QList<SspanelTicketComment> comments;
    for (qsizetype j = 0; j < blocks.size(); ++j) {
        QString text = stripMarkup(blocks[j].captured(1).trimmed());
        text.remove(greetingWithName);
        text.remove(bareGreeting);
        text = text.trimmed();
        const std::optional<QString> author =
            j < names.size() ? std::optional<QString>(names[j].captured(1).trimmed()) : std::nullopt;
        const QString timeText = j < times.size() ? times[j].captured(1).trimmed() : QString();
        bool staff = false;
        if (!ticketAuthor || !author) {
            const qsizetype start = blocks[j].capturedStart();
            const qsizetype from = std::max<qsizetype>(0, start - 500);
            staff = QStringView(page).mid(from, start - from).contains(QStringLiteral("客服回复"));
        } else {
            staff = *author != *ticketAuthor;
        }
        const std::optional<qint64> when = timeText.isEmpty() ? std::nullopt : pageTime(timeText);
        appLog(kTicket + QStringLiteral("评论 %1: 用户=%2, 时间=%3, 客服=%4, 内容长度=%5")
                             .arg(j)
                             .arg(author.value_or(QStringLiteral("null")),
                                  timeText.isEmpty() ? QStringLiteral("null") : timeText,
                                  staff ? QStringLiteral("true") : QStringLiteral("false"))
                             .arg(text.size()));
        if (text.isEmpty())
            continue;
        SspanelTicketComment c;
        c.content = text;
        c.datetime = when;
        c.isAdmin = staff;
        comments.append(c);
    }
    appLog(kTicket + QStringLiteral("共解析到 %1 条评论").arg(comments.size()));
    return comments;
}

QCoro::Task<SspanelResult<QList<SspanelTicket>>> SSPanelMetronTicketApi::fetch() {
    using Result = SspanelResult<QList<SspanelTicket>>;
    try {
        const HttpResponse reply = co_await get(QStringLiteral("/user/ajax_data/table/ticket?") + kListQuery);
        appLog(QStringLiteral("[SSPanelMetronTicketApi.fetch] Response: %1").arg(reply.statusCode));
        appLog(QStringLiteral("[SSPanelMetronTicketApi.fetch] Body: ") + redactedReplyBody(reply));
        Result result =
            readTableReply<SspanelTicket>(reply, currentMessages().serverSentWebPageCheckSignIn());
        co_return result;
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[SSPanelMetronTicketApi.fetch] Error: ") + errorText(e));
    }
    co_return Result::failure(operationFailedText(currentMessages().opTickets()));
}

QCoro::Task<SspanelResult<SspanelTicketDetail>> SSPanelMetronTicketApi::getDetail(qint64 id) {
    using Result = SspanelResult<SspanelTicketDetail>;
    try {
        const HttpResponse reply = co_await get(QStringLiteral("/user/ticket/%1/view").arg(id));
        appLog(QStringLiteral("[SSPanelMetronTicketApi.getDetail] Response: %1").arg(reply.statusCode));
        if (checkSession(reply))
            co_return Result::sessionExpired();
        if (reply.statusCode != 200)
            co_return Result::failure(httpStatusMessage(reply.statusCode));
        const QString body = reply.text();
        if (body.isEmpty())
            co_return Result::failure(sspanelEmptyReplyText());
        if (!body.contains(QStringLiteral("<!DOCTYPE html")) && !body.contains(QStringLiteral("<html"))) {
            const Json doc = decodeObject(reply);
            if (jsonread::optInt(doc, "ret").value_or(0) != 1)
                co_return Result::failure(
                    jsonread::optText(doc, "msg")
                        .value_or(currentMessages().operationFailed(currentMessages().opTicketDetail())));
            const Json* data = jsonread::member(doc, "data");
            if (!data)
                co_return Result::failure(currentMessages().ticketDataEmpty());
            if (!data->is_object())
                throw JsonFormatError("\"data\" is not an object");
            co_return Result::ok(SspanelTicketDetail::fromJson(*data));
        }
        // The panel pages the thread, 5 messages to a page and newest first: follow the pages until
        // a short one, then show the thread oldest first.
        SspanelTicketDetail detail;
        detail.ticket = SspanelTicket::fromHtml(id, body);
        QList<SspanelTicketComment> newestFirst = scrapeComments(body, detail.ticket.userName);
        QString previous = body;
        qsizetype onPage = allMatches(blockPattern(), body).size();
        for (int page = 2; onPage == kTicketPageSize && page <= kMaxTicketPages; ++page) {
            const HttpResponse next =
                co_await get(QStringLiteral("/user/ticket/%1/view?page=%2").arg(id).arg(page));
            if (checkSession(next))
                co_return Result::sessionExpired();
            if (next.statusCode != 200)
                co_return Result::failure(httpStatusMessage(next.statusCode));
            const QString text = next.text();
            // A panel that does not page answers every page alike.
            if (text == previous)
                break;
            onPage = allMatches(blockPattern(), text).size();
            newestFirst += scrapeComments(text, detail.ticket.userName);
            previous = text;
        }
        detail.comments = QList<SspanelTicketComment>(newestFirst.rbegin(), newestFirst.rend());
        if (std::all_of(detail.comments.cbegin(), detail.comments.cend(),
                        [](const SspanelTicketComment& c) { return c.datetime.has_value(); }))
            std::stable_sort(detail.comments.begin(), detail.comments.end(),
                             [](const SspanelTicketComment& a, const SspanelTicketComment& b) {
                                 return *a.datetime < *b.datetime;
                             });
        co_return Result::ok(detail);
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[SSPanelMetronTicketApi.getDetail] Error: ") + errorText(e));
    }
    co_return Result::failure(operationFailedText(currentMessages().opTicketDetail()));
}

QCoro::Task<SspanelResult<qint64>> SSPanelMetronTicketApi::create(QString content, QString title) {
    try {
        const Json fields = {{"title", title.toStdString()},
                             {"content", ticketContent(content).toStdString()}};
        const HttpResponse reply = co_await post(QStringLiteral("/user/ticket"), fields);
        appLog(QStringLiteral("[SSPanelMetronTicketApi.create] Response: %1").arg(reply.statusCode));
        appLog(QStringLiteral("[SSPanelMetronTicketApi.create] Body: ") + redactedReplyBody(reply));
        if (reply.text().contains(kRefusedWordsText))
            co_return SspanelResult<qint64>::failure(currentMessages().ticketRefusedWords());
        co_return parseResponse<qint64>(
            reply,
            [](const Json* tid) {
                if (!tid || tid->is_null())
                    return qint64(0);
                if (!tid->is_number_integer())
                    throw JsonFormatError("\"tid\" is not an integer");
                return tid->get<qint64>();
            },
            QStringLiteral("tid"));
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[SSPanelMetronTicketApi.create] Error: ") + errorText(e));
    }
    co_return SspanelResult<qint64>::failure(operationFailedText(currentMessages().opCreateTicket()));
}

QCoro::Task<SspanelResult<bool>> SSPanelMetronTicketApi::change(QString operation, qint64 id, Json fields,
                                                                QString failText) {
    const QString tag = QStringLiteral("[SSPanelMetronTicketApi.%1] ").arg(operation);
    try {
        const HttpResponse reply = co_await put(QStringLiteral("/user/ticket/%1").arg(id), fields);
        appLog(tag + QStringLiteral("Response: %1").arg(reply.statusCode));
        appLog(tag + QStringLiteral("Body: ") + redactedReplyBody(reply));
        if (reply.text().contains(kRefusedWordsText))
            co_return SspanelResult<bool>::failure(currentMessages().ticketRefusedWords());
        co_return parseResponse<bool>(reply, [](const Json*) { return true; });
    } catch (const std::exception& e) {
        appLog(tag + QStringLiteral("Error: ") + errorText(e));
    }
    co_return SspanelResult<bool>::failure(failText);
}

QCoro::Task<SspanelResult<bool>> SSPanelMetronTicketApi::reply(qint64 id, QString content) {
    return change(QStringLiteral("reply"), id,
                  Json{{"content", ticketContent(content).toStdString()}, {"status", "1"}},
                  operationFailedText(currentMessages().opReplyTicket()));
}

QCoro::Task<SspanelResult<bool>> SSPanelMetronTicketApi::close(qint64 id) {
    return change(QStringLiteral("close"), id, Json{{"status", "0"}, {"content", "工单已关闭"}},
                  operationFailedText(currentMessages().opCloseTicket()));
}
