/*
 * Draws the support chat page: a header with typing line and status dot, a body that switches
 * between loading, empty and message list, and an input bar with an emoji panel below. The page
 * holds no messages; it reads them from ChatwootChatState and reacts to its signals.
 * messagesChanged rebuilds all rows through rebuildList and messageEntry, while changed runs sync,
 * which picks the body page and fades the typing line. Rows get fixed sizes worked out from the
 * page width, so a new width needs a rebuild too. Typed text goes back to the state through send.
 */
#include "ui/kit/PaintedText.h"
#include "ui/kit/Palette.h"
#include "ui/screens/support/CustomerServiceViews.h"

#include "auth/UserProvider.h"
#include "base/AppLog.h"
#include "base/Async.h"
#include "l10n/Localizations.h"
#include "ui/common/Colors.h"
#include "ui/common/ExternalUrl.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/EdgeFade.h"
#include "ui/kit/Icons.h"
#include "ui/kit/ImageViewer.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/Shadow.h"
#include "ui/kit/Spinner.h"
#include "ui/kit/Surfaces.h"
#include "ui/nav/Navigator.h"
#include "ui/theme/AppTheme.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// A text bubble: rounded 16, the sender's lower corner 4.
class BubbleLabel : public QLabel {
public:
    BubbleLabel(const QString& text, bool outgoing) : QLabel(text), m_outgoing(outgoing) {
        setWordWrap(true);
        // Message text comes from outside; as plain text, any markup in it is shown literally
        // instead of being rendered.
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setContentsMargins(spacing().roomy, spacing().compact, spacing().roomy, spacing().compact);
        setFont(appFont(textSize().callout, QFont::Normal));
        restyle();
    }
    void restyle() {
        const AppTheme& theme = AppTheme::current();
        QPalette pal = palette();
        const QColor text =
            m_outgoing ? QColor(Qt::white) : (theme.dark ? QColor(Qt::white) : swatches().night);
        // QLabel draws its text in the WindowText colour of its palette, so the bubble's text
        // colour is set there.
        pal.setColor(QPalette::WindowText, text);
        setPalette(pal);
    }

protected:
    void paintEvent(QPaintEvent* e) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppTheme& theme = AppTheme::current();
        const QColor fill = m_outgoing ? palette::primary() : theme.support.incomingBubble;
        const QRectF r = QRectF(rect());
        // The bubble sits on the right for outgoing text left to right, and for incoming text
        // right to left. The small corner of 4 points to that side; the other lower corner keeps
        // 16.
        const bool senderRight = m_outgoing != (layoutDirection() == Qt::RightToLeft);
        const qreal big = 16, small = 4;
        const qreal bl = senderRight ? big : small, br = senderRight ? small : big;
        QPainterPath path;
        path.moveTo(r.left() + big, r.top());
        path.lineTo(r.right() - big, r.top());
        // Each corner is a quadratic curve whose control point is the corner of the rectangle
        // itself.
        path.quadTo(r.topRight(), QPointF(r.right(), r.top() + big));
        path.lineTo(r.right(), r.bottom() - br);
        path.quadTo(r.bottomRight(), QPointF(r.right() - br, r.bottom()));
        path.lineTo(r.left() + bl, r.bottom());
        path.quadTo(r.bottomLeft(), QPointF(r.left(), r.bottom() - bl));
        path.lineTo(r.left(), r.top() + big);
        path.quadTo(r.topLeft(), QPointF(r.left() + big, r.top()));
        p.fillPath(path, fill);
        // Only one painter may be active on a widget, so this one ends before QLabel opens its own
        // to draw the text over the fill.
        p.end();
        QLabel::paintEvent(e);
    }

private:
    bool m_outgoing;
};

// The agent's avatar: a light peach circle with the support icon.
class AvatarDot : public QWidget {
public:
    static constexpr int kSize = 28;
    AvatarDot() { setFixedSize(kSize, kSize); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::current().support.agentAvatar);
        p.drawEllipse(rect());
        paintIcon(p, QRectF(rect()), Icon::supportAgent, AppTheme::current().support.agentIcon, 16);
    }
};

// A picture of a message: cover fit, at most 65 % of the window and 200 points high.
class ChatImage : public QAbstractButton {
public:
    ChatImage(const QString& url, ImageSource* source, int maxWidth) : m_url(url) {
        setObjectName(QStringLiteral("chat.image"));
        setCursor(Qt::PointingHandCursor);
        // The size is fixed before the picture arrives, so the list does not jump when it loads. A
        // page of 400 allows 260, which is capped to 240; a page of 300 gives 195.
        setFixedSize(std::min(maxWidth, 240), 200);
        m_spinner = new Spinner(20, 2, this);
        m_spinner->move((width() - 20) / 2, (height() - 20) / 2);
        // Without a source there is nothing to load: the tile goes straight to the broken picture
        // mark, with no endless spinner.
        if (!source) {
            m_failed = true;
            m_spinner->hide();
            return;
        }
        QPointer<ChatImage> self(this);
        startDetached(QStringLiteral("[Chatwoot] 图片加载失败: "), [self, source, url]() -> QCoro::Task<> {
            const QImage image = co_await source->load(url, {});
            // rebuildList may have deleted this tile during the wait, so it is touched only after
            // this check. The source is captured as a plain pointer and has to stay alive until
            // the load ends.
            if (!self)
                co_return;
            self->m_spinner->hide();
            if (image.isNull()) {
                self->m_failed = true;
            } else {
                // Decoded no larger than 800 by 800.
                self->m_image = image.width() > 800 || image.height() > 800
                                    ? image.scaled(800, 800, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                    : image;
            }
            self->update();
        });
    }
    const QString& url() const { return m_url; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), radii().tile, radii().tile);
        p.setClipPath(clip);
        // A null image means either still loading or failed. Both show the grey box; the mark is
        // added only for a failure, and the spinner child covers the wait.
        if (m_image.isNull()) {
            // A factor below 100 makes lighter() darken, so 60 gives a darker box in the dark
            // theme and 140 a paler one in the light theme.
            p.fillRect(rect(), swatches().slate400.lighter(AppTheme::current().dark ? 60 : 140));
            if (m_failed)
                paintIcon(p, QRectF(rect()), Icon::brokenImage, swatches().slate550, 32);
            return;
        }
        // The picture is enlarged until it covers the tile and is then centred. An 800 by 400
        // picture in a 240 by 200 tile becomes 400 by 200 and starts at x = -80; the clip path
        // cuts off the overhang.
        const QSizeF scaled = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
        const QRectF target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(),
                            scaled.height());
        p.drawImage(target, m_image);
    }

private:
    QString m_url;
    QImage m_image;
    bool m_failed = false;
    Spinner* m_spinner;
};

// A file of a message: its icon, name and a download mark on a grey box.
class ChatFileRow : public QAbstractButton {
public:
    ChatFileRow(const QString& name, int maxWidth) : m_name(name) {
        setObjectName(QStringLiteral("chat.file"));
        setCursor(Qt::PointingHandCursor);
        setFixedSize(std::min(maxWidth, 260), 48);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppTheme& theme = AppTheme::current();
        p.setPen(Qt::NoPen);
        p.setBrush(theme.support.dateChip);
        p.drawRoundedRect(QRectF(rect()), radii().tile, radii().tile);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // Right to left, the file icon and the download mark swap ends. The text box is inset by
        // 44 on both sides, so it needs no mirroring: a row of 260 leaves 172 for the name.
        QRectF icon(rtl ? width() - 40 : 12, 12, 24, 24);
        QRectF download(rtl ? 12 : width() - 36, 12, 24, 24);
        paintIcon(p, icon, Icon::file, theme.colors.textA, 22);
        paintIcon(p, download, Icon::download, palette::primary(), 22);
        p.setPen(theme.colors.textA);
        p.setFont(appFont(textSize().footnote, QFont::Normal));
        const QRectF text(44, 0, width() - 88, height());
        texts.draw(p, text, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft),
                   p.fontMetrics().elidedText(m_name, Qt::ElideRight, int(text.width())));
    }

private:
    QString m_name;
};

// The day above a run of messages, on a rounded chip.
class DateChip : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* e) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QColor over = AppTheme::current().dark ? QColor(Qt::white) : QColor(Qt::black);
        p.setBrush(withAlpha(over, supportStyle().dayChipTint));
        // Half the height as radius makes the ends of the chip full half circles.
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.end();
        QLabel::paintEvent(e);
    }
};

class StatusDot : public QWidget {
public:
    // Asked anew at every paint, so the owner has to call update() when the answer may have
    // changed. With no function set, the dot shows the warning colour.
    std::function<bool()> connected;
    StatusDot() { setFixedSize(10, 10); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(connected && connected() ? palette::primary() : swatches().warning);
        p.drawEllipse(rect());
    }
};
} // namespace

// ---- the chat page ----

ChatwootChatView::ChatwootChatView(ChatwootChatState& state, UrlOpener* opener, ImageSource* images,
                                   QWidget* parent)
    : View(parent), m_state(state), m_opener(opener), m_images(images) {
    setObjectName(QStringLiteral("chat.page"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, kTopInset, 0, 0);
    root->setSpacing(0);

    // Header.
    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    const Spacing& gap = spacing();
    headerRow->setContentsMargins(gap.wide, gap.small, gap.wide, gap.small);
    headerRow->setSpacing(gap.regular);
    m_back = new IconButton(Icon::back, 22);
    m_back->setObjectName(QStringLiteral("chat.back"));
    m_back->setFixedSize(36, 36);
    m_back->setShape(10, [] { return AppTheme::current().colors.card; });
    connect(m_back, &QAbstractButton::clicked, this, [this] {
        // The navigator is looked up at the click, by when the page sits inside one.
        if (Navigator* nav = Navigator::of(this))
            nav->pop();
    });
    headerRow->addWidget(m_back);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    m_title = new QLabel;
    m_typing = new QLabel;
    m_typing->setObjectName(QStringLiteral("chat.typing"));
    titles->addWidget(m_title);
    titles->addWidget(m_typing);
    headerRow->addLayout(titles, 1);
    auto* dot = new StatusDot;
    dot->setObjectName(QStringLiteral("chat.status"));
    // Green needs both a client and a finished load; sync repaints the dot after state changes.
    dot->connected = [this] { return m_state.hasClient() && !m_state.loading(); };
    m_dot = dot;
    headerRow->addWidget(m_dot);
    root->addWidget(header);

    // Body.
    auto* body = new QWidget;
    // All three pages exist from the start, and sync chooses which one is current.
    m_stack = new QStackedLayout(body);
    m_loadingPage = new QWidget;
    auto* loadingLayout = new QVBoxLayout(m_loadingPage);
    loadingLayout->addStretch();
    m_spinner = new Spinner(32, 3);
    m_spinner->setColorFunction(palette::primary);
    loadingLayout->addWidget(m_spinner, 0, Qt::AlignHCenter);
    m_loadingText = new QLabel;
    m_loadingText->setAlignment(Qt::AlignCenter);
    loadingLayout->addWidget(m_loadingText);
    loadingLayout->addStretch();
    m_stack->addWidget(m_loadingPage);

    m_emptyPage = new QWidget;
    m_emptyPage->setObjectName(QStringLiteral("chat.empty"));
    auto* emptyLayout = new QVBoxLayout(m_emptyPage);
    emptyLayout->addStretch();
    auto* emptyIcon = new IconButton(Icon::chatEmpty, 48);
    // A disabled button serves here as a plain picture that takes no clicks.
    emptyIcon->setEnabled(false);
    emptyIcon->setFixedSize(56, 56);
    emptyIcon->setIconColor([] { return AppTheme::current().colors.textB; });
    emptyLayout->addWidget(emptyIcon, 0, Qt::AlignHCenter);
    m_emptyText = new QLabel;
    m_emptyText->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(m_emptyText);
    emptyLayout->addStretch();
    m_stack->addWidget(m_emptyPage);

    m_scroll = transparentScrollArea(QStringLiteral("chat.list"));
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listContent = new QWidget;
    m_listContent->setAttribute(Qt::WA_TranslucentBackground);
    m_listLayout = new QVBoxLayout(m_listContent);
    m_listLayout->setContentsMargins(gap.wide, gap.small, gap.wide, gap.small);
    m_listLayout->setSpacing(gap.tight);
    m_scroll->setWidget(m_listContent);
    m_scroll->setWidgetResizable(true);
    // The scroll area fills what it is given; the page's own background shows through.
    m_listContent->setAutoFillBackground(false);
    // The list rests on the latest message: what it has scrolled up goes under a fade, not sliced
    // by the edge right under the header.
    fadeTopEdge(m_scroll, 32, [] { return AppTheme::current().colors.scaffold; });
    m_stack->addWidget(m_scroll);
    root->addWidget(body, 1);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // Asks for older messages within 50 points of the top. A list that fits has a maximum of 0
        // and would otherwise count as being at the top. This fires at each change of value in
        // that zone, so the state can hear it several times during one scroll.
        if (value <= 50 && m_scroll->verticalScrollBar()->maximum() > 0)
            m_state.reachedTop();
    });

    // Input bar.
    m_inputBar = new QWidget;
    auto* bar = new QHBoxLayout(m_inputBar);
    bar->setContentsMargins(gap.regular, gap.small, gap.regular, gap.small);
    bar->setSpacing(gap.small);
    m_emojiButton = new IconButton(Icon::emoji, 24);
    m_emojiButton->setObjectName(QStringLiteral("chat.emojiToggle"));
    m_emojiButton->setFixedSize(36, 36);
    connect(m_emojiButton, &QAbstractButton::clicked, this, &ChatwootChatView::toggleEmojiPanel);
    bar->addWidget(m_emojiButton);
    m_input = new QLineEdit;
    m_input->setObjectName(QStringLiteral("chat.input"));
    m_input->setMinimumHeight(40);
    m_input->installEventFilter(this);
    connect(m_input, &QLineEdit::returnPressed, this, &ChatwootChatView::send);
    bar->addWidget(m_input, 1);
    m_send = new IconButton(Icon::send, 20);
    m_send->setObjectName(QStringLiteral("chat.send"));
    m_send->setFixedSize(36, 36);
    m_send->setShape(18, palette::primary);
    m_send->setIconColor([] { return QColor(Qt::white); });
    connect(m_send, &QAbstractButton::clicked, this, &ChatwootChatView::send);
    bar->addWidget(m_send);
    root->addWidget(m_inputBar);

    // The panel edits m_input directly, so the field has to be created first.
    m_emoji = new ChatEmojiPanel(m_input);
    m_emoji->setFixedHeight(250);
    m_emoji->hide();
    root->addWidget(m_emoji);

    m_typingFade = new Tween(this, 200);
    m_typingFade->onUpdate = [this](qreal v) {
        // Each step of the fade goes through restyle, which puts the opacity into the alpha of the
        // typing label's colour.
        m_typingOpacity = v;
        restyle();
    };
    m_scrollTween = new Tween(this, 300, QEasingCurve(QEasingCurve::OutCubic));
    m_scrollTween->onUpdate = [this](qreal v) { m_scroll->verticalScrollBar()->setValue(int(v)); };

    connect(&m_state, &ChatwootChatState::changed, this, &ChatwootChatView::sync);
    connect(&m_state, &ChatwootChatState::messagesChanged, this, &ChatwootChatView::rebuildList);
    connect(&m_state, &ChatwootChatState::scrollToBottomRequested, this, &ChatwootChatView::scrollToBottom);
    // The labels, layouts and tweens above must exist by now: rebuildList ends in sync, which may
    // start the typing fade. These calls also show whatever the state held before the signals were
    // connected.
    retranslate();
    restyle();
    rebuildList();
    sync();
}

ChatwootChatView::~ChatwootChatView() = default;

bool ChatwootChatView::emojiPanelOpen() const {
    // Asks whether the panel is shown within this page, so the answer is right even while the page
    // itself is hidden.
    return m_emoji->isVisibleTo(this);
}

// Opening swaps the keyboard for the panel: the field loses focus and turns read-only, so that
// keys do not type into it while the tiles still can. Closing undoes all of this and returns the
// focus at once.
void ChatwootChatView::toggleEmojiPanel() {
    if (!emojiPanelOpen()) {
        if (QWidget* focused = focusWidget())
            focused->clearFocus();
        m_emoji->show();
        m_input->setReadOnly(true);
        m_emojiButton->setIcon(Icon::keyboard);
        QPointer<ChatwootChatView> self(this);
        QTimer::singleShot(100, this, [self] {
            // The panel may have been closed again within the 100 ms, so its state is checked once
            // more before the field gets the focus back.
            if (self && self->emojiPanelOpen())
                self->m_input->setFocus();
        });
    } else {
        m_emoji->hide();
        m_input->setReadOnly(false);
        m_emojiButton->setIcon(Icon::emoji);
        m_input->setFocus();
    }
}

// Serves both the Enter key and the send button. Blank text is dropped, and without a client the
// text stays in the field so nothing typed is lost. The text is sent as typed; the trimming is
// just for the test.
void ChatwootChatView::send() {
    const QString text = m_input->text();
    if (text.trimmed().isEmpty() || !m_state.hasClient())
        return;
    m_input->clear();
    // The coroutine does not touch the page, only the state through a guarded pointer, so leaving
    // the chat does not disturb a message on its way.
    QPointer<ChatwootChatState> state(&m_state);
    startDetached(QStringLiteral("[Chatwoot] 发送失败: "), [state, text]() -> QCoro::Task<> {
        if (state)
            co_await state->sendMessage(text);
    });
}

void ChatwootChatView::sync() {
    const bool typing = m_state.typing();
    const qreal target = typing ? 1.0 : 0.0;
    // qFuzzyCompare compares relative to the size of its values and is of no use against 0, so
    // both sides are raised by 1. The fade starts from the current opacity, so a change halfway
    // does not flash.
    if (!qFuzzyCompare(m_typingOpacity + 1, target + 1))
        m_typingFade->start(m_typingOpacity, target);
    // Loading comes before the message count, so an empty list still being fetched shows the
    // spinner and not the empty page.
    if (m_state.loading())
        m_stack->setCurrentWidget(m_loadingPage);
    else if (m_state.messages().isEmpty())
        m_stack->setCurrentWidget(m_emptyPage);
    else
        m_stack->setCurrentWidget(m_scroll);
    m_dot->update();
}

// Builds one row: attachments first, then the text bubble, then the time below. At a width of 400,
// pictures and files may take 260 points and a bubble 280, padding included.
QWidget* ChatwootChatView::messageEntry(const ChatMessage& message) {
    // The page spans the window; before it is laid out, the window's design width.
    const int windowWidth = m_builtWidth > 0 ? m_builtWidth : 400;
    auto* entry = new QWidget;
    entry->setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(entry);
    column->setContentsMargins(0, 0, 0, 0);
    const Spacing& gap = spacing();
    column->setSpacing(gap.tight);
    auto* row = new QHBoxLayout;
    row->setSpacing(gap.small);
    auto* parts = new QVBoxLayout;
    parts->setSpacing(gap.tight);
    // Qt mirrors left and right alignment in a right-to-left layout, which matches the side
    // BubbleLabel picks for its small corner.
    const Qt::Alignment side = message.outgoing ? Qt::AlignRight : Qt::AlignLeft;
    for (const ChatAttachment& a : message.attachments) {
        if (a.fileType == QLatin1String("image")) {
            auto* image = new ChatImage(a.dataUrl, m_images, int(windowWidth * 0.65));
            // The address is copied into the handler, because the message belongs to the state's
            // list and may be gone by the time of the click.
            connect(image, &QAbstractButton::clicked, this, [this, url = a.dataUrl] {
                if (!m_images)
                    return;
                QWidget* host = window();
                // The viewer is a child of the window, not of the row, so it covers the whole
                // window and survives a rebuild of the list. It deletes itself once closing is
                // requested.
                auto* viewer = new FullScreenImageViewer(host);
                viewer->setGeometry(host->rect());
                connect(viewer, &FullScreenImageViewer::closeRequested, viewer, &QObject::deleteLater);
                viewer->show();
                viewer->raise();
                viewer->open(url, *m_images);
            });
            parts->addWidget(image, 0, side);
        } else {
            auto* file = new ChatFileRow(a.fileName.isEmpty() ? currentMessages().chatFile() : a.fileName,
                                         int(windowWidth * 0.65));
            connect(file, &QAbstractButton::clicked, this, [this, url = a.dataUrl] {
                // A refused address leaves just a log entry, and without an opener the click does
                // nothing.
                if (m_opener && !openExternalUrl(*m_opener, url))
                    appLog(QStringLiteral("[Chatwoot] 无法打开附件"));
            });
            parts->addWidget(file, 0, side);
        }
    }
    if (!message.content.isEmpty()) {
        auto* bubble = new BubbleLabel(message.content, message.outgoing);
        bubble->setObjectName(QStringLiteral("chat.bubble"));
        // Sized from its text: a wrapped label in a row layout does not get its height for width.
        const QMargins pad = bubble->contentsMargins();
        // The limit of 70 % covers the whole bubble, so the padding comes off before the text is
        // measured. The height of 100000 puts no practical bound on the wrapped text.
        const int maxText = int(windowWidth * 0.7) - pad.left() - pad.right();
        const QRect text = QFontMetrics(bubble->font())
                               .boundingRect(QRect(0, 0, maxText, 100000), Qt::TextWordWrap, message.content);
        // Short text gives a narrow bubble, long text one up to the limit; 2 points are to spare
        // in each direction.
        bubble->setFixedSize(text.width() + pad.left() + pad.right() + 2,
                             text.height() + pad.top() + pad.bottom() + 2);
        parts->addWidget(bubble, 0, side);
    }
    if (message.outgoing) {
        row->addStretch();
        row->addLayout(parts);
    } else {
        auto* avatarColumn = new QVBoxLayout;
        avatarColumn->addWidget(new AvatarDot);
        // The stretch keeps the avatar at the top of a tall message.
        avatarColumn->addStretch();
        row->addLayout(avatarColumn);
        row->addLayout(parts);
        row->addStretch();
    }
    column->addLayout(row);
    auto* time = new QLabel(message.created.toLocalTime().toString(QStringLiteral("HH:mm")));
    styleLabel(time, textSize().tiny, QFont::Normal, AppTheme::current().colors.textB);
    // Under the bubble, past the agent's avatar.
    time->setContentsMargins(message.outgoing ? 0 : AvatarDot::kSize + gap.small, 0, 0, 0);
    column->addWidget(time, 0, side);
    return entry;
}

void ChatwootChatView::rebuildList() {
    // Remembers the width the rows are built for. A hidden page has no dependable width, so 0
    // makes messageEntry fall back to 400, and a later resize while visible sees the difference
    // and rebuilds.
    m_builtWidth = isVisible() ? width() : 0;
    // takeAt hands over the layout item but not its widget, so each is freed separately; the
    // stretch at the end has no widget. deleteLater lets a row finish an event it may still be
    // handling.
    while (QLayoutItem* item = m_listLayout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    const QList<ChatMessage>& messages = m_state.messages();
    const S& s = currentMessages();
    const QDateTime now = m_state.now();
    for (int i = 0; i < messages.size(); ++i) {
        // Day and label go by local time, and "today" is measured against the state's clock
        // instead of the system's.
        if (chattext::needsSeparator(messages, i)) {
            auto* label = new DateChip(
                chattext::dateLabel(messages[i].created.toLocalTime().date(), now, s.today(), s.yesterday()));
            label->setObjectName(QStringLiteral("chat.date"));
            label->setContentsMargins(spacing().regular, spacing().tight, spacing().regular, spacing().tight);
            styleLabel(label, textSize().bodySmall, QFont::Normal, AppTheme::current().colors.textB);
            m_listLayout->addWidget(label, 0, Qt::AlignHCenter);
        }
        m_listLayout->addWidget(messageEntry(messages[i]));
    }
    // Takes up the spare height, so a few messages stay together at the top instead of spreading
    // out.
    m_listLayout->addStretch(1);
    // The list may have just become empty or got its first message, which changes the body page.
    sync();
}

void ChatwootChatView::scrollToBottom() {
    QPointer<ChatwootChatView> self(this);
    // The scroll waits for the next turn of the event loop, so that new rows can be laid out
    // first. Read at once, the maximum would still be that of the old list.
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        QScrollBar* bar = self->m_scroll->verticalScrollBar();
        self->m_scrollTween->start(bar->value(), bar->maximum());
    });
}

void ChatwootChatView::retranslate() {
    const S& s = currentMessages();
    m_title->setText(s.customerServiceTitle());
    // This text stays set even when no one is typing; an alpha of 0 hides it, so the header keeps
    // its height.
    m_typing->setText(s.agentTyping());
    m_loadingText->setText(s.loading());
    m_emptyText->setText(s.noMessages());
    m_input->setPlaceholderText(s.typeMessage());
}

// Runs on a theme change and also at each step of the typing fade, so it must stay cheap and must
// not rebuild the rows.
void ChatwootChatView::restyle() {
    const AppTheme& theme = AppTheme::current();
    styleLabel(m_title, textSize().heading, QFont::DemiBold, theme.colors.textA);
    QColor typing = palette::primary();
    typing.setAlphaF(float(m_typingOpacity));
    styleLabel(m_typing, textSize().bodySmall, QFont::Normal, typing);
    styleLabel(m_loadingText, textSize().bodyMedium, QFont::Normal, theme.colors.textB);
    styleLabel(m_emptyText, textSize().bodyMedium, QFont::Normal, theme.colors.textB);
    m_input->setFont(appFont(textSize().callout, QFont::Normal));
    // The kit's field look: rounded, on the field fill, its border in the primary colour while typing.
    const QColor border = theme.colors.fieldBorder.value_or(Qt::transparent);
    m_input->setFrame(false);
    // A theme without a border colour gets a transparent border that is still 1px wide, so
    // focusing the field changes a colour and does not shift the text.
    m_input->setStyleSheet(
        QStringLiteral(
            "QLineEdit { border-radius: %1px; background: %2; border: 1px solid %3; padding: 0 %4px; "
            "color: %5; } QLineEdit:focus { border-color: %6; }")
            .arg(theme.components.fieldRadius)
            .arg(cssColor(theme.colors.fieldFill), cssColor(border))
            .arg(spacing().regular)
            .arg(cssColor(theme.colors.textA), cssColor(palette::primary())));
    update();
}

void ChatwootChatView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const AppTheme& theme = AppTheme::current();
    p.fillRect(rect(), theme.colors.scaffold);
    // The input bar has no background of its own; this second fill, laid over the page colour,
    // gives it one.
    p.fillRect(m_inputBar->geometry(), theme.colors.card);
}

void ChatwootChatView::resizeEvent(QResizeEvent* e) {
    View::resizeEvent(e);
    // Only a new width matters, since the row sizes derive from it. rebuildList stores that width,
    // so further resizes at the same width do nothing.
    if (isVisible() && width() != m_builtWidth && !m_state.messages().isEmpty())
        rebuildList();
}
