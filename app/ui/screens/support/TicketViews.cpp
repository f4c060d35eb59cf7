/*
 * Builds the three support ticket pages, a list, a conversation and a form for a new ticket, and
 * registers them with the navigator. Each route creates a state object, passes it to its view by
 * reference and then makes the state a child of that view, so the two share one lifetime. Input
 * travels from a widget signal into the state, directly for plain values and through the shared
 * task runner for longer work. The state's changed signal travels back and makes the view redraw
 * itself from the state. Each view constructor makes its widgets and connections first and ends
 * with retranslate and restyle, because both reach into the finished widgets.
 */
#include "ui/screens/support/TicketViews.h"
#include "ui/kit/PaintedText.h"
#include "ui/kit/Palette.h"

#include "auth/UserProvider.h"
#include "base/Async.h"
#include "l10n/Localizations.h"
#include "panel/ApiRegistry.h"
#include "ui/common/Colors.h"
#include "ui/common/ScreenTasks.h"
#include "ui/kit/ActionFooter.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Dialog.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/Icons.h"
#include "ui/kit/ListPage.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/RefreshList.h"
#include "ui/kit/Spinner.h"
#include "ui/kit/Surfaces.h"
#include "ui/nav/Navigator.h"
#include "ui/state/support/TicketStates.h"
#include "ui/theme/AppTheme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>

#include <cmath>

namespace {
// The handlers and routes below start their work through this one object, passing a short label
// and a function that begins the task.
const ScreenTasks run{QStringLiteral("[Tickets]")};

// Light themes get solid white; dark themes get white at the style's alpha, so the page background
// shows through the card. It is read on each paint, so a theme change needs only a repaint.
QColor cardFill() {
    return AppTheme::current().dark ? withAlpha(Qt::white, supportStyle().cardFill) : QColor(Qt::white);
}

// One ticket as a card; the whole card opens the conversation.
class TicketCard : public QAbstractButton {
public:
    // The row is copied into the card, so painting doesn't depend on the state's list staying
    // unchanged. The height is fixed here from the message test: 118 with a message, 84 without,
    // which leaves out the space for the text lines.
    TicketCard(const TicketView& row, QWidget* parent = nullptr) : QAbstractButton(parent), m_row(row) {
        setObjectName(QStringLiteral("ticketList.card.%1").arg(row.id));
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(hasMessage() ? 118 : 84);
    }
    // A missing message and one made only of whitespace count the same. The constructor and
    // paintEvent both ask this method, so the reserved height and the drawn content can't
    // disagree.
    bool hasMessage() const { return m_row.message && !m_row.message->trimmed().isEmpty(); }
    QSize sizeHint() const override { return {320, minimumHeight()}; }

protected:
    // Paints the card by hand, from the end side of the first line towards the start. The badges
    // go first because their measured widths decide how much room the title has left. Each
    // position is worked out separately for right-to-left layouts, since painter coordinates,
    // unlike layouts, aren't mirrored by Qt.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Status 1 is drawn as closed; any other value is treated as open.
        const bool closed = m_row.status == 1;
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // Opacity stays set for the rest of the paint, so a closed ticket fades as a whole: box,
        // badge, title and message.
        p.setOpacity(closed ? 0.6 : 1.0);
        // Half a pixel is taken off every side so the one-pixel outline falls inside the widget. A
        // card 320 wide gets a box from 0.5 to 319.5, and the pen then covers exactly 0 to 320.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QColor over = AppTheme::current().dark ? QColor(Qt::white) : QColor(Qt::black);
        p.setPen(QPen(withAlpha(over, supportStyle().cardBorder), 1));
        p.setBrush(cardFill());
        p.drawRoundedRect(box, radii().card, radii().card);
        const S& s = textsFor(this);
        const Spacing& gap = spacing();
        const QRect inner = rect().adjusted(gap.wide, gap.roomy, -gap.wide, -gap.regular);

        // The status badge at the end of the first line.
        const QColor status = ticketStatusColor(closed);
        const QString label = closed ? s.ticketStatusClosed() : s.ticketStatusOpen();
        const QFont badgeFont = appFont(textSize().bodySmall, 500);
        const int labelWidth = int(std::ceil(paintedTextWidth(badgeFont, label)));
        // Eight pixels of padding on each side of the label, plus 16 for the small lock when
        // closed. A label 40 wide gives a badge of 56 when open and 72 when closed.
        const int badgeWidth = labelWidth + 16 + (closed ? 16 : 0);
        QRect badge(0, inner.top(), badgeWidth, 22);
        badge.moveLeft(rtl ? inner.left() : inner.right() - badgeWidth);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(status, supportStyle().badgeTint));
        p.drawRoundedRect(badge, radii().small, radii().small);
        QRect badgeText = badge.adjusted(gap.small, 0, -gap.small, 0);
        if (closed) {
            const QRect icon(rtl ? badgeText.right() - 12 : badgeText.left(), badge.top() + 5, 12, 12);
            paintIcon(p, icon, Icon::lock, status, 12);
            // The 16 pixels given up here are the 12 of the lock and a gap of 4, taken from the
            // side where the lock was drawn, so the label centres in what remains.
            badgeText.adjust(rtl ? 0 : 16, 0, rtl ? -16 : 0, 0);
        }
        p.setFont(badgeFont);
        p.setPen(status);
        texts.draw(p, badgeText, Qt::AlignCenter, label);
        // Adds up the width taken at the end of the first line. The title subtracts it below, so
        // anything else drawn on that side has to be added here too.
        int used = badgeWidth;
        // Another user answered an open ticket: a red badge before the status one.
        if (m_row.hasNewReply && !closed) {
            const QString reply = s.newReply();
            // The 30 extra pixels hold the dot and the padding: the text area starts 20 in from
            // the dot's side, which leaves 10 to spare around the text. The dot, with a radius of
            // 3, is centred 11 in from that same side.
            const int w = QFontMetrics(badgeFont).horizontalAdvance(reply) + 30;
            QRect red(0, inner.top(), w, 22);
            red.moveLeft(rtl ? badge.right() + 6 : badge.left() - 6 - w);
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(swatches().danger, supportStyle().badgeTint));
            p.drawRoundedRect(red, radii().small, radii().small);
            p.setBrush(swatches().danger);
            p.drawEllipse(QPointF(rtl ? red.right() - 11 : red.left() + 11, red.center().y() + 0.5), 3, 3);
            p.setPen(swatches().danger);
            texts.draw(p, red.adjusted(rtl ? 0 : 20, 0, rtl ? -20 : 0, 0), Qt::AlignCenter, reply);
            used += w + 6;
        }

        // Lock and title.
        QRect title(inner.left(), inner.top(), inner.width() - used - 8, 22);
        if (rtl)
            title.moveLeft(inner.left() + used + 8);
        if (closed) {
            const QRect lock(rtl ? title.right() - 16 : title.left(), title.top() + 3, 16, 16);
            paintIcon(p, lock, Icon::lock, palette::greyText(), 16);
            // Shrinking the rectangle before the text is elided matters: elidedText below measures
            // against title.width(), and without this step a long subject would run under the lock
            // by 22 pixels.
            title.adjust(rtl ? 0 : 22, 0, rtl ? -22 : 0, 0);
        }
        const QFont titleFont = appFont(textSize().bodyLarge, 600);
        p.setFont(titleFont);
        p.setPen(closed ? palette::greyText() : palette::mainText());
        texts.draw(p, title, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft),
                   QFontMetrics(titleFont).elidedText(m_row.subject, Qt::ElideRight, title.width()));

        int y = inner.top() + 30;
        if (hasMessage()) {
            const QFont body = appFont(textSize().bodyMedium, 400);
            p.setFont(body);
            p.setPen(palette::mainText(0.7));
            const QFontMetrics fm(body);
            const QRect area(inner.left(), y, inner.width(), fm.lineSpacing() * 2);
            // Two lines at most: the second one ends with an ellipsis.
            QString text = m_row.message->simplified();
            QString first = text;
            QString rest;
            if (fm.horizontalAdvance(text) > area.width()) {
                int cut = text.size();
                // Drops one character at a time until the start of the text fits the width. The
                // check on cut ends the loop even when the area is too narrow for a single
                // character.
                while (cut > 0 && fm.horizontalAdvance(text.left(cut)) > area.width())
                    --cut;
                // Prefers to break after a space, but only one in the second half of the line. If
                // 40 characters fit and the last space is at 35, the line is cut at 36; with the
                // last space at 10 the word is split at 40, since moving it down would leave the
                // first line mostly empty. With no space at all the index is -1 and the cut stays.
                const int space = int(text.left(cut).lastIndexOf(QLatin1Char(' ')));
                if (space > cut / 2)
                    cut = space + 1;
                first = text.left(cut);
                rest = fm.elidedText(text.mid(cut), Qt::ElideRight, area.width());
            }
            const auto align = Qt::AlignTop | (rtl ? Qt::AlignRight : Qt::AlignLeft);
            texts.draw(p, QRect(area.left(), area.top(), area.width(), fm.lineSpacing()), align, first);
            if (!rest.isEmpty())
                texts.draw(p,
                           QRect(area.left(), area.top() + fm.lineSpacing(), area.width(), fm.lineSpacing()),
                           align, rest);
            y += area.height() + 8;
        }

        // "#id" on the start side, the time on the end side.
        p.setFont(appFont(textSize().bodySmall, 400));
        p.setPen(palette::greyText());
        // Measured up from the bottom edge, so this line keeps its place whether or not a message
        // was drawn above it.
        const QRect last(inner.left(), inner.bottom() - 16, inner.width(), 16);
        texts.draw(p, last, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft),
                   QStringLiteral("#%1").arg(m_row.id));
        texts.draw(p, last, Qt::AlignVCenter | (rtl ? Qt::AlignLeft : Qt::AlignRight), ticketListTime(m_row));
    }

private:
    TicketView m_row;
};

// A rounded background behind a message.
class Bubble : public QWidget {
public:
    Bubble(bool mine, QWidget* parent = nullptr) : QWidget(parent), m_mine(mine) {}

protected:
    // Traces the outline clockwise from the top left. The two top corners use the large radius,
    // and one of the bottom corners uses the small one. Since both sides of the bubble are
    // computed from rect(), it adapts to whatever size the layout gives it.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool dark = AppTheme::current().dark;
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // The corner next to the avatar is the sharp one.
        const bool sharpRight = m_mine != rtl;
        const QRectF r = QRectF(rect());
        QPainterPath path;
        const qreal big = radii().card, small = radii().chip;
        const qreal bl = sharpRight ? big : small, br = sharpRight ? small : big;
        path.moveTo(r.left() + big, r.top());
        path.lineTo(r.right() - big, r.top());
        path.quadTo(r.right(), r.top(), r.right(), r.top() + big);
        path.lineTo(r.right(), r.bottom() - br);
        path.quadTo(r.right(), r.bottom(), r.right() - br, r.bottom());
        path.lineTo(r.left() + bl, r.bottom());
        path.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - bl);
        path.lineTo(r.left(), r.top() + big);
        path.quadTo(r.left(), r.top(), r.left() + big, r.top());
        QColor fill = m_mine ? AppTheme::current().colors.primary
                             : (dark ? withAlpha(Qt::white, supportStyle().replyFill) : QColor(Qt::white));
        // Only a white reply bubble on a light theme gets an outline; the accent bubble and the
        // translucent dark one are drawn without a pen.
        if (!m_mine && !dark) {
            p.setPen(QPen(withAlpha(Qt::black, supportStyle().replyBorder), 1));
        } else {
            p.setPen(Qt::NoPen);
        }
        p.setBrush(fill);
        p.drawPath(path);
    }

private:
    bool m_mine;
};

// A push button used purely as a picture: it takes no focus and lets mouse events through. The
// radius of 18 is half the fixed size of 36, which makes it a circle. Colours are passed as
// functions that read the theme when called.
QWidget* avatar(bool mine, QWidget* parent) {
    auto* a = new IconButton(mine ? Icon::person : Icon::supportAgent, 20, parent);
    a->setFocusPolicy(Qt::NoFocus);
    a->setAttribute(Qt::WA_TransparentForMouseEvents);
    a->setFixedSize(36, 36);
    a->setShape(18, [mine] {
        return mine ? swatches().grey500
                    : withAlpha(AppTheme::current().colors.primary, supportStyle().badgeTint);
    });
    a->setIconColor([mine] { return mine ? QColor(Qt::white) : AppTheme::current().colors.primary; });
    return a;
}

// Builds one row of the conversation: a bubble with its time underneath, and an avatar beside
// them. The row has no parent when it is returned, so the caller must put it in a layout or delete
// it. The index only goes into the object name.
QWidget* messageRow(TicketDetailState& state, const TicketMessageView& m, int index) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("ticketDetail.message.%1").arg(index));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(spacing().small);
    auto* column = new QVBoxLayout;
    column->setSpacing(spacing().tight);
    auto* bubble = new Bubble(m.isMine);
    auto* inside = new QVBoxLayout(bubble);
    const QString trimmed = m.text.trimmed();
    std::optional<QByteArray> picture;
    // A message whose trimmed text begins as an image data URI is shown as a picture. If the state
    // returns no bytes, or Qt can't read them as an image, the null check below falls back to
    // showing the text itself.
    if (trimmed.startsWith(QLatin1String("data:image/")))
        picture = state.decodeDataImage(trimmed);
    QImage image;
    if (picture)
        image = QImage::fromData(*picture);
    if (!image.isNull()) {
        const int pad = spacing().tight;
        inside->setContentsMargins(pad, pad, pad, pad);
        auto* pic = new QLabel;
        // Fits the picture into 240 by 320 with its proportions kept: 1200 by 800 becomes 240 by
        // 160, and 600 by 1200 becomes 160 by 320. Smaller pictures are scaled up to the same
        // limits.
        const QSize box = image.size().scaled(240, 320, Qt::KeepAspectRatio);
        QPixmap pix =
            QPixmap::fromImage(image.scaled(box, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
        pic->setPixmap(pix);
        pic->setFixedSize(box);
        inside->addWidget(pic);
    } else {
        inside->setContentsMargins(spacing().roomy, spacing().compact, spacing().roomy, spacing().compact);
        auto* text = new QLabel(m.text);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // QLabel guesses the format by default and would render markup found in a message; plain
        // text shows the characters as they were typed.
        text->setTextFormat(Qt::PlainText);
        text->setMaximumWidth(420);
        const bool dark = AppTheme::current().dark;
        styleLabel(text, textSize().bodyMedium, 400,
                   m.isMine || dark ? QColor(Qt::white) : withAlpha(Qt::black, supportStyle().messageText));
        inside->addWidget(text);
    }
    auto* time = new QLabel(ticketMessageTime(m.time));
    styleLabel(time, textSize().labelSmall, 400, palette::greyText());
    // Leading and trailing follow the layout direction, so the bubble and its time change sides in
    // right-to-left layouts without a separate case.
    const Qt::Alignment side = m.isMine ? Qt::AlignTrailing : Qt::AlignLeading;
    column->addWidget(bubble, 0, side);
    column->addWidget(time, 0, side);
    // The stretch takes up the free width on the far side and pushes the message towards its
    // avatar. Own messages have the avatar last, aligned to the bottom; the others have it first,
    // aligned to the top.
    if (m.isMine) {
        h->addStretch(1);
        h->addLayout(column);
        h->addWidget(avatar(true, row), 0, Qt::AlignBottom);
    } else {
        h->addWidget(avatar(false, row), 0, Qt::AlignTop);
        h->addLayout(column);
        h->addStretch(1);
    }
    return row;
}

// A fixed-colour tinted pill button (the header's close action, the priority chips).
class TintButton : public QAbstractButton {
public:
    // Asked for on each paint, so the colour can follow the theme. When it is left empty, the
    // button falls back to the bright danger colour.
    std::function<QColor()> color;
    // Starts out true, so a button that is never part of a choice, such as the close action, is
    // always drawn tinted. The priority chips have it set by CreateTicketView::sync.
    bool chosen = true;
    bool chip = false;
    using QAbstractButton::QAbstractButton;
    // Measured at weight 600, the heaviest that paintEvent uses, so the size doesn't change when a
    // chip is chosen or released. A text 70 wide gives a width of 98. The font is built here and
    // not taken from the widget, so the measurement and the painting must be changed together.
    QSize sizeHint() const override {
        const QFontMetrics fm(appFont(textSize().footnote, 600));
        return {fm.horizontalAdvance(text()) + 28, chip ? 40 : 32};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor c = color ? color() : swatches().dangerBright;
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (chosen) {
            p.setBrush(withAlpha(c, supportStyle().badgeTint));
            p.setPen(chip ? QPen(c, 1.5) : Qt::NoPen);
        } else {
            p.setBrush(AppTheme::current().dark ? withAlpha(Qt::white, supportStyle().chipFill)
                                                : QColor(Qt::white));
            p.setPen(QPen(withAlpha(swatches().grey500, supportStyle().chipBorder), 1));
        }
        const qreal radius = chip ? radii().tile : radii().control;
        p.drawRoundedRect(r, radius, radius);
        // Three weights: 600 for the chosen chip, 500 for a button that isn't a chip, and 400 for
        // a chip that isn't chosen.
        p.setFont(appFont(textSize().footnote, chosen ? (chip ? 600 : 500) : 400));
        p.setPen(chosen ? c : palette::mainText(0.7));
        texts.draw(p, rect(), Qt::AlignCenter, text());
    }
};

// A rounded filled box around a multi-line editor; its border turns to the accent on focus.
class AreaBox : public QWidget {
public:
    // Belongs to this box through its layout, so edit->parentWidget() is the AreaBox itself. The
    // views store only this pointer and cast the parent back to AreaBox to restyle or hide it;
    // wrapping the editor in another widget would break those casts.
    QPlainTextEdit* edit;
    AreaBox(const QString& name, int lines, QWidget* parent = nullptr)
        : QWidget(parent), edit(new QPlainTextEdit) {
        edit->setObjectName(name);
        edit->setFrameShape(QFrame::NoFrame);
        // The editor and its viewport must not paint a background, or they would cover the rounded
        // fill drawn by this box.
        edit->viewport()->setAutoFillBackground(false);
        edit->setAutoFillBackground(false);
        edit->installEventFilter(this);
        auto* l = new QVBoxLayout(this);
        l->setContentsMargins(spacing().regular, spacing().small, spacing().regular, spacing().small);
        l->addWidget(edit);
        const int line = QFontMetrics(appFont(textSize().bodyMedium, 400)).lineSpacing();
        m_lines = lines;
        // Room for the given number of text lines plus 26 pixels of padding. With a line spacing
        // of 20, two lines give 66 and eight give 186. Longer text scrolls inside the editor.
        setFixedHeight(line * lines + 16 + 10);
    }
    // Must be called again after a change of theme or text size. The height is recomputed from the
    // stored line count because the line spacing depends on the font; the fill and border only
    // need the repaint at the end.
    void restyle() {
        edit->setFont(appFont(textSize().bodyMedium, 400));
        QPalette pal = edit->palette();
        pal.setColor(QPalette::Base, Qt::transparent);
        pal.setColor(QPalette::Text, palette::mainText());
        pal.setColor(QPalette::PlaceholderText, palette::greyText());
        edit->setPalette(pal);
        const int line = QFontMetrics(appFont(textSize().bodyMedium, 400)).lineSpacing();
        setFixedHeight(line * m_lines + 16 + 10);
        update();
    }

protected:
    // The border belongs to this box while focus belongs to the editor, so the box wouldn't
    // repaint by itself when focus moves. The event is only observed and still reaches the editor.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == edit && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut))
            update();
        return QWidget::eventFilter(o, e);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppTheme& t = AppTheme::current();
        const bool focus = edit->hasFocus();
        p.setBrush(t.colors.fieldFill);
        if (focus)
            p.setPen(QPen(t.colors.primary, 1.5));
        else if (t.colors.fieldBorder)
            p.setPen(QPen(*t.colors.fieldBorder, 1));
        else
            p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radii().tile, radii().tile);
    }

private:
    int m_lines;
};

// Shared frame for the conversation and the form: fills the view with the themed background,
// leaves the top inset free and places the header. The layout for the rest of the page comes back
// through content, which must not be null.
QWidget* pageBody(View* view, PageHeader* header, QVBoxLayout** content) {
    auto* background = new ThemedBackground(1, view);
    auto* root = new QVBoxLayout(view);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(background);
    QVBoxLayout* page = background->contentLayout();
    page->addSpacing(kTopInset);
    page->addWidget(header);
    *content = page;
    return background;
}
} // namespace

// ---- list

TicketListView::TicketListView(TicketListState& state, QWidget* parent)
    : View(parent), m_state(state),
      m_page(new ListPage(this, QStringLiteral("ticketList"), Icon::ticket, ReloadLook::keepRows)),
      m_add(new IconButton(Icon::add, 26, this)) {
    setObjectName(QStringLiteral("ticketList"));
    // The last card scrolls clear of the add button.
    m_page->rows()->setContentsMargins(spacing().wide, spacing().small, spacing().wide,
                                       supportStyle().listBottom);
    m_page->rows()->setSpacing(spacing().regular);

    m_add->setObjectName(QStringLiteral("ticketList.add"));
    m_add->setFixedSize(56, 56);
    markOverlay(m_add); // floats over the list's corner
    m_add->setShape(16, [] { return AppTheme::current().colors.primary; });
    m_add->setIconColor([] { return QColor(Qt::white); });
    // The button is a direct child of the view and isn't in any layout, so it has to be kept above
    // the list here and placed by resizeEvent.
    m_add->raise();

    TicketListState* s = &m_state;
    connect(m_page, &ListPage::loadRequested, this, [s] { run("load", [s] { return s->loadTickets(); }); });
    connect(m_add, &QAbstractButton::clicked, this,
            [s] { run("create", [s] { return s->openCreateTicket(); }); });
    connect(&m_state, &TicketListState::changed, this, &TicketListView::rebuild);
    retranslate();
    restyle();
    rebuild();
}

// Runs on each change of the state. The page is first given the loading, failed and empty flags,
// and the cards are built only if present() returns true.
void TicketListView::rebuild() {
    if (!m_page->present({m_state.isLoading(), m_state.loadFailed(), m_state.tickets().isEmpty()}))
        return;
    TicketListState* s = &m_state;
    m_page->fill([this, s](QVBoxLayout* rows) {
        for (const TicketView& row : s->tickets()) {
            auto* card = new TicketCard(row);
            // The id is copied for the click handler, because the reference to the row is valid
            // only while this loop runs.
            const qint64 id = row.id;
            connect(card, &QAbstractButton::clicked, this,
                    [s, id] { run("open", [s, id] { return s->openTicket(id); }); });
            rows->addWidget(card);
        }
    });
}

void TicketListView::retranslate() {
    const S& s = textsFor(this);
    // A failed first load reads like an empty list, with the retry button below.
    m_page->setTexts(
        {s.myTickets(), s.retry(), s.noTickets(), s.createTicketHint(), s.noTickets(), s.createTicketHint()});
    rebuild();
}

// Cards read their colours when painted, but their layout and fonts depend on the style too, so
// they are built anew. During a load this is left to the rebuild that follows the state's next
// change.
void TicketListView::restyle() {
    m_page->restyle();
    update();
    if (!m_state.isLoading())
        rebuild();
}

// Keeps the add button 24 pixels from the bottom and end edges, or from the left edge in
// right-to-left layouts. In a view of 400 by 700 the 56-pixel button lands at 320, 620.
void TicketListView::resizeEvent(QResizeEvent* e) {
    View::resizeEvent(e);
    const int x = layoutDirection() == Qt::RightToLeft ? 24 : width() - 24 - m_add->width();
    m_add->move(x, height() - 24 - m_add->height());
    m_add->raise();
}

// ---- detail

TicketDetailView::TicketDetailView(TicketDetailState& state, QWidget* parent)
    : View(parent), m_state(state), m_header(new PageHeader(QStringLiteral("ticketDetail"))),
      m_title(new ElidedLabel), m_subtitle(new QLabel), m_spinner(new Spinner(32, 3)),
      m_noMessages(new QLabel), m_list(new RefreshList), m_replyBar(new QWidget),
      m_send(new IconButton(Icon::send, 22)), m_sending(new Spinner(20, 2)), m_closedLine(new QLabel),
      m_scrollToEnd(new Tween(this, 300, cubicCurve(0, 0, 0.58, 1))) {
    setObjectName(QStringLiteral("ticketDetail"));
    m_scrollToEnd->onUpdate = [this](qreal value) { m_list->verticalScrollBar()->setValue(qRound(value)); };
    QVBoxLayout* page = nullptr;
    pageBody(this, m_header, &page);
    auto* titleBox = new QWidget;
    // With the width ignored, a long title can't widen the header; it takes the space that is left
    // over.
    titleBox->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* titles = new QVBoxLayout(titleBox);
    titles->setContentsMargins(0, 0, 0, 0);
    titles->setSpacing(spacing().hair);
    m_title->setObjectName(QStringLiteral("ticketDetail.title"));
    m_subtitle->setObjectName(QStringLiteral("ticketDetail.subtitle"));
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    m_header->setTitleWidget(titleBox);
    auto* close = new TintButton;
    close->setObjectName(QStringLiteral("ticketDetail.close"));
    close->setCursor(Qt::PointingHandCursor);
    close->color = [] { return AppTheme::current().configured(&ThemeConfig::delayTimeout); };
    m_close = close;
    m_header->addAction(m_close);

    auto* holder = new QWidget;
    m_stack = new QStackedLayout(holder);
    auto* spinBox = new QWidget;
    (new QVBoxLayout(spinBox))->addWidget(m_spinner, 0, Qt::AlignCenter);
    // The order of the pages counts: rebuild picks the spinner by index 0, while the other two are
    // picked by widget.
    m_stack->addWidget(spinBox);
    m_noMessages->setObjectName(QStringLiteral("ticketDetail.noMessages"));
    m_noMessages->setAlignment(Qt::AlignCenter);
    m_stack->addWidget(m_noMessages);
    m_list->setObjectName(QStringLiteral("ticketDetail.conversation"));
    const Spacing& gap = spacing();
    m_list->rows()->setContentsMargins(gap.wide, gap.small, gap.wide, gap.small);
    m_list->rows()->setSpacing(gap.wide);
    m_stack->addWidget(m_list);
    page->addWidget(holder, 1);

    m_replyBar->setObjectName(QStringLiteral("ticketDetail.replyBar"));
    auto* bar = new QHBoxLayout(m_replyBar);
    bar->setContentsMargins(gap.wide, gap.small, gap.wide, gap.wide);
    bar->setSpacing(gap.compact);
    auto* box = new AreaBox(QStringLiteral("ticketDetail.reply"), 2);
    m_reply = box->edit;
    bar->addWidget(box, 1);
    m_send->setObjectName(QStringLiteral("ticketDetail.send"));
    m_send->setFixedSize(48, 48);
    m_send->setShape(24, [] { return AppTheme::current().colors.primary; });
    m_send->setIconColor([] { return QColor(Qt::white); });
    auto* sendLayout = new QStackedLayout(m_send);
    auto* spinHolder = new QWidget;
    // The spinner's holder covers the whole send button, so it has to let clicks through to the
    // button below.
    spinHolder->setAttribute(Qt::WA_TransparentForMouseEvents);
    (new QVBoxLayout(spinHolder))->addWidget(m_sending, 0, Qt::AlignCenter);
    sendLayout->addWidget(spinHolder);
    bar->addWidget(m_send, 0, Qt::AlignBottom);
    m_closedLine->setObjectName(QStringLiteral("ticketDetail.closedLine"));
    m_closedLine->setAlignment(Qt::AlignCenter);
    // A long notice wraps in the bar instead of widening the window.
    m_closedLine->setWordWrap(true);
    bar->addWidget(m_closedLine, 1);
    page->addWidget(m_replyBar);

    TicketDetailState* s = &m_state;
    connect(m_reply, &QPlainTextEdit::textChanged, this,
            [this] { m_state.setReplyText(m_reply->toPlainText()); });
    connect(&m_state, &TicketDetailState::replyTextChanged, this, [this](const QString& text) {
        // The editor and the state update each other, and this comparison ends the circle. Typing
        // sends the text to the state, and the same text coming back is ignored; writing it again
        // would also move the cursor to the start. A different text, such as one replaced by the
        // state, is taken over.
        if (m_reply->toPlainText() != text)
            m_reply->setPlainText(text);
    });
    connect(m_send, &QAbstractButton::clicked, this, [s] {
        // The button stays enabled while a reply is under way, so a second click has to be stopped
        // here.
        if (!s->isSending())
            run("reply", [s] { return s->sendReply(); });
    });
    connect(m_close, &QAbstractButton::clicked, this,
            [s] { run("close", [s] { return s->closeTicket(); }); });
    connect(&m_state, &TicketDetailState::changed, this, &TicketDetailView::rebuild);
    connect(&m_state, &TicketDetailState::loaded, this, [this] {
        // After the rows are laid out: glide to the newest message.
        QTimer::singleShot(0, this, [this] {
            QScrollBar* bar = m_list->verticalScrollBar();
            m_scrollToEnd->start(bar->value(), bar->maximum());
        });
    });
    box->restyle();
    retranslate();
    restyle();
}

// Brings the whole page in line with the state, in an order that allows early exits: header and
// send button first, then the loading page, then the reply bar, then the messages. The detail may
// be empty, in which case a general title is shown and the subtitle and close button are hidden.
void TicketDetailView::rebuild() {
    const S& s = textsFor(this);
    const auto& detail = m_state.detail();
    m_title->setText(detail ? detail->title : s.ticketDetails());
    m_subtitle->setVisible(bool(detail));
    if (detail)
        m_subtitle->setText(QStringLiteral("#%1 · %2")
                                .arg(detail->id)
                                .arg(detail->isClosed() ? s.ticketStatusClosed() : s.ticketStatusOpen()));
    m_close->setVisible(detail && !detail->isClosed());
    m_sending->setVisible(m_state.isSending());
    m_send->setIcon(Icon::send);
    // While a reply is being sent the icon turns transparent, so only the spinner over it is seen.
    // The function reads the state at paint time.
    m_send->setIconColor(
        [this] { return m_state.isSending() ? QColor(Qt::transparent) : QColor(Qt::white); });
    m_send->update();
    if (m_state.isLoading()) {
        m_stack->setCurrentIndex(0);
        m_replyBar->hide();
        return;
    }
    m_replyBar->show();
    const bool canReply = m_state.canReply();
    // Hides the whole AreaBox and not just the editor in it. The closed notice takes its place, so
    // the bar shows either the input with its send button or the notice.
    m_reply->parentWidget()->setVisible(canReply);
    m_send->setVisible(canReply);
    m_closedLine->setVisible(!canReply);
    if (!detail || detail->messages.isEmpty()) {
        m_stack->setCurrentWidget(m_noMessages);
        return;
    }
    QVBoxLayout* rows = m_list->rows();
    // Empties the list before refilling it. Deleting a layout item doesn't delete its widget, so
    // both are deleted; for the stretch at the end widget() is null, and deleting null does
    // nothing.
    while (QLayoutItem* item = rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (int i = 0; i < detail->messages.size(); ++i)
        rows->addWidget(messageRow(m_state, detail->messages.at(i), i));
    // Takes up the spare height, so a short conversation stays at the top and its rows aren't
    // spread apart.
    rows->addStretch(1);
    m_stack->setCurrentWidget(m_list);
}

void TicketDetailView::retranslate() {
    const S& s = textsFor(this);
    m_close->setText(s.closeTicket());
    m_noMessages->setText(s.noMessages());
    m_reply->setPlaceholderText(s.typeYourReply());
    m_closedLine->setText(QStringLiteral("🔒 ") + s.ticketClosedNoReply());
    // The button's width comes from its text through sizeHint, so the header layout has to be told
    // to ask again.
    m_close->updateGeometry();
    rebuild();
}

void TicketDetailView::restyle() {
    m_header->restyle();
    QFont title = appFont(textSize().heading, 700);
    styleLabel(m_title, textSize().heading, 700, palette::mainText());
    m_title->setFont(title);
    styleLabel(m_subtitle, textSize().bodySmall, 400, palette::greyText());
    styleLabel(m_noMessages, textSize().bodyMedium, 400, palette::greyText());
    styleLabel(m_closedLine, textSize().bodyMedium, 400, palette::greyText());
    // The cast holds because the reply editor's parent is the AreaBox made in the constructor.
    if (auto* box = static_cast<AreaBox*>(m_reply->parentWidget()))
        box->restyle();
    update();
    // The labels inside message rows get their colours and fonts once, when they are created, so
    // new rows are needed to pick up a new theme.
    if (!m_state.isLoading())
        rebuild();
}

// ---- create

CreateTicketView::CreateTicketView(CreateTicketState& state, QWidget* parent)
    : View(parent), m_state(state), m_header(new PageHeader(QStringLiteral("createTicket"))),
      m_subjectLabel(new QLabel), m_subject(new TextField(QStringLiteral("createTicket.subject"))),
      m_levelLabel(new QLabel), m_messageLabel(new QLabel), m_submit(new PrimaryButton(QString(), 52)) {
    setObjectName(QStringLiteral("createTicket"));
    QVBoxLayout* page = nullptr;
    pageBody(this, m_header, &page);
    // The form scrolls, so a long message never pushes the submit button off a short window.
    QScrollArea* scroll = transparentScrollArea(QStringLiteral("createTicket.scroll"));
    auto* formPage = new QWidget;
    formPage->setAutoFillBackground(false);
    auto* form = new QVBoxLayout(formPage);
    const Spacing& gap = spacing();
    form->setContentsMargins(gap.page, gap.wide, gap.page, gap.page);
    form->setSpacing(gap.small);
    form->addWidget(m_subjectLabel);
    form->addWidget(m_subject);
    form->addSpacing(gap.regular);
    auto* chips = new QHBoxLayout;
    chips->setSpacing(gap.compact);
    // Makes one chip per level, 0 to 2, and the index in m_levels is the level itself. Both sync
    // and retranslate count on that: the first compares the index with the chosen level, the
    // second names exactly these three.
    for (int level = 0; level < 3; ++level) {
        auto* chip = new TintButton;
        chip->chip = true;
        chip->setObjectName(QStringLiteral("createTicket.level.%1").arg(level));
        chip->setCursor(Qt::PointingHandCursor);
        chip->color = [level] { return CreateTicketState::levelColor(level); };
        chip->setMinimumHeight(40);
        chip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The click only changes the state. The highlight follows from sync when the state reports
        // the change, so the chips never decide for themselves which one is chosen.
        connect(chip, &QAbstractButton::clicked, this, [this, level] { m_state.setLevel(level); });
        chips->addWidget(chip, 1);
        m_levels.append(chip);
    }
    form->addWidget(m_levelLabel);
    form->addLayout(chips);
    // Done after the label and chips have been added to the form: making a widget visible while it
    // has no parent would open it as a window of its own. The state is asked only once, so the
    // choice holds for the life of the page.
    m_levelLabel->setVisible(m_state.showsLevel());
    for (auto* chip : m_levels)
        chip->setVisible(m_state.showsLevel());
    form->addSpacing(gap.regular);
    form->addWidget(m_messageLabel);
    auto* box = new AreaBox(QStringLiteral("createTicket.message"), 8);
    m_message = box->edit;
    form->addWidget(box);
    form->addStretch(1);
    scroll->setWidget(formPage);
    page->addWidget(scroll, 1);
    // The submit button stays under the form, however tall its texts make it.
    auto* footer = new ActionFooter(scroll, QMargins(gap.page, gap.regular, gap.page, gap.page));
    m_submit->setObjectName(QStringLiteral("createTicket.submit"));
    m_submit->setRadius(radii().tile);
    footer->addAction(m_submit);
    page->addWidget(footer);

    connect(m_subject, &TextField::textChanged, this,
            [this](const QString& text) { m_state.setSubject(text); });
    connect(m_message, &QPlainTextEdit::textChanged, this,
            [this] { m_state.setMessage(m_message->toPlainText()); });
    CreateTicketState* s = &m_state;
    connect(m_submit, &QAbstractButton::clicked, this, [s] {
        if (!s->isSubmitting())
            run("create", [s] { return s->submit(); });
    });
    connect(&m_state, &CreateTicketState::changed, this, &CreateTicketView::sync);
    retranslate();
    restyle();
}

// Copies what can change while the form is open from the state to the widgets: the submit button's
// text and whether it is enabled, and the chosen chip. It doesn't write the subject or message
// back, so the cursor is left alone while the user types.
void CreateTicketView::sync() {
    const S& s = textsFor(this);
    m_submit->setText(m_state.isSubmitting() ? s.submitting() : s.submitTicket());
    m_submit->setEnabled(!m_state.isSubmitting());
    for (int i = 0; i < m_levels.size(); ++i) {
        // The cast is valid because only TintButtons are ever added to m_levels. Setting chosen
        // doesn't repaint by itself, hence the update that follows.
        static_cast<TintButton*>(m_levels.at(i))->chosen = i == m_state.level();
        m_levels.at(i)->update();
    }
}

void CreateTicketView::retranslate() {
    const S& s = textsFor(this);
    m_header->setTitle(s.createTicket());
    m_subjectLabel->setText(s.ticketSubject());
    m_subject->setPlaceholder(s.enterTicketSubject());
    m_levelLabel->setText(s.priority());
    m_levels.at(0)->setText(s.priorityLow());
    m_levels.at(1)->setText(s.priorityMedium());
    m_levels.at(2)->setText(s.priorityHigh());
    m_messageLabel->setText(s.issueDescription());
    m_message->setPlaceholderText(s.describeIssueHint());
    // The submit button's text depends on whether a ticket is being sent, so it is set there and
    // not here.
    sync();
}

void CreateTicketView::restyle() {
    m_header->restyle();
    m_subject->restyle();
    for (QLabel* label : {m_subjectLabel, m_levelLabel, m_messageLabel})
        styleLabel(label, textSize().bodyMedium, 500, palette::mainText(0.87));
    if (auto* box = static_cast<AreaBox*>(m_message->parentWidget()))
        box->restyle();
    update();
}

// ---- routes

void registerTicketRoutes(Navigator& navigator) {
    Navigator* nav = &navigator;
    navigator.addRoute(
        QString::fromLatin1(ticketroutes::list), [nav](AppServices& services, const QVariant&) -> QWidget* {
            UserProvider* users = services.user;
            // The condition is a function, so the user and the plan are looked at each time it is
            // called and not just when the page opens. No provider, no user or an expired plan all
            // give false.
            auto* state = new TicketListState(services.panel->ticketApi(), *nav, nav->toast(), [users] {
                return users && users->user() && !users->isPlanExpired();
            });
            // Gives the username if there is one and it isn't empty, otherwise the email address;
            // with nobody signed in the name is empty.
            state->signedInName = [users]() -> QString {
                if (!users || !users->user())
                    return {};
                const User& user = *users->user();
                return user.username && !user.username->isEmpty() ? *user.username : user.email;
            };
            auto* view = new TicketListView(*state);
            // The view holds only a reference, so the state must live as long as the view does; as
            // its child it is deleted along with it.
            state->setParent(view);
            // Started after the view has connected to the state, so no change made by the load is
            // missed.
            run("load", [state] { return state->loadTickets(); });
            return view;
        });
    navigator.addRoute(QString::fromLatin1(ticketroutes::detail),
                       [nav](AppServices& services, const QVariant& id) -> QWidget* {
                           // The question can be asked long after the page was built, so the
                           // navigator is held by a pointer that turns null when it is destroyed.
                           // In that case the answer is no.
                           QPointer<Navigator> guard(nav);
                           auto confirm = [guard]() -> QCoro::Task<bool> {
                               if (!guard)
                                   co_return false;
                               const S& s = currentMessages();
                               QCoro::Task<int> asking = askDialog(
                                   *guard, QStringLiteral("ticketDetail.confirmClose"), s.confirmClose(),
                                   s.closeTicketConfirm(), {s.cancel(), s.confirm()});
                               const int chosen = co_await std::move(asking);
                               // The buttons are listed as cancel, then confirm, so index 1 is the
                               // only answer taken as a yes.
                               co_return chosen == 1;
                           };
                           // The page's argument is the ticket id in a QVariant. toLongLong gives
                           // 0 when the value can't be converted.
                           auto* state = new TicketDetailState(services.panel->ticketApi(), id.toLongLong(),
                                                               *nav, nav->toast(), confirm);
                           auto* view = new TicketDetailView(*state);
                           state->setParent(view);
                           run("load", [state] { return state->loadDetail(); });
                           return view;
                       });
    navigator.addRoute(
        QString::fromLatin1(ticketroutes::create), [nav](AppServices& services, const QVariant&) -> QWidget* {
            // Whether a priority can be chosen is worked out from the configuration when the page
            // is opened. Unlike the other two routes, this one has nothing to load.
            auto* state =
                new CreateTicketState(services.panel->ticketApi(),
                                      CreateTicketState::levelSupported(services.config), *nav, nav->toast());
            auto* view = new CreateTicketView(*state);
            state->setParent(view);
            return view;
        });
}
