/*
 * Holds the state behind the ticket screens: the list, one ticket with its replies, and the form
 * for a new ticket. Requests go through TicketApi, outcomes are told by toasts, and changed() asks
 * the view to read the state again. The list pushes the other pages and reloads when they return;
 * the form pops with true after a success, which is what the list waits for. Every coroutine that
 * awaits holds a guarded pointer to its object and stops if the page went away meanwhile.
 */
#include "ui/state/support/TicketStates.h"

#include "config/AppConfigService.h"
#include "l10n/Localizations.h"
#include "panel/TicketApi.h"

#include <QDateTime>
#include <QPointer>

QColor ticketStatusColor(bool closed) {
    // The values are 0xRRGGBB; QColor makes them fully opaque, so no alpha byte is needed.
    return closed ? QColor(0x6B7280) : QColor(0x10B981);
}

QString ticketListTime(const TicketView& row) {
    // The last update wins over the creation time. With neither, the text is empty instead of a
    // 1970 date.
    const std::optional<qint64> time = row.updatedAt ? row.updatedAt : row.createdAt;
    if (!time)
        return {};
    return QDateTime::fromSecsSinceEpoch(*time).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString ticketMessageTime(std::optional<qint64> time) {
    if (!time)
        return {};
    return QDateTime::fromSecsSinceEpoch(*time).toLocalTime().toString(QStringLiteral("MM-dd HH:mm"));
}

namespace {
QString messageOr(const std::optional<QString>& message, const QString& fallback) {
    // A message of blanks only counts as missing, so a toast is never blank because of the
    // server's reply. Other text is returned untrimmed.
    return message && !message->trimmed().isEmpty() ? *message : fallback;
}
} // namespace

// The API, navigator and toast sink are kept as references and must outlive this object. An empty
// mayCreate means creating is allowed.
TicketListState::TicketListState(TicketApi& api, NavigatorPort& navigator, ToastSink& toasts,
                                 std::function<bool()> mayCreate, QObject* parent)
    : QObject(parent), m_api(api), m_navigator(navigator), m_toasts(toasts),
      m_mayCreate(std::move(mayCreate)) {}

QCoro::Task<> TicketListState::loadTickets() {
    QPointer<TicketListState> self(this);
    // The previous tickets stay in place while loading and after a failure; only a successful
    // reply replaces them.
    m_loading = true;
    m_failed = false;
    emit changed();
    QCoro::Task<ApiResult<QList<Ticket>>> fetching = m_api.fetch();
    const ApiResult<QList<Ticket>> result = co_await std::move(fetching);
    if (!self)
        co_return;
    m_loading = false;
    // No tickets is an answer like any other; only a failed reply is a failure.
    if (!result.isSuccess() || !result.data()) {
        m_failed = true;
        m_toasts.showToast(ToastKind::error, currentMessages().loadFailed());
    } else {
        m_tickets.clear();
        // Without a name source the empty string is passed on as the user's own name.
        const QString me = signedInName ? signedInName() : QString();
        for (const Ticket& ticket : *result.data())
            m_tickets.append(TicketView::fromTicket(ticket, me));
    }
    emit changed();
}

QCoro::Task<> TicketListState::openTicket(qint64 id) {
    QPointer<TicketListState> self(this);
    QCoro::Task<QVariant> pushing = m_navigator.push(QString::fromLatin1(ticketroutes::detail), id);
    // Resumes once the detail page has been left. Its result is ignored and the list always
    // reloads, because a reply may have changed the ticket even if it was not closed.
    co_await std::move(pushing);
    if (!self)
        co_return;
    co_await loadTickets();
}

QCoro::Task<> TicketListState::openCreateTicket() {
    // Checked before navigating, so a user who may not create tickets gets the toast and never
    // sees the form.
    if (m_mayCreate && !m_mayCreate()) {
        m_toasts.showToast(ToastKind::error, currentMessages().subscribeBeforeTicket());
        co_return;
    }
    QPointer<TicketListState> self(this);
    QCoro::Task<QVariant> pushing = m_navigator.push(QString::fromLatin1(ticketroutes::create));
    const QVariant created = co_await std::move(pushing);
    // CreateTicketState::submit() pops with true. Leaving the form without a result gives an
    // invalid QVariant, which reads as false and saves the reload.
    if (!self || created.toBool() != true)
        co_return;
    co_await loadTickets();
}

// Fills gaps in the reply: a missing id or status becomes 0 and a missing message an empty text.
// The messages keep their order.
TicketDetailContent TicketDetailContent::fromTicketDetail(const TicketDetail& detail) {
    TicketDetailContent view;
    view.id = detail.ticket.id.value_or(0);
    view.title = detail.ticket.subject;
    view.status = detail.ticket.status.value_or(0);
    for (const TicketMessage& m : detail.messages)
        view.messages.append(TicketMessageView{m.message.value_or(QString()), m.isMe, m.createdAt});
    return view;
}

TicketDetailState::TicketDetailState(TicketApi& api, qint64 ticketId, NavigatorPort& navigator,
                                     ToastSink& toasts, std::function<QCoro::Task<bool>()> confirmClose,
                                     QObject* parent)
    : QObject(parent), m_api(api), m_ticketId(ticketId), m_navigator(navigator), m_toasts(toasts),
      m_confirmClose(std::move(confirmClose)) {}

void TicketDetailState::setReplyText(const QString& text) {
    // Ends the echo when a text field writes back the value it was just given; otherwise field and
    // state could keep notifying each other.
    if (text == m_reply)
        return;
    m_reply = text;
    emit replyTextChanged(text);
}

QCoro::Task<> TicketDetailState::loadDetail() {
    QPointer<TicketDetailState> self(this);
    m_loading = true;
    emit changed();
    QCoro::Task<ApiResult<TicketDetail>> fetching = m_api.getDetail(m_ticketId);
    const ApiResult<TicketDetail> result = co_await std::move(fetching);
    if (!self)
        co_return;
    m_loading = false;
    if (!result.isSuccess() || !result.data()) {
        // m_detail is not touched on failure, so a ticket loaded earlier stays visible.
        m_toasts.showToast(ToastKind::error, currentMessages().loadFailed());
        emit changed();
        co_return;
    }
    m_detail = TicketDetailContent::fromTicketDetail(*result.data());
    // changed() goes out before loaded(), so the view has been told of the new messages by the
    // time a loaded() listener reacts.
    emit changed();
    emit loaded();
}

QCoro::Task<> TicketDetailState::sendReply() {
    // A second press while a reply is under way is ignored, so the text is not sent twice.
    if (m_sending)
        co_return;
    const QString text = m_reply.trimmed();
    if (text.isEmpty()) {
        m_toasts.showToast(ToastKind::error, currentMessages().enterReplyContent());
        co_return;
    }
    QPointer<TicketDetailState> self(this);
    m_sending = true;
    emit changed();
    QCoro::Task<ApiResult<bool>> sending = m_api.reply(m_ticketId, text);
    const ApiResult<bool> result = co_await std::move(sending);
    if (!self)
        co_return;
    m_sending = false;
    // Emitted before the result is examined, so the busy state ends after a failure as well.
    emit changed();
    if (!result.isSuccess()) {
        // The typed text stays for another try.
        m_toasts.showToast(ToastKind::error, messageOr(result.message(), currentMessages().replyFailed()));
        co_return;
    }
    // Goes through the setter so that replyTextChanged empties the visible field too.
    setReplyText(QString());
    m_toasts.showToast(ToastKind::success, currentMessages().replySent());
    // Fetches the ticket again, which is how the new reply gets into the list of messages.
    co_await loadDetail();
}

QCoro::Task<> TicketDetailState::closeTicket() {
    QPointer<TicketDetailState> self(this);
    // Without a way to ask, the ticket is not closed; confirmation is mandatory.
    if (!m_confirmClose)
        co_return;
    QCoro::Task<bool> asking = m_confirmClose();
    const bool confirmed = co_await std::move(asking);
    if (!self || !confirmed)
        co_return;
    QCoro::Task<ApiResult<bool>> closing = m_api.close(m_ticketId);
    const ApiResult<bool> result = co_await std::move(closing);
    if (!self)
        co_return;
    if (!result.isSuccess()) {
        m_toasts.showToast(ToastKind::error, messageOr(result.message(), currentMessages().closeFailed()));
        co_return;
    }
    m_toasts.showToast(ToastKind::success, currentMessages().ticketClosed());
    // The last step, since popping may end the page that owns this state. After a failed close the
    // page stays open instead.
    m_navigator.pop(true);
}

std::optional<QByteArray> TicketDetailState::decodeDataImage(const QString& text) {
    // Length and hash form a short key, so the map does not hold the long image texts themselves.
    const QString key = QString::number(text.size()) + QLatin1Char('_') + QString::number(qHash(text));
    const auto cached = m_images.constFind(key);
    // A stored none is a hit as well, so an image that failed once is not decoded on every
    // repaint.
    if (cached != m_images.constEnd())
        return *cached;
    // Counts real decoding attempts; cache hits return above.
    ++m_decodes;
    std::optional<QByteArray> bytes;
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    // Needs at least one character before the comma: no comma gives -1 and a leading one 0, and
    // both yield none. The prefix itself is not examined.
    if (comma > 0) {
        QByteArray payload;
        payload.reserve(text.size() - comma);
        for (qsizetype i = comma + 1; i < text.size(); ++i) {
            // Line breaks and blanks are dropped because the strict decoder would stop at them. A
            // non-ASCII character becomes "!", which is outside the Base64 alphabet and makes
            // decoding fail; cut to one byte, U+0141 would pass as "A".
            if (!text.at(i).isSpace())
                payload.append(char(text.at(i).unicode() < 0x80 ? text.at(i).unicode() : '!'));
        }
        const auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
        // The limit applies to the decoded bytes and is inclusive; a larger image ends as none,
        // like a malformed one.
        if (decoded && decoded.decoded.size() <= maxImageBytes)
            bytes = decoded.decoded;
    }
    m_images.insert(key, bytes);
    return bytes;
}

CreateTicketState::CreateTicketState(TicketApi& api, bool showsLevel, NavigatorPort& navigator,
                                     ToastSink& toasts, QObject* parent)
    : QObject(parent), m_api(api), m_showsLevel(showsLevel), m_navigator(navigator), m_toasts(toasts) {}

bool CreateTicketState::levelSupported(const AppConfigService* config) {
    // Without a configuration the level counts as supported; only the two named panels turn it
    // off.
    return !config || (!config->isSspanelMetron() && !config->isPpanel());
}

QColor CreateTicketState::levelColor(int level) {
    switch (level) {
    case 0:
        return QColor(0x6B7280);
    case 2:
        return QColor(0xEF4444);
    // Level 1 and any unexpected number share this colour.
    default:
        return QColor(0xF59E0B);
    }
}

void CreateTicketState::setLevel(int level) {
    // Values outside 0 to 2 are ignored rather than clamped, and choosing the current level again
    // emits nothing.
    if (level < 0 || level > 2 || level == m_level)
        return;
    m_level = level;
    emit changed();
}

QCoro::Task<> CreateTicketState::submit() {
    if (m_submitting)
        co_return;
    const QString subject = m_subject.trimmed();
    const QString message = m_message.trimmed();
    // The subject is checked first, so a form with both fields blank shows one toast, not two.
    if (subject.isEmpty()) {
        m_toasts.showToast(ToastKind::error, currentMessages().enterTicketSubjectPlease());
        co_return;
    }
    if (message.isEmpty()) {
        m_toasts.showToast(ToastKind::error, currentMessages().enterIssueDescription());
        co_return;
    }
    QPointer<CreateTicketState> self(this);
    m_submitting = true;
    emit changed();
    // With the level hidden none is sent, not the value m_level happens to hold.
    const std::optional<int> level = m_showsLevel ? std::optional<int>(m_level) : std::nullopt;
    QCoro::Task<ApiResult<Ticket>> creating = m_api.create(subject, message, level);
    const ApiResult<Ticket> result = co_await std::move(creating);
    if (!self)
        co_return;
    m_submitting = false;
    emit changed();
    if (!result.isSuccess()) {
        // The form stays open and m_subject and m_message are unchanged, so the user can submit
        // again.
        m_toasts.showToast(ToastKind::error, messageOr(result.message(), currentMessages().creationFailed()));
        co_return;
    }
    m_toasts.showToast(ToastKind::success, currentMessages().ticketCreated());
    // The true is what TicketListState::openCreateTicket() tests before it reloads the list.
    m_navigator.pop(true);
}
