/*
 * Covers the app's content with a blocking page while the device report says the device is
 * restricted, and uncovers it when the restriction ends. The gate follows the report, creating a
 * state and a page on the first restricted report and feeding later ones into the same state. The
 * page redraws itself from that state on each change signal, and its buttons only call back into
 * the state. The page refers to the state without owning it, so the page must be deleted first.
 * While customer service is open, the gate hides the page and gives the content its input back.
 */
#include "ui/screens/root/DeviceBlockPage.h"

#include "base/Async.h"
#include "panel/device/DeviceReport.h"
#include "ui/common/Colors.h"
#include "ui/kit/Buttons.h"
#include "ui/theme/AppTheme.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <cmath>

namespace {
// Without a restriction, or with a value not listed here, the neutral info icon is used.
Icon kindIcon(DeviceRestrictionKind kind) {
    switch (kind) {
    case DeviceRestrictionKind::adminBlocked:
        return Icon::block;
    case DeviceRestrictionKind::limitExceeded:
        return Icon::devices;
    case DeviceRestrictionKind::none:
        break;
    }
    return Icon::infoOutline;
}

// The body as one centred paragraph; the copy button sits inline, on the text line, right after
// the first e-mail (room is kept for it with no-break spaces).
class BlockBody : public QWidget {
public:
    // The size policy has to announce height-for-width, or the column's layout would not ask for
    // the wrapped height of the text. The copy button is a free child placed by hand, in no
    // layout.
    BlockBody(DeviceBlockState& state, QWidget* parent) : QWidget(parent), m_state(state) {
        setObjectName(QStringLiteral("deviceBlock.body"));
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        m_doc.setDocumentMargin(0);
        m_copy = new CopyEmailButton(this);
        m_copy->setObjectName(QStringLiteral("deviceBlock.copyEmail"));
        connect(m_copy, &QAbstractButton::clicked, this, [this] { m_state.copyEmail(); });
    }
    // The kept room is taken out again, leaving the text as it reads. No-break spaces in the
    // message itself go too.
    QString plainText() const { return m_doc.toPlainText().remove(QChar(0x00A0)).trimmed(); }
    // Joins the pieces into HTML and notes in m_marker where the first e-mail ends. The position
    // counts plain characters, because escaping lengthens the HTML but not the document: "&"
    // becomes "&amp;" there and is still one character. Later e-mails are bold too but get no room
    // and no button.
    void rebuild() {
        const AppTheme& t = AppTheme::current();
        QString html;
        m_marker = -1;
        int plainLength = 0;
        for (const DeviceBlockPiece& piece : m_state.body()) {
            const QString escaped = piece.text.toHtmlEscaped();
            plainLength += int(piece.text.size());
            if (piece.email) {
                html += QStringLiteral("<b style=\"color:%1\">%2</b>").arg(t.colors.primary.name(), escaped);
                if (m_marker < 0) {
                    // With 9 characters of text before an e-mail of 12, the marker is 21. The six
                    // spaces take positions 21 to 26, and place() aims at their middle, 24.
                    m_marker = plainLength;
                    html += QStringLiteral("&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;");
                    plainLength += 6;
                }
            } else {
                html += escaped;
            }
        }
        m_doc.setDefaultFont(appFont(textSize().callout, 400));
        QTextOption option(Qt::AlignHCenter);
        option.setWrapMode(QTextOption::WordWrap);
        option.setTextDirection(layoutDirection());
        m_doc.setDefaultTextOption(option);
        m_doc.setHtml(QStringLiteral("<p align=\"center\" style=\"color:%1\">%2</p>")
                          .arg(t.colors.onSurfaceVariant.name(), html));
        // Without an e-mail the marker is still -1 and the button is hidden.
        m_copy->setVisible(m_marker >= 0);
        m_copy->setCopied(m_state.copied());
        m_copy->retranslate();
        // Only after setHtml(), as the button's position is read from the new text's layout. A new
        // text may also need another height, hence updateGeometry().
        place();
        updateGeometry();
        update();
    }
    bool hasHeightForWidth() const override { return true; }
    // Measuring sets the text width of the one shared document, possibly to a width the widget
    // never gets. That is why place() and paintEvent() set it back to the real width before they
    // use the document. Rounding up keeps the last line whole: 41.2 becomes 42.
    int heightForWidth(int w) const override {
        m_doc.setTextWidth(w);
        return int(std::ceil(m_doc.size().height()));
    }
    // Before the widget has a width, 320 px stands in for it.
    QSize sizeHint() const override { return {320, heightForWidth(width() > 0 ? width() : 320)}; }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        m_doc.setTextWidth(width());
        m_doc.drawContents(&p);
    }

private:
    // Finds the spot of the marker in the laid-out text and centres the copy button on it. Run
    // after each new text and each resize, since either can move the e-mail to another line.
    void place() {
        m_doc.setTextWidth(width());
        if (m_marker < 0)
            return;
        const QTextBlock block = m_doc.findBlock(m_marker);
        QTextLayout* layout = block.layout();
        if (!layout)
            return;
        // The text layout counts from the start of its block, while the marker counts from the
        // start of the document.
        const int inBlock = m_marker - block.position();
        const QTextLine line = layout->lineForTextPosition(inBlock);
        if (!line.isValid())
            return;
        const QPointF origin =
            m_doc.documentLayout()->blockBoundingRect(block).topLeft() + layout->position();
        const qreal x = line.cursorToX(inBlock + 3); // the middle of the kept room
        const qreal y = origin.y() + line.y() + line.height() / 2;
        // x and y are the middle of the spot, so half the button's size is taken off: a button 20
        // px wide around 150 starts at 140.
        m_copy->move(int(origin.x() + x - m_copy->width() / 2.0), int(y - m_copy->height() / 2.0));
        m_copy->raise();
    }

    DeviceBlockState& m_state;
    // Mutable because the const heightForWidth() has to set its text width to measure.
    mutable QTextDocument m_doc;
    CopyEmailButton* m_copy;
    int m_marker = -1;
};
} // namespace

// The state is held by reference and has to outlive the page. The constructor only arranges the
// widgets; their texts, colours and icon come from rebuild().
DeviceBlockPage::DeviceBlockPage(DeviceBlockState& state, QWidget* parent) : View(parent), m_state(state) {
    setObjectName(QStringLiteral("deviceBlock"));
    setAutoFillBackground(false);
    // A long text or many ways out scroll rather than leave the window.
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("deviceBlock.scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The canvas follows the viewport's width, so the text wraps and no horizontal scroll bar is
    // needed.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* canvas = new QWidget;
    canvas->setAutoFillBackground(false);
    scroll->setWidget(canvas);
    frame->addWidget(scroll);
    auto* outer = new QHBoxLayout(canvas);
    outer->setContentsMargins(spacing().section, kTopInset + spacing().wide, spacing().section,
                              spacing().section);
    auto* column = new QWidget(canvas);
    // The column grows to 360 px at most; the stretches on both sides share what is left and keep
    // it in the middle.
    column->setMaximumWidth(360);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    outer->addStretch(0);
    outer->addWidget(column, 1, Qt::AlignVCenter);
    outer->addStretch(0);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing().regular);
    m_icon = new QLabel(column);
    m_icon->setObjectName(QStringLiteral("deviceBlock.icon"));
    m_icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_icon);
    m_title = new QLabel(column);
    m_title->setObjectName(QStringLiteral("deviceBlock.title"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    layout->addWidget(m_title);
    m_body = new BlockBody(state, column);
    layout->addWidget(m_body);
    layout->addSpacing(spacing().regular);
    m_refresh = new ActionButton(Icon::refresh, QString(), ActionButton::Style::filled, column);
    m_refresh->setObjectName(QStringLiteral("deviceBlock.refresh"));
    layout->addWidget(m_refresh);
    // Left empty here: rebuild() fills it with one button for each action the state offers.
    m_actions = new QVBoxLayout;
    m_actions->setSpacing(spacing().compact);
    layout->addLayout(m_actions);
    m_signOut = new ActionButton(Icon::person, QString(), ActionButton::Style::outlined, column);
    m_signOut->setObjectName(QStringLiteral("deviceBlock.signOut"));
    layout->addWidget(m_signOut);

    connect(m_refresh, &QAbstractButton::clicked, this, [this] {
        // The task may go on after the page is gone, so it holds a guarded pointer to the state
        // and nothing of the page.
        QPointer<DeviceBlockState> state(&m_state);
        startDetached(QStringLiteral("[DeviceBlockPage] refresh error: "), [state]() -> QCoro::Task<> {
            if (state)
                co_await state->refresh();
        });
    });
    connect(m_signOut, &QAbstractButton::clicked, this, [this] {
        QPointer<DeviceBlockState> state(&m_state);
        startDetached(QStringLiteral("[DeviceBlockPage] sign-out error: "), [state]() -> QCoro::Task<> {
            if (state)
                co_await state->signOut();
        });
    });
    connect(&m_state, &DeviceBlockState::changed, this, &DeviceBlockPage::rebuild);
    // The signal reports later changes only, so the first fill is made by hand.
    rebuild();
}

void DeviceBlockPage::retranslate() {
    rebuild();
}

void DeviceBlockPage::restyle() {
    rebuild();
}

// Takes everything from the state anew and can be run any number of times. Language and theme
// changes use it as well as state changes.
void DeviceBlockPage::rebuild() {
    const AppTheme& t = AppTheme::current();
    const DeviceReportState& report = m_state.reportState();
    m_icon->setFont(iconFont(72));
    m_icon->setText(QString(iconGlyph(kindIcon(report.kind))));
    QPalette pal = m_icon->palette();
    pal.setColor(QPalette::WindowText, t.colors.error);
    m_icon->setPalette(pal);
    m_title->setText(m_state.title());
    styleLabel(m_title, textSize().titleLarge, 700, t.colors.onSurface);
    // The cast holds because the constructor puts nothing but a BlockBody into m_body; the member
    // is a plain widget as that class is local to this source.
    static_cast<BlockBody*>(m_body)->rebuild();

    m_refresh->setText(m_state.refreshLabel());
    m_refresh->setBusy(m_state.refreshing());

    // takeAt() only detaches an item from the layout. The button has to be deleted too, or it
    // would stay visible as a child beside the new ones.
    while (QLayoutItem* item = m_actions->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<DeviceBlockAction> actions = m_state.actions();
    for (int i = 0; i < actions.size(); ++i) {
        const DeviceBlockAction& action = actions.at(i);
        auto* button = new ActionButton(action.kind == DeviceBlockAction::Kind::contact ? Icon::supportAgent
                                                                                        : Icon::publicSite,
                                        action.label, ActionButton::Style::outlined, this);
        button->setObjectName(action.kind == DeviceBlockAction::Kind::contact
                                  ? QStringLiteral("deviceBlock.contact")
                                  : QStringLiteral("deviceBlock.website.%1").arg(i));
        // The button remembers its place in the list. That index matches the state as long as each
        // change of the list leads to a rebuild, which makes the buttons anew.
        connect(button, &QAbstractButton::clicked, this, [this, i] { m_state.runAction(i); });
        m_actions->addWidget(button);
    }
    m_signOut->setText(m_state.signOutLabel());
    update();
}

void DeviceBlockPage::paintEvent(QPaintEvent*) {
    // An opaque fill, because the gate keeps the content visible beneath the page and it would
    // show through.
    QPainter p(this);
    p.fillRect(rect(), AppTheme::current().colors.surface);
}

// Without content an empty widget stands in, and without a report the gate just shows the content
// and never blocks.
DeviceRestrictionGate::DeviceRestrictionGate(QWidget* content, DeviceReport* report, DeviceBlockPorts ports,
                                             QWidget* parent)
    : QWidget(parent), m_content(content ? content : new QWidget), m_stack(new QStackedLayout(this)),
      m_ports(std::move(ports)) {
    setObjectName(QStringLiteral("deviceGate"));
    // StackAll keeps all widgets of the stack visible at once, so the content stays in place under
    // the page instead of being hidden.
    m_stack->setStackingMode(QStackedLayout::StackAll);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_content);
    // Customer service opens in the routed content: the page steps aside until it is closed.
    if (std::function<QCoro::Task<>()> open = m_ports.contactSupport) {
        QPointer<DeviceRestrictionGate> self(this);
        // Wrapped before any state is made, since follow() passes m_ports on to the state. A port
        // that was empty stays empty.
        m_ports.contactSupport = [self, open]() -> QCoro::Task<> {
            if (self)
                co_await self->openAbove(open);
        };
    }
    if (report) {
        connect(report, &DeviceReport::stateChanged, this, &DeviceRestrictionGate::follow);
        // The restriction may already exist when the gate is made, and the signal would not tell
        // of it.
        follow(report->state());
    }
}

DeviceRestrictionGate::~DeviceRestrictionGate() {
    // Members are destroyed before the base class deletes the child widgets, so a page left to it
    // would hold a reference to a state already gone.
    delete m_page; // before the state it shows
}

// Three cases: no restriction takes the page down, a further one updates the existing state, and
// the first one builds state and page.
void DeviceRestrictionGate::follow(const DeviceReportState& state) {
    if (!state.restricted()) {
        if (m_page) {
            m_stack->removeWidget(m_page);
            // The page goes before the state it refers to, as in the destructor.
            delete m_page;
            m_state.reset();
            m_content->setEnabled(true);
        }
        return;
    }
    if (m_state) {
        // Another restriction or text: the same page, its flags kept.
        m_state->setReportState(state);
        return;
    }
    m_state = std::make_unique<DeviceBlockState>(m_ports);
    m_state->setReportState(state);
    m_page = new DeviceBlockPage(*m_state, this);
    m_stack->addWidget(m_page);
    cover(true);
}

// Switches between page and content; without a page there is nothing to switch.
void DeviceRestrictionGate::cover(bool covered) {
    if (!m_page)
        return;
    // The content keeps its state, but no click, key or wheel reaches it while covered.
    m_content->setEnabled(!covered);
    m_page->setVisible(covered);
    if (covered) {
        m_stack->setCurrentWidget(m_page);
        m_page->raise();
        // Takes the keyboard focus to the page, away from whatever had it in the content.
        m_page->setFocus();
    }
}

// Hides the page, waits for the opened route to finish and covers the content again. `open` is
// taken by value so that it lives in the coroutine through the wait.
QCoro::Task<> DeviceRestrictionGate::openAbove(std::function<QCoro::Task<>()> open) {
    QPointer<DeviceRestrictionGate> self(this);
    cover(false);
    std::exception_ptr error;
    try {
        co_await open();
    } catch (...) {
        // The error is held back so that the page returns after a failure as well; otherwise a
        // failed opening would leave the content usable. It is passed on to the caller at the end.
        error = std::current_exception();
    }
    // The gate may have been destroyed during the wait, so its members are used only after this
    // test.
    if (self)
        cover(true);
    if (error)
        std::rethrow_exception(error);
}
