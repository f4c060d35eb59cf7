/*
 * Draws and drives the in-app support chat: the route that waits for a channel, the chat page with
 * its emoji panel, and the banner that announces a new message over the main screen. The route
 * shows either a ChatwootChatView or a widget from the web page factory. The chat view keeps no
 * messages of its own; it listens to ChatwootChatState, rebuilds its list on messagesChanged and
 * picks the visible page in sync(). ChatBannerHost turns a new service message into a
 * ChatNotificationBanner, whose tap pushes the route. Results that arrive after an await reach
 * their widget through a QPointer, since it may be deleted by then.
 */
#include "ui/screens/support/CustomerServiceViews.h"

#include "auth/UserProvider.h"
#include "base/AppLog.h"
#include "base/Async.h"
#include "l10n/Localizations.h"
#include "ui/common/ExternalUrl.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Buttons.h"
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

// Built on first use and shared by setSupportWebPageFactory and showPage(). An unset factory is
// empty and tests as false.
SupportWebPageFactory& webFactory() {
    static SupportWebPageFactory factory;
    return factory;
}

QColor primaryColor() {
    return AppTheme::current().configured(&ThemeConfig::primary);
}

// The route's context for the dispatcher.
class RouteContext : public CustomerServiceContext {
public:
    explicit RouteContext(CustomerServiceRouteView* view) : m_view(view) {}
    // False once the view is deleted; show() and nothingToShow() then do nothing, so the context
    // may outlive the route.
    bool mounted() const override { return !m_view.isNull(); }
    void show(const CustomerServicePage& page) override {
        if (m_view)
            m_view->showPage(page);
    }
    bool isDark() const override { return AppTheme::current().dark; }
    void nothingToShow() override {
        if (m_view)
            m_view->closeRoute();
    }

private:
    QPointer<CustomerServiceRouteView> m_view;
};

// A text bubble: rounded 16, the sender's lower corner 4.
class BubbleLabel : public QLabel {
public:
    BubbleLabel(const QString& text, bool outgoing) : QLabel(text), m_outgoing(outgoing) {
        setWordWrap(true);
        // Plain text keeps markup in a message as typed characters; QLabel would otherwise try to
        // detect rich text.
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        // messageEntry() adds these margins to the measured text, 28 across and 20 down. Change
        // both places together.
        setContentsMargins(14, 10, 14, 10);
        setFont(appFont(15, QFont::Normal));
        restyle();
    }
    // Sets only the text colour. The fill is read from the theme in paintEvent(), so it follows a
    // theme change with the next repaint.
    void restyle() {
        const AppTheme& theme = AppTheme::current();
        QPalette pal = palette();
        const QColor text =
            m_outgoing ? QColor(Qt::white) : (theme.dark ? QColor(Qt::white) : swatches().night);
        pal.setColor(QPalette::WindowText, text);
        setPalette(pal);
    }

protected:
    void paintEvent(QPaintEvent* e) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppTheme& theme = AppTheme::current();
        const QColor fill = m_outgoing ? primaryColor() : theme.support.incomingBubble;
        const QRectF r = QRectF(rect());
        // The small corner is on the sender's side, and a right-to-left layout swaps the sides.
        // Outgoing in left-to-right gives true, so the lower right corner gets 4; outgoing in
        // right-to-left gives false, and the lower left one gets it.
        const bool senderRight = m_outgoing != (layoutDirection() == Qt::RightToLeft);
        const qreal big = 16, small = 4;
        const qreal bl = senderRight ? big : small, br = senderRight ? small : big;
        QPainterPath path;
        // Goes clockwise from the top left. Each corner is one quadratic curve with the
        // rectangle's own corner as control point, so the lower two can differ in size.
        path.moveTo(r.left() + big, r.top());
        path.lineTo(r.right() - big, r.top());
        path.quadTo(r.topRight(), QPointF(r.right(), r.top() + big));
        path.lineTo(r.right(), r.bottom() - br);
        path.quadTo(r.bottomRight(), QPointF(r.right() - br, r.bottom()));
        path.lineTo(r.left() + bl, r.bottom());
        path.quadTo(r.bottomLeft(), QPointF(r.left(), r.bottom() - bl));
        path.lineTo(r.left(), r.top() + big);
        path.quadTo(r.topLeft(), QPointF(r.left() + big, r.top()));
        p.fillPath(path, fill);
        // The painter must end before QLabel paints the text, because a widget takes one active
        // painter at a time.
        p.end();
        QLabel::paintEvent(e);
    }

private:
    bool m_outgoing;
};

// The agent's avatar: a light peach circle with the support icon.
class AvatarDot : public QWidget {
public:
    AvatarDot() { setFixedSize(28, 28); }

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
        // The size is fixed before the picture arrives, so loading does not shift the list. A
        // maxWidth of 260 gives 240 by 200, one of 195 gives 195 by 200.
        setFixedSize(std::min(maxWidth, 240), 200);
        m_spinner = new Spinner(20, 2, this);
        m_spinner->move((width() - 20) / 2, (height() - 20) / 2);
        // Without a source nothing can be loaded, so the tile goes straight to the broken picture
        // icon.
        if (!source) {
            m_failed = true;
            m_spinner->hide();
            return;
        }
        QPointer<ChatImage> self(this);
        startDetached(QStringLiteral("[Chatwoot] 图片加载失败: "), [self, source, url]() -> QCoro::Task<> {
            const QImage image = co_await source->load(url, {});
            // The list may have been rebuilt during the download, which deletes this tile; the
            // result is then dropped.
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
        clip.addRoundedRect(QRectF(rect()), 12, 12);
        p.setClipPath(clip);
        // Covers both waiting and failure. The grey box is the same, and only a failed load adds
        // the icon, while the spinner is a child widget above it.
        if (m_image.isNull()) {
            p.fillRect(rect(), swatches().slate400.lighter(AppTheme::current().dark ? 60 : 140));
            if (m_failed)
                paintIcon(p, QRectF(rect()), Icon::brokenImage, swatches().slate550, 32);
            return;
        }
        // Expanding fills the tile and lets the longer side run over, where the clip cuts it. An
        // 800 by 450 picture in a 240 by 200 tile scales to about 356 by 200 and starts at x =
        // -58, so both ends lose the same amount.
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
        p.setRenderHint(QPainter::Antialiasing);
        const AppTheme& theme = AppTheme::current();
        p.setPen(Qt::NoPen);
        p.setBrush(theme.support.dateChip);
        p.drawRoundedRect(QRectF(rect()), 12, 12);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // The file icon stands at the reading start and the download mark at the end, so a
        // right-to-left layout swaps them.
        QRectF icon(rtl ? width() - 40 : 12, 12, 24, 24);
        QRectF download(rtl ? 12 : width() - 36, 12, 24, 24);
        paintIcon(p, icon, Icon::file, theme.colors.textA, 22);
        paintIcon(p, download, Icon::download, primaryColor(), 22);
        p.setPen(theme.colors.textA);
        p.setFont(appFont(13, QFont::Normal));
        // Leaves 44 on both sides, which clears a 24 wide icon whichever side it is on. A row 260
        // wide has 172 for the name, and a longer name is cut with an ellipsis.
        const QRectF text(44, 0, width() - 88, height());
        p.drawText(text, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft),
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
        p.setBrush(AppTheme::current().dark ? QColor(255, 255, 255, 18) : QColor(0, 0, 0, 12));
        // A radius of half the height turns the ends into half circles, whatever the font size.
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.end();
        QLabel::paintEvent(e);
    }
};

class StatusDot : public QWidget {
public:
    // Asked during each paint rather than stored, so the owner has to call update() when the
    // answer may have changed. While it is empty the dot shows the warning colour.
    std::function<bool()> connected;
    StatusDot() { setFixedSize(10, 10); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(connected && connected() ? primaryColor() : swatches().warning);
        p.drawEllipse(rect());
    }
};

// An emoji tile of the panel.
class EmojiTile : public QAbstractButton {
public:
    explicit EmojiTile(const QString& emoji) {
        setText(emoji);
        setCursor(Qt::PointingHandCursor);
        setMinimumSize(26, 26);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isDown() || underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(AppTheme::current().dark ? QColor(255, 255, 255, 20) : QColor(0, 0, 0, 15));
            p.drawRoundedRect(QRectF(rect()), 8, 8);
        }
        QFont f = appFont(24, QFont::Normal);
        // Replaces the size given to appFont() with the theme's emoji size in pixels.
        f.setPixelSize(AppTheme::current().fontSizes.emoji);
        p.setFont(f);
        p.setPen(AppTheme::current().colors.textA);
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};
} // namespace

void setSupportWebPageFactory(SupportWebPageFactory factory) {
    webFactory() = std::move(factory);
}

// ---- the route ----

CustomerServiceRouteView::CustomerServiceRouteView(Navigator& navigator, CustomerService* service,
                                                   QWidget* parent)
    : View(parent), m_navigator(&navigator), m_service(service) {
    setObjectName(QStringLiteral("customerService.page"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_waiting = new QWidget;
    auto* waitingLayout = new QVBoxLayout(m_waiting);
    waitingLayout->setContentsMargins(0, kTopInset, 0, 0);
    auto* header = new PageHeader(QStringLiteral("customerService"));
    header->setTitle(currentMessages().customerServiceTitle());
    waitingLayout->addWidget(header);
    waitingLayout->addStretch();
    auto* spinner = new Spinner(32, 3);
    spinner->setColorFunction(primaryColor);
    waitingLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    waitingLayout->addStretch();
    m_layout->addWidget(m_waiting);
}

void CustomerServiceRouteView::start() {
    auto context = std::make_shared<RouteContext>(this);
    // Without a service no channel can open, so the route leaves at once instead of spinning on.
    if (!m_service) {
        closeRoute();
        return;
    }
    QPointer<CustomerService> service(m_service);
    startDetached(QStringLiteral("[CustomerService] 打开客服失败: "), [context, service]() -> QCoro::Task<> {
        // Checked inside the coroutine as well, because the service is held weakly and may be gone
        // when the body runs.
        if (service)
            co_await service->open(context);
    });
}

void CustomerServiceRouteView::showPage(const CustomerServicePage& page) {
    // Accepts one page per route. A page that comes after closing, or after another page, is
    // ignored.
    if (m_closed || !m_navigator || m_page)
        return;
    QPointer<CustomerServiceRouteView> self(this);
    QWidget* widget = nullptr;
    if (page.kind == CustomerServicePage::Kind::chatwootNative) {
        Navigator* nav = m_navigator;
        auto* state = new ChatwootChatState(page.chat, *nav, nav->toast(),
                                            ChatwootChatPorts::defaults(m_service, nav->services().clock));
        auto* view = new ChatwootChatView(*state, nav->services().urlOpener, nav->services().images);
        // The view takes the state by reference, so the state has to exist first. From here the
        // view owns it, and leaving the page deletes both.
        state->setParent(view);
        widget = view;
        m_layout->addWidget(widget);
        state->start();
    } else if (webFactory()) {
        // The page may call this long after it was built, so it holds the route weakly.
        widget = webFactory()(page, *m_navigator, [self] {
            if (self)
                self->closeRoute();
        });
        if (widget)
            m_layout->addWidget(widget);
    } else {
        appLog(QStringLiteral("[CustomerService] 网页客服不可用"));
    }
    // Reached when no factory is set or when the factory returns null. The route closes rather
    // than leave the user on an endless spinner.
    if (!widget) {
        closeRoute();
        return;
    }
    m_page = widget;
    m_waiting->hide();
    restyleAll(widget);
}

void CustomerServiceRouteView::closeRoute() {
    if (m_closed || !m_navigator)
        return;
    m_closed = true;
    // Only the top route can be popped, so the view first checks that it, or its container, is the
    // current widget. If something else is on top, m_closed is set all the same and no page will
    // be shown later.
    QWidget* current = m_navigator->currentWidget();
    if (current == this || (current && current->isAncestorOf(this)))
        m_navigator->pop();
}

void registerCustomerServiceRoutes(Navigator& navigator) {
    Navigator* nav = &navigator;
    navigator.addRoute(kCustomerServiceRouteId, [nav](AppServices& services, const QVariant&) -> QWidget* {
        CustomerService* service = services.customerService;
        // The user is passed on before the view exists, so the service knows it by the time
        // start() calls open().
        if (service && services.user)
            service->setUser(services.user->user());
        auto* view = new CustomerServiceRouteView(*nav, service);
        // After the push: a channel that shows nothing pops this route, not the one below it.
        QTimer::singleShot(0, view, [view] { view->start(); });
        return view;
    });
}

// ---- emoji panel ----

ChatEmojiPanel::ChatEmojiPanel(QLineEdit* input, QWidget* parent) : View(parent), m_input(input) {
    setObjectName(QStringLiteral("chat.emojiPanel"));
    // The emoji grid, and beside it at the end a column whose foot holds the delete key: it keeps
    // clear of the last tiles.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    auto* grid = new QGridLayout;
    grid->setSpacing(2);
    row->addLayout(grid, 1);
    const QStringList& set = chattext::emojiSet();
    for (int i = 0; i < set.size(); ++i) {
        auto* tile = new EmojiTile(set[i]);
        tile->setObjectName(QStringLiteral("chat.emoji.%1").arg(i));
        // The emoji is captured by value, since the click comes long after this loop. setText()
        // also works while the field is read-only, as it is when the chat page has this panel
        // open; read-only stops only the user's own editing.
        connect(tile, &QAbstractButton::clicked, this, [this, emoji = set[i]] {
            m_input->setText(chattext::appendEmoji(m_input->text(), emoji));
            m_input->setCursorPosition(int(m_input->text().size()));
        });
        // Fills row by row: tile kColumns is the first one of the second row.
        grid->addWidget(tile, i / kColumns, i % kColumns);
    }
    m_delete = new IconButton(Icon::backspace, 20, this);
    m_delete->setObjectName(QStringLiteral("chat.emojiDelete"));
    m_delete->setFixedSize(44, 32);
    auto* end = new QVBoxLayout;
    end->addStretch();
    end->addWidget(m_delete);
    row->addLayout(end);
    m_delete->setShape(6, [] { return swatches().slate400; });
    m_delete->setIconColor([] { return QColor(Qt::white); });
    m_hold = new KitTimer(this);
    // A short press removes one character, and holding for kHoldMs clears the field. The press
    // only starts the timer; the decision falls at the timer or at the release, whichever comes
    // first.
    connect(m_delete, &QAbstractButton::pressed, this, [this] {
        m_held = false;
        m_hold->start(kHoldMs, [this] {
            m_held = true;
            m_input->clear();
        });
    });
    connect(m_delete, &QAbstractButton::released, this, [this] {
        m_hold->cancel();
        // After a hold the field has already been cleared, so the release must not count as a
        // short press too. Cancelling the timer first keeps it from clearing the field after a
        // quick tap.
        if (!m_held) {
            m_input->setText(chattext::removeLastCharacter(m_input->text()));
            m_input->setCursorPosition(int(m_input->text().size()));
        }
        m_held = false;
    });
}

QSize ChatEmojiPanel::sizeHint() const {
    return {400, 250};
}

// The panel's colour is read from the theme while painting, so a repaint is all it needs.
void ChatEmojiPanel::restyle() {
    update();
}

void ChatEmojiPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const AppTheme& theme = AppTheme::current();
    p.fillRect(rect(), theme.support.emojiPanel);
}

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
    headerRow->setContentsMargins(16, 8, 16, 8);
    headerRow->setSpacing(12);
    m_back = new IconButton(Icon::back, 22);
    m_back->setObjectName(QStringLiteral("chat.back"));
    m_back->setFixedSize(36, 36);
    m_back->setShape(10, [] { return AppTheme::current().colors.card; });
    connect(m_back, &QAbstractButton::clicked, this, [this] {
        // Looked up at the click, because the view is not yet inside a navigator while it is being
        // built.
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
    // Green light needs both a client and a finished load. sync() repaints the dot whenever the
    // state reports a change.
    dot->connected = [this] { return m_state.hasClient() && !m_state.loading(); };
    m_dot = dot;
    headerRow->addWidget(m_dot);
    root->addWidget(header);

    // Body.
    auto* body = new QWidget;
    // Holds three pages, for loading, no messages and the list; sync() chooses between them.
    m_stack = new QStackedLayout(body);
    m_loadingPage = new QWidget;
    auto* loadingLayout = new QVBoxLayout(m_loadingPage);
    loadingLayout->addStretch();
    m_spinner = new Spinner(32, 3);
    m_spinner->setColorFunction(primaryColor);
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
    m_listLayout->setContentsMargins(16, 8, 16, 8);
    m_listLayout->setSpacing(4);
    m_scroll->setWidget(m_listContent);
    m_scroll->setWidgetResizable(true);
    // The scroll area fills what it is given; the page's own background shows through.
    m_listContent->setAutoFillBackground(false);
    m_stack->addWidget(m_scroll);
    root->addWidget(body, 1);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // Within 50 pixels of the top the state is told so. A list that fits the window has a
        // maximum of 0 and would always count as being at the top, so it is left out. Scrolling on
        // inside the 50 pixels reports again with every step, for example at 40, 30 and 20.
        if (value <= 50 && m_scroll->verticalScrollBar()->maximum() > 0)
            m_state.reachedTop();
    });

    // Input bar.
    m_inputBar = new QWidget;
    auto* bar = new QHBoxLayout(m_inputBar);
    bar->setContentsMargins(12, 8, 12, 8);
    bar->setSpacing(8);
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
    m_send->setShape(18, primaryColor);
    m_send->setIconColor([] { return QColor(Qt::white); });
    connect(m_send, &QAbstractButton::clicked, this, &ChatwootChatView::send);
    bar->addWidget(m_send);
    root->addWidget(m_inputBar);

    // Needs m_input, so it is made after the input bar. It sits below the bar, and when it opens,
    // the body, the only stretching part, gives up the 250 pixels.
    m_emoji = new ChatEmojiPanel(m_input);
    m_emoji->setFixedHeight(250);
    m_emoji->hide();
    root->addWidget(m_emoji);

    m_typingFade = new Tween(this, 200);
    // Each step stores the opacity and goes through restyle(), which puts it into the colour of
    // the typing label.
    m_typingFade->onUpdate = [this](qreal v) {
        m_typingOpacity = v;
        restyle();
    };
    m_scrollTween = new Tween(this, 300, QEasingCurve(QEasingCurve::OutCubic));
    m_scrollTween->onUpdate = [this](qreal v) { m_scroll->verticalScrollBar()->setValue(int(v)); };

    connect(&m_state, &ChatwootChatState::changed, this, &ChatwootChatView::sync);
    connect(&m_state, &ChatwootChatState::messagesChanged, this, &ChatwootChatView::rebuildList);
    connect(&m_state, &ChatwootChatState::scrollToBottomRequested, this, &ChatwootChatView::scrollToBottom);
    // These calls need all the widgets above. The labels have had no text so far, and
    // rebuildList() also covers messages that the state already held before the connections were
    // made.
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

void ChatwootChatView::toggleEmojiPanel() {
    if (!emojiPanelOpen()) {
        if (QWidget* focused = focusWidget())
            focused->clearFocus();
        m_emoji->show();
        // Read-only blocks the keyboard while the panel is open. The panel still changes the text
        // through setText() and clear().
        m_input->setReadOnly(true);
        m_emojiButton->setIcon(Icon::keyboard);
        QPointer<ChatwootChatView> self(this);
        QTimer::singleShot(100, this, [self] {
            // The user may have closed the panel within the 100 ms. The other branch has then
            // already set the focus.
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

void ChatwootChatView::send() {
    const QString text = m_input->text();
    // Text of blanks only is not sent, and without a client the text stays in the field. The
    // trimming is just for this test; the text goes out as typed.
    if (text.trimmed().isEmpty() || !m_state.hasClient())
        return;
    // The text was copied above, so the field can be emptied at once and a second press of the
    // button finds nothing to send.
    m_input->clear();
    QPointer<ChatwootChatState> state(&m_state);
    startDetached(QStringLiteral("[Chatwoot] 发送失败: "), [state, text]() -> QCoro::Task<> {
        // The coroutine holds the state weakly, since closing the page deletes it.
        if (state)
            co_await state->sendMessage(text);
    });
}

void ChatwootChatView::sync() {
    const bool typing = m_state.typing();
    const qreal target = typing ? 1.0 : 0.0;
    // qFuzzyCompare() does not work against 0, so both sides are raised by 1: opacity 0 and target
    // 0 compare as 1 and 1. The fade starts at the present opacity, so an agent who stops typing
    // at 0.4 fades out from 0.4 without a jump.
    if (!qFuzzyCompare(m_typingOpacity + 1, target + 1))
        m_typingFade->start(m_typingOpacity, target);
    // Loading comes first, so the spinner shows even if there are messages, and the empty page
    // appears only after loading has ended.
    if (m_state.loading())
        m_stack->setCurrentWidget(m_loadingPage);
    else if (m_state.messages().isEmpty())
        m_stack->setCurrentWidget(m_emptyPage);
    else
        m_stack->setCurrentWidget(m_scroll);
    m_dot->update();
}

// Builds one row of the list: attachments first, then the text bubble, then the time below. Sizes
// are fixed from the width stored by rebuildList(), so a row does not adapt by itself and has to
// be built again when the page gets wider or narrower.
QWidget* ChatwootChatView::messageEntry(const ChatMessage& message) {
    // The page spans the window; before it is laid out, the window's design width.
    const int windowWidth = m_builtWidth > 0 ? m_builtWidth : 400;
    auto* entry = new QWidget;
    entry->setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(entry);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* parts = new QVBoxLayout;
    parts->setSpacing(4);
    // Qt layouts swap left and right in a right-to-left direction, which is why BubbleLabel swaps
    // its corners too.
    const Qt::Alignment side = message.outgoing ? Qt::AlignRight : Qt::AlignLeft;
    for (const ChatAttachment& a : message.attachments) {
        if (a.fileType == QLatin1String("image")) {
            // At a width of 400 the limit is 260, which ChatImage cuts to 240 and ChatFileRow
            // takes in full.
            auto* image = new ChatImage(a.dataUrl, m_images, int(windowWidth * 0.65));
            // The address is copied into the handler, because the message is only a reference that
            // need not exist at the time of the click.
            connect(image, &QAbstractButton::clicked, this, [this, url = a.dataUrl] {
                if (!m_images)
                    return;
                // The viewer belongs to the window and not to this page, so it covers everything
                // in it. deleteLater() lets the viewer finish sending its own signal before it is
                // destroyed.
                QWidget* host = window();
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
                // Without an opener the click does nothing. A failed opening is only logged.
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
        const int maxText = int(windowWidth * 0.7) - 28;
        // Measured with the bubble's own font, in a rectangle so high that only the width limits
        // the text.
        const QRect text = QFontMetrics(bubble->font())
                               .boundingRect(QRect(0, 0, maxText, 100000), Qt::TextWordWrap, message.content);
        // Adds the margins back, with 2 spare pixels each way: text of 100 by 18 gives a bubble of
        // 130 by 40.
        bubble->setFixedSize(text.width() + 28 + 2, text.height() + 20 + 2);
        parts->addWidget(bubble, 0, side);
    }
    if (message.outgoing) {
        // The stretch in front pushes an outgoing message to the end of the row. Incoming ones
        // have it behind them.
        row->addStretch();
        row->addLayout(parts);
    } else {
        auto* avatarColumn = new QVBoxLayout;
        avatarColumn->addWidget(new AvatarDot);
        // Keeps the avatar at the top beside a tall message.
        avatarColumn->addStretch();
        row->addLayout(avatarColumn);
        row->addLayout(parts);
        row->addStretch();
    }
    column->addLayout(row);
    auto* time = new QLabel(message.created.toLocalTime().toString(QStringLiteral("HH:mm")));
    styleLabel(time, 10, QFont::Normal, AppTheme::current().colors.textB);
    // Incoming times start under the bubble: 28 for the avatar and 8 for the gap make 36.
    time->setContentsMargins(message.outgoing ? 0 : 36, 0, 0, 0);
    column->addWidget(time, 0, side);
    return entry;
}

void ChatwootChatView::rebuildList() {
    // A hidden page has no reliable width yet, so 0 is stored and messageEntry() falls back to
    // 400. The next resize while visible then differs from 0 and builds the rows again at the real
    // width.
    m_builtWidth = isVisible() ? width() : 0;
    // A layout item does not own its widget, so both have to be deleted. The closing stretch has
    // no widget. deleteLater() matters because a rebuild may start while a signal of one of these
    // rows is still being handled.
    while (QLayoutItem* item = m_listLayout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    const QList<ChatMessage>& messages = m_state.messages();
    const S& s = currentMessages();
    const QDateTime now = m_state.now();
    for (int i = 0; i < messages.size(); ++i) {
        if (chattext::needsSeparator(messages, i)) {
            auto* label = new DateChip(
                chattext::dateLabel(messages[i].created.toLocalTime().date(), now, s.today(), s.yesterday()));
            label->setObjectName(QStringLiteral("chat.date"));
            label->setContentsMargins(12, 4, 12, 4);
            styleLabel(label, 12, QFont::Normal, AppTheme::current().colors.textB);
            m_listLayout->addWidget(label, 0, Qt::AlignHCenter);
        }
        m_listLayout->addWidget(messageEntry(messages[i]));
    }
    // Takes up the spare height, so a few messages stay together at the top.
    m_listLayout->addStretch(1);
    // The list may have just become empty or received its first message, which changes the page to
    // show.
    sync();
}

void ChatwootChatView::scrollToBottom() {
    QPointer<ChatwootChatView> self(this);
    // New rows enter the scroll bar's range only after the layout has run. Waiting for the event
    // loop lets maximum() include them; read at once, it could stop short of the last message.
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        QScrollBar* bar = self->m_scroll->verticalScrollBar();
        self->m_scrollTween->start(bar->value(), bar->maximum());
    });
}

// Sets the fixed texts only. Words inside the rows, such as those for today and yesterday, are
// read when rebuildList() runs.
void ChatwootChatView::retranslate() {
    const S& s = currentMessages();
    m_title->setText(s.customerServiceTitle());
    m_typing->setText(s.agentTyping());
    m_loadingText->setText(s.loading());
    m_emptyText->setText(s.noMessages());
    m_input->setPlaceholderText(s.typeMessage());
}

void ChatwootChatView::restyle() {
    const AppTheme& theme = AppTheme::current();
    styleLabel(m_title, 18, QFont::DemiBold, theme.colors.textA);
    QColor typing = primaryColor();
    // At opacity 0 the label is invisible but still takes its place, so the header does not jump
    // when typing starts. This method runs on each step of the fade as well as on a theme change.
    typing.setAlphaF(float(m_typingOpacity));
    styleLabel(m_typing, 12, QFont::Normal, typing);
    styleLabel(m_loadingText, 14, QFont::Normal, theme.colors.textB);
    styleLabel(m_emptyText, 14, QFont::Normal, theme.colors.textB);
    m_input->setFont(appFont(15, QFont::Normal));
    update();
}

void ChatwootChatView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const AppTheme& theme = AppTheme::current();
    p.fillRect(rect(), theme.colors.scaffold);
    // The bar is a direct child, so its geometry is already in this page's coordinates.
    p.fillRect(m_inputBar->geometry(), theme.colors.card);
}

void ChatwootChatView::resizeEvent(QResizeEvent* e) {
    View::resizeEvent(e);
    // Rows have fixed widths, so a new width calls for a rebuild; a change of height alone does
    // not. Comparing with m_builtWidth avoids building the list twice for the same width.
    if (isVisible() && width() != m_builtWidth && !m_state.messages().isEmpty())
        rebuildList();
}

// ---- the banner ----

QString chatBannerText(const ChatwootMessage& message) {
    const S& s = currentMessages();
    QStringList parts;
    int images = 0, files = 0;
    for (const ChatwootAttachment& a : message.attachments) {
        if (a.fileType == QLatin1String("image"))
            ++images;
        else
            ++files;
    }
    // The content is optional; missing text and text of blanks are treated alike and leave no
    // part.
    const QString content = message.content.value_or(QString()).trimmed();
    if (!content.isEmpty())
        parts << content;
    if (images == 1)
        parts << s.imageTag();
    else if (images > 1)
        parts << s.imagesCount(images);
    if (files == 1)
        parts << s.fileTag();
    else if (files > 1)
        parts << s.filesCount(files);
    // Neither text nor attachments: the banner still gets something to say.
    if (parts.isEmpty())
        return s.attachmentTag();
    return parts.join(QLatin1Char(' '));
}

// Starts to slide in as soon as it is built and dismisses itself after kShownMs, counted from now,
// so the slide is part of that time. Either callback may be empty; the banner then only slides
// away.
ChatNotificationBanner::ChatNotificationBanner(QString title, QString message, std::function<void()> onTap,
                                               std::function<void()> onDismiss, QWidget* parent)
    : View(parent), m_title(std::move(title)), m_message(std::move(message)), m_onTap(std::move(onTap)),
      m_onDismiss(std::move(onDismiss)) {
    setObjectName(QStringLiteral("chatBanner"));
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
    // Sets the label of the action, which has to be known before the first paint measures it.
    retranslate();
    m_tween = new Tween(this, kAnimationMs);
    m_tween->onUpdate = [this](qreal v) {
        m_progress = v;
        update();
    };
    m_timer = new KitTimer(this);
    m_tween->start(0, 1);
    m_timer->start(kShownMs, [this] { dismiss(); });
}

QSize ChatNotificationBanner::sizeHint() const {
    // Reaches 24 below the card, so the shadow, blurred by 10 and moved down by 4, has room.
    return {width(), cardRect().bottom() + 24};
}

void ChatNotificationBanner::retranslate() {
    m_action = currentMessages().view();
    update();
}

// The single way out for timer, flick and tap. The first caller decides which callback runs, and
// later ones are ignored because m_leaving stays true.
void ChatNotificationBanner::slideOut(std::function<void()> then) {
    if (m_leaving)
        return;
    m_leaving = true;
    m_timer->cancel();
    QPointer<ChatNotificationBanner> self(this);
    // Set only here, so the end of the slide-in triggers nothing. The callback runs after the
    // banner has left the screen, not at the moment of the tap.
    m_tween->onFinished = [self, then] {
        if (self && then)
            then();
    };
    // Starts from the present progress, so a tap during the slide-in turns the card back from
    // where it is.
    m_tween->start(m_progress, 0);
}

void ChatNotificationBanner::dismiss() {
    slideOut(m_onDismiss);
}

void ChatNotificationBanner::tap() {
    slideOut(m_onTap);
}

void ChatNotificationBanner::dragEnded(qreal velocity) {
    // Pixels per second, negative when moving up because y grows downwards. A drag that does not
    // pass the threshold changes nothing, and the timer goes on.
    if (velocity < kFlickVelocity)
        dismiss();
}

QRect ChatNotificationBanner::cardRect() const {
    const int top = kTopInset + 8;
    const QFontMetrics body(appFont(13, QFont::Normal));
    // What is left beside the text: outer margins 32, inner padding 32, icon 24, gaps 12 and 8,
    // and 80 set aside for the action pill. A width of 400 leaves 212. elidedMessage() repeats
    // this sum and paintEvent() lays out the same parts, so change them together.
    const int textWidth = width() - 32 - 32 - 24 - 12 - 8 - 80;
    const int lines = int(messageLines(std::max(40, textWidth)).size());
    const int height = 12 + QFontMetrics(appFont(14, QFont::Bold)).height() + 2 + lines * body.height() + 12;
    // Fits the wrapped text but is at least 64 high. With a title 17 high and body lines of 16,
    // one line needs 59 and gets 64, two lines need 75.
    return QRect(16, top, width() - 32, std::max(height, 64));
}

// Breaks the message into two lines at most, the second cut with an ellipsis. Line breaks and runs
// of blanks are first reduced to single blanks, and an empty message gives no lines.
QStringList ChatNotificationBanner::messageLines(int width) const {
    const QFontMetrics fm(appFont(13, QFont::Normal));
    QStringList lines;
    QString rest = m_message.simplified();
    while (!rest.isEmpty() && lines.size() < 2) {
        if (lines.size() == 1) {
            lines << fm.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        int fit = int(rest.size());
        // Drops characters from the end until the line fits. At least one stays, so the loop moves
        // on even when the width is too small for a single letter.
        while (fit > 1 && fm.horizontalAdvance(rest.left(fit)) > width)
            --fit;
        // Break at a blank when there is one.
        if (fit < rest.size()) {
            const qsizetype blank = rest.left(fit).lastIndexOf(QLatin1Char(' '));
            // If "Hello big w" is all that fits of "Hello big world", the last blank is at 9, so
            // the line becomes "Hello big" and "world" is left for the next one. A word too long
            // for the line has no blank and is cut where it ends.
            if (blank > 0)
                fit = int(blank);
        }
        lines << rest.left(fit);
        rest = rest.mid(fit).trimmed();
    }
    return lines;
}

QString ChatNotificationBanner::elidedMessage() const {
    const int textWidth = width() - 32 - 32 - 24 - 12 - 8 - 80;
    return messageLines(std::max(40, textWidth)).join(QLatin1Char('\n'));
}

void ChatNotificationBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect card = cardRect();
    // Slides from one card height above its place, fading in.
    const qreal t = std::clamp(m_progress, 0.0, 1.0);
    const qreal slide = cubicCurve(0.215, 0.61, 0.355, 1.0).valueForProgress(t);
    const qreal fade = cubicCurve(0.0, 0.0, 0.58, 1.0).valueForProgress(t);
    p.setOpacity(fade);
    // At the start the card's lower edge lies 12 above the top of the widget, out of sight. With a
    // bottom of 100 the shift is -112 at first, -28 when slide is 0.75, and 0 at the end. Only the
    // painting moves; cardRect() keeps giving the resting place.
    p.translate(0, -(1.0 - slide) * (card.bottom() + 12));
    paintShadow(p, QRectF(card), 12, QColor(0, 0, 0, 51), 10, 0, QPointF(0, 4));
    QPainterPath path;
    path.addRoundedRect(QRectF(card), 12, 12);
    p.fillPath(path, AppTheme::current().configured(&ThemeConfig::success));

    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QRect inner = card.adjusted(16, 12, -16, -12);
    QFont actionFont = appFont(13, QFont::Medium);
    const QFontMetrics afm(actionFont);
    // The pill grows with the translated label: 12 on each side, and 6 above and below.
    const int pillW = afm.horizontalAdvance(m_action) + 24;
    const int pillH = afm.height() + 12;
    QRect icon(rtl ? inner.right() - 24 : inner.left(), inner.center().y() - 12, 24, 24);
    QRect pill(rtl ? inner.left() : inner.right() - pillW, inner.center().y() - pillH / 2, pillW, pillH);
    // Icon and pill change sides in a right-to-left layout, so the text takes its edges from
    // whichever of them is its neighbour.
    const int textLeft = rtl ? pill.right() + 8 : icon.right() + 12;
    const int textRight = rtl ? icon.left() - 12 : pill.left() - 8;
    QRect text(textLeft, inner.top(), textRight - textLeft, inner.height());
    paintIcon(p, QRectF(icon), Icon::supportAgent, Qt::white, 24);
    p.setPen(Qt::white);
    const QFont titleFont = appFont(14, QFont::Bold);
    p.setFont(titleFont);
    const QFontMetrics tfm(titleFont);
    const Qt::Alignment align = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop;
    p.drawText(QRect(text.left(), text.top(), text.width(), tfm.height()), align,
               tfm.elidedText(m_title, Qt::ElideRight, text.width()));
    p.setFont(appFont(13, QFont::Normal));
    const QFontMetrics bfm(p.font());
    int y = text.top() + tfm.height() + 2;
    // Wrapped again with the width that the real pill leaves, which is the width the lines are
    // drawn in.
    for (const QString& line : messageLines(text.width())) {
        p.drawText(QRect(text.left(), y, text.width(), bfm.height()), align, line);
        y += bfm.height();
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 64));
    p.drawRoundedRect(QRectF(pill), 8, 8);
    p.setPen(Qt::white);
    p.setFont(actionFont);
    p.drawText(pill, Qt::AlignCenter, m_action);
}

bool ChatNotificationBanner::event(QEvent* e) {
    // Only the card takes the pointer; the rest of the window stays usable.
    if (e->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(e);
        // Returning here skips the normal handling, so mousePressEvent() does not run and
        // m_pressed stays false. The ignored event goes on to the parent widget.
        if (!cardRect().contains(me->position().toPoint())) {
            e->ignore();
            return false;
        }
    }
    return View::event(e);
}

void ChatNotificationBanner::mousePressEvent(QMouseEvent* e) {
    m_pressed = true;
    m_dragging = false;
    // The press point stays fixed to measure the whole distance, while the last position and time
    // move along to measure the speed.
    m_pressAt = e->position();
    m_lastPos = e->position();
    m_lastMs = AnimationClock::shared().now();
    m_velocity = 0;
}

void ChatNotificationBanner::mouseMoveEvent(QMouseEvent* e) {
    if (!m_pressed)
        return;
    const qint64 now = AnimationClock::shared().now();
    // At least 1 ms, so two events in the same millisecond do not divide by zero. A move of 12
    // pixels up in 16 ms gives -750 pixels per second.
    const qint64 dt = std::max<qint64>(1, now - m_lastMs);
    m_velocity = (e->position().y() - m_lastPos.y()) * 1000.0 / qreal(dt);
    m_lastPos = e->position();
    m_lastMs = now;
    // More than 6 pixels up or down makes it a drag for the rest of the press, even if the pointer
    // returns. Sideways movement does not count, so such a press still ends as a tap.
    if (std::abs(e->position().y() - m_pressAt.y()) > 6)
        m_dragging = true;
}

void ChatNotificationBanner::mouseReleaseEvent(QMouseEvent*) {
    if (!m_pressed)
        return;
    m_pressed = false;
    if (m_dragging)
        dragEnded(m_velocity);
    else
        tap();
}

// ---- the banner over the main screen ----

namespace {
// Watches the service for new messages and shows at most one banner at a time. It is a child of
// the main screen and is deleted with it.
class ChatBannerHost : public QObject {
public:
    ChatBannerHost(QWidget* mainScreen, CustomerService& service)
        : QObject(mainScreen), m_screen(mainScreen), m_service(&service) {
        connect(&service, &CustomerService::lastMessageChanged, this,
                [this](const ChatwootMessage& message) { show(message); });
    }
    // The banner sits in the navigator's overlay, not under this object, so it would otherwise
    // stay behind with nobody to remove it.
    ~ChatBannerHost() override { remove(); }

private:
    void remove() {
        if (!m_banner)
            return;
        // An overlay entry has to be taken out through its layer; a banner with another parent, or
        // none, is deleted directly. Clearing m_banner afterwards makes a second call harmless.
        if (auto* layer = qobject_cast<OverlayLayer*>(m_banner->parentWidget()))
            layer->removeEntry(m_banner);
        else
            m_banner->deleteLater();
        m_banner = nullptr;
    }
    void show(const ChatwootMessage& message) {
        // While the chat page is open the message is already in view there, so no banner appears.
        if (!m_service || m_service->chatPageOpen() || !m_screen)
            return;
        Navigator* nav = Navigator::of(m_screen);
        if (!nav)
            return;
        const S& s = currentMessages();
        // A sender name that is missing or only blanks is replaced by the general word for an
        // agent.
        const QString title = message.senderName.trimmed().isEmpty() ? s.agent() : message.senderName;
        // Clears away the previous banner, so a quick run of messages shows the newest one instead
        // of a pile.
        remove();
        QPointer<ChatBannerHost> self(this);
        QPointer<Navigator> navigator(nav);
        auto* banner = new ChatNotificationBanner(
            title, chatBannerText(message),
            [self, navigator] {
                // Runs after the slide-out, when host or navigator may be gone, so each is checked
                // on its own. The banner is removed before the chat route is pushed.
                if (self)
                    self->remove();
                if (navigator)
                    startDetached(QStringLiteral("[MainScreen] 打开客服失败: "),
                                  [navigator]() -> QCoro::Task<> {
                                      if (navigator)
                                          co_await navigator->push(kCustomerServiceRouteId);
                                  });
            },
            [self] {
                if (self)
                    self->remove();
            });
        banner->setProperty("telvoTop", true);
        // The overlay is outside the main screen, so the direction is copied over by hand;
        // paintEvent() uses it to place icon and pill.
        banner->setLayoutDirection(m_screen->layoutDirection());
        m_banner = banner;
        nav->overlay().addEntry(banner, false);
    }

    QPointer<QWidget> m_screen;
    QPointer<CustomerService> m_service;
    QPointer<ChatNotificationBanner> m_banner;
};
} // namespace

// Call it once per screen: each call adds another host, and each host shows its own banner. The
// main screen owns the host as its parent, so the pointer need not be kept. Without a service
// nothing is attached.
void attachChatBanner(QWidget* mainScreen, CustomerService* service) {
    if (service)
        new ChatBannerHost(mainScreen, *service);
}
