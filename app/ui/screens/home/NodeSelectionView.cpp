/*
 * Builds the node selection page over one shared NodeSelectionState: a title bar, the connection
 * card, the proxy group bar and the painted node list. Input handlers pass taps, holds and pulls
 * to the state, mostly as tasks started through `run`. The state's `changed` signal then repaints
 * the list, rebuilds the group bar if its contents differ and syncs the title bar. The route at
 * the end creates the state before the view that refers to it, makes the view its parent and
 * starts it last.
 */
#include "ui/screens/home/NodeSelectionView.h"
#include "ui/kit/PaintedText.h"
#include "ui/kit/Palette.h"
#include "ui/kit/TextFit.h"

#include "base/Async.h"
#include "core/ProxyService.h"
#include "l10n/Localizations.h"
#include "ui/common/Colors.h"
#include "ui/common/ScreenTasks.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/Spinner.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/home/ConnectionSettingsCard.h"
#include "ui/state/home/NodeSelectionState.h"
#include "ui/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include <functional>

namespace {
const ScreenTasks run{QStringLiteral("[NodeSelection]")};
// The page's background: the theme's base with a hint of the primary colour.
QColor pageFill() {
    const AppTheme& t = AppTheme::current();
    const QColor base =
        t.dark ? t.configured(&ThemeConfig::darkBackground) : t.configured(&ThemeConfig::lightBackground);
    const QColor primary = palette::primary();
    // Each channel is 97% base and 3% primary: a base of 1.0 with a primary of 0.0 gives 0.97.
    // setRgbF without an alpha leaves the colour opaque, which the transparent list above it
    // relies on.
    QColor fill;
    fill.setRgbF(base.redF() * 0.97 + primary.redF() * 0.03, base.greenF() * 0.97 + primary.greenF() * 0.03,
                 base.blueF() * 0.97 + primary.blueF() * 0.03);
    return fill;
}
} // namespace

NodeListView::NodeListView(NodeSelectionState& state, QWidget* parent)
    : QListView(parent), m_state(state), m_delegate(new NodeRowDelegate(state, this)),
      m_spin(new Tween(this, 1000)), m_longPress(new KitTimer(this)) {
    setObjectName(QStringLiteral("nodes.list"));
    setModel(state.model());
    // The view does not take ownership of a delegate; the parent given when it was created frees
    // it.
    setItemDelegate(m_delegate);
    // A refresh replaces the rows: the cuts of rows that left must not outlive them.
    connect(state.model(), &QAbstractItemModel::modelReset, this, [this] { m_delegate->forgetCuts(this); });
    setFrameShape(QFrame::NoFrame);
    // Rows are tall, so scrolling by item would jump a whole row at a time.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view's own selection is unused: activateRow handles taps, and the rows paint from the
    // state.
    setSelectionMode(QAbstractItemView::NoSelection);
    setMouseTracking(false);
    // Uniform sizes would give every row the size of the first one, but the information card's
    // height differs and changes while it opens.
    setUniformItemSizes(false);
    // One pass over every row: a row's size is a constant or the information card's, so 10,000 rows
    // lay out in about a millisecond. A batched layout leaves the rows past its last batch without
    // a place (a tap there finds no row) and starts again from the top on each new layout.
    setLayoutMode(QListView::SinglePass);
    // Neither the viewport nor the list fills its background, so the page's fill shows between the
    // rows.
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    // A thin bar in the rows' margin in place of the platform's bar with arrows.
    verticalScrollBar()->setStyleSheet(
        QStringLiteral(
            "QScrollBar:vertical { width: 6px; background: transparent; margin: %2px 0; }"
            "QScrollBar::handle:vertical { background: %1; border-radius: %3px; min-height: 28px; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
            .arg(cssColor(withAlpha(swatches().grey550, AppTheme::current().home.scrollHandle)))
            .arg(::spacing().hair)
            .arg(radii().hairline));
    // The loop ends itself: each tick repaints while some row still spins and stops the tween once
    // none does, so an idle page is not repainted.
    m_spin->setLooping(true);
    m_spin->onUpdate = [this](qreal) {
        if (m_delegate->anySpinner())
            viewport()->update();
        else
            m_spin->stop();
    };
    // The rows read the state only when they paint, so every change needs a repaint. The tween is
    // started only if it is not running, because changes come often during a test and must not
    // start it over.
    connect(&state, &NodeSelectionState::changed, this, [this] {
        if (m_delegate->anySpinner() && !m_spin->running())
            m_spin->start(0, 1);
        viewport()->update();
    });
}

// Does what a tap on the row means by its kind: the information card opens or closes in place,
// while the other two kinds hand a choice to the state as a task.
void NodeListView::activateRow(int row) {
    NodeListModel* model = m_state.model();
    switch (model->kindAt(row)) {
    case NodeListModel::RowKind::packageInfo:
        m_delegate->setInfoOpen(!m_delegate->infoOpen(), this);
        return;
    case NodeListModel::RowKind::autoSelect:
        run("选择节点", [s = &m_state] { return s->handleNodeSelected(NodeSelectionState::kAutoSelect); });
        return;
    case NodeListModel::RowKind::node:
        if (const ProxyNode* n = model->nodeAt(row)) {
            // The name is copied for the task: `n` points to a node held by the model, and a
            // refresh may replace the rows while the task is still running.
            const QString name = n->name;
            run("选择节点", [s = &m_state, name] { return s->handleNodeSelected(name); });
        }
        return;
    }
}

// Shared by the long press and the context menu. A row without a node gives null here and is
// ignored.
void NodeListView::testRow(int row) {
    if (const ProxyNode* n = m_state.model()->nodeAt(row))
        m_state.testNode(n->name);
}

// Turns wheel movement past the top into a pull. Only upward steps made while the bar is already
// at 0 add up; any other wheel event resets the sum. With the usual 120 per notch, each adds 60:
// the first stays under 64, the second reaches 120 and asks for a refresh.
void NodeListView::wheelEvent(QWheelEvent* e) {
    if (verticalScrollBar()->value() == 0 && e->angleDelta().y() > 0) {
        m_pulled += e->angleDelta().y() / 2;
        if (m_pulled >= 64) {
            // Cleared before the signal, so one long pull has to gather the full distance again
            // for another refresh.
            m_pulled = 0;
            emit refreshRequested();
        }
    } else {
        m_pulled = 0;
    }
    // The list still gets the event in both cases, so normal scrolling is unaffected. The position
    // was read before this call, so the notch that arrives at the top does not count as a pull.
    QListView::wheelEvent(e);
}

void NodeListView::mousePressEvent(QMouseEvent* e) {
    m_longPressed = false;
    // Stays -1 for the other buttons and for a press outside the rows (an invalid index has row
    // -1), so neither the hold nor the tap can follow.
    m_pressedRow = e->button() == Qt::LeftButton ? indexAt(e->position().toPoint()).row() : -1;
    if (m_pressedRow >= 0) {
        const int row = m_pressedRow;
        // Holding the button tests the row. The flag tells the release that the press has been
        // used, otherwise the same press would also pick the node.
        m_longPress->start(500, [this, row] {
            m_longPressed = true;
            testRow(row);
        });
    }
    QListView::mousePressEvent(e);
}

void NodeListView::mouseReleaseEvent(QMouseEvent* e) {
    // Cancelled first, so a short tap does not turn into a test after the button is up.
    m_longPress->cancel();
    const int row = indexAt(e->position().toPoint()).row();
    // A tap counts only when it ends on the row where it began: pressing row 3 and letting go over
    // row 5 activates neither.
    if (e->button() == Qt::LeftButton && !m_longPressed && row >= 0 && row == m_pressedRow)
        activateRow(row);
    m_pressedRow = -1;
    QListView::mouseReleaseEvent(e);
}

// A right click tests the row at once. It cannot also pick the node, since the press handler
// records a row for the left button only.
void NodeListView::contextMenuEvent(QContextMenuEvent* e) {
    const int row = indexAt(e->pos()).row();
    if (row >= 0)
        testRow(row);
}

namespace {
// One group: its header with the current choice, and its members while open.
class ProxyGroupCard : public QWidget {
public:
    // All three are pixel heights. The member area stops growing at 200, which shows 6.25 rows of
    // 32; the rest is reached by scrolling.
    static constexpr int kHeader = 40, kMember = 32, kMaxMembers = 200;
    ProxyGroupCard(NodeSelectionState& state, const ProxyGroupRecord& record, bool open, QWidget* parent)
        : QWidget(parent), m_state(state), m_record(record), m_open(open) {
        setObjectName(QStringLiteral("nodes.group.") + record.name);
        setCursor(Qt::PointingHandCursor);
        // An open card with 3 members is 40 + 96 + 6 = 142 high; with 10 members the 320 is cut to
        // 200, giving 246. A closed card is just its header of 40.
        const int members = open ? std::min<int>(kMaxMembers, int(record.all.size()) * kMember) : 0;
        setFixedHeight(kHeader + members + (open ? 6 : 0));
        if (open) {
            m_members = new QScrollArea(this);
            m_members->setFrameShape(QFrame::NoFrame);
            m_members->setGeometry(0, kHeader, width(), members);
            m_members->setWidgetResizable(true);
            m_members->setStyleSheet(
                QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
            auto* list = new MemberList(*this);
            // The scroll area resizes its widget to the viewport. This minimum keeps the list at
            // its full height, so it scrolls instead of being squeezed to the visible part.
            list->setMinimumHeight(int(record.all.size()) * kMember);
            m_members->setWidget(list);
        }
    }
    const ProxyGroupRecord& record() const { return m_record; }

    // The index comes from a pointer position, so it can lie past the last member: with 3 members,
    // a release at y = 100 gives 3 and is dropped.
    void pick(int i) {
        if (i < 0 || i >= m_record.all.size())
            return;
        // Group and member are copied because the switch may change the group's current choice,
        // which makes the bar replace this card while the task is still running.
        const QString g = m_record.name, m = m_record.all[i];
        run("切换策略", [s = &m_state, g, m] { return s->switchGroupMember(g, m); });
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        // The 6 left free at the bottom are the same 6 the constructor adds to an open card's
        // height; the two must change together.
        if (m_members)
            m_members->setGeometry(0, kHeader, width(), height() - kHeader - 6);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // Only the header toggles the group. The state may notify during this call and the bar
        // then replaces this card, which stays alive until the handler returns because the bar
        // deletes it later.
        if (e->position().y() < kHeader)
            m_state.openGroup(m_record.name);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // Half a pixel in on each side, so the one pixel border lies on whole pixels and is not
        // cut off at the widget's edge.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(nodetile::border(), 1));
        p.setBrush(nodetile::fill());
        p.drawRoundedRect(box, radii().control, radii().control);
        const QColor primary = palette::primary();
        // The display form of the current choice is preferred; the raw name stands in when it is
        // empty.
        const QString chip = m_record.displayNow.isEmpty() ? m_record.now : m_record.displayNow;
        const QFont chipFont = appFont(textSize().labelSmall, 500);
        // The text's width plus 16 of padding, at most 160: a text of 50 gives 66, and a longer
        // one is elided when drawn.
        const qreal chipWidth = std::min<qreal>(160, QFontMetricsF(chipFont).horizontalAdvance(chip) + 16);
        const qreal w = width();
        // Positions are written for left to right and mirrored here. With w = 300 the arrow's x of
        // 270 and width of 20 become x = 10 in a right-to-left layout.
        const auto place = [&](qreal x, qreal y, qreal bw, qreal bh) {
            return rtl ? QRectF(w - x - bw, y, bw, bh) : QRectF(x, y, bw, bh);
        };
        const QRectF arrow = place(w - 30, 10, 20, 20);
        paintIcon(p, arrow, m_open ? Icon::expandLess : Icon::expandMore, palette::greyText(0.54), 18);
        // The chip ends 36 from the edge, clear of the arrow, which begins 30 from it.
        const QRectF chipBox = place(w - 36 - chipWidth, 9, chipWidth, 22);
        if (!chip.isEmpty()) {
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(primary, AppTheme::current().home.groupChip));
            p.drawRoundedRect(chipBox, radii().badge, radii().badge);
            p.setFont(chipFont);
            p.setPen(primary);
            nodetile::drawElided(p, chipBox.adjusted(spacing().small, 0, -spacing().small, 0), chip,
                                 Qt::AlignCenter);
        }
        p.setFont(appFont(textSize().footnote, 500));
        p.setPen(palette::mainText());
        // The name starts at 12 and ends 12 before the chip: 12 + (w - 60 - chipWidth) is w - 48 -
        // chipWidth, and the chip begins at w - 36 - chipWidth.
        nodetile::drawElided(p, place(12, 0, w - 60 - chipWidth, kHeader), m_record.name,
                             rtl ? Qt::AlignRight : Qt::AlignLeft);
    }

private:
    class MemberList : public QWidget {
    public:
        // The card is an ancestor of this widget, so the reference holds for as long as the list
        // gets events.
        explicit MemberList(ProxyGroupCard& card) : m_card(card) { setCursor(Qt::PointingHandCursor); }

    protected:
        // Rows have one fixed height, so a division finds the member: y = 70 gives row 2. pick()
        // checks the upper end.
        void mouseReleaseEvent(QMouseEvent* e) override { m_card.pick(int(e->position().y()) / kMember); }
        void paintEvent(QPaintEvent* e) override {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            const bool rtl = layoutDirection() == Qt::RightToLeft;
            const ProxyGroupRecord& r = m_card.record();
            // Only rows touching the exposed area are painted: one from 64 to 163 covers rows 2 to
            // 5. With no members `last` is -1 and the loop does not run.
            const int first = std::max(0, e->rect().top() / kMember);
            const int last = std::min<int>(int(r.all.size()) - 1, e->rect().bottom() / kMember);
            for (int i = first; i <= last; ++i) {
                const bool now = r.all[i] == r.now;
                const QRectF row(20, i * kMember, width() - 40, kMember);
                p.setFont(appFont(textSize().bodySmall, now ? 700 : 400));
                p.setPen(now ? palette::primary() : palette::greyText(0.54));
                // The 24 taken off the text's far end leaves room for the 18 wide check mark, so
                // names line up and elide alike with or without it.
                nodetile::drawElided(p, row.adjusted(rtl ? 24 : 0, 0, rtl ? 0 : -24, 0), r.all[i],
                                     rtl ? Qt::AlignRight : Qt::AlignLeft);
                if (now) {
                    const QRectF check(rtl ? row.left() : row.right() - 18, row.center().y() - 9, 18, 18);
                    paintIcon(p, check, Icon::check, palette::primary(), 16);
                }
            }
        }

    private:
        ProxyGroupCard& m_card;
    };

    NodeSelectionState& m_state;
    ProxyGroupRecord m_record;
    bool m_open;
    QScrollArea* m_members = nullptr;
};

// Count and open state are fixed when the header is made. The bar builds a new one when either
// changes, so there are no setters to keep in step.
class GroupBarHeader : public QAbstractButton {
public:
    GroupBarHeader(int count, bool open, QWidget* parent)
        : QAbstractButton(parent), m_count(count), m_open(open) {
        setObjectName(QStringLiteral("nodes.groups.header"));
        setCursor(Qt::PointingHandCursor);
        // One section header look with the subscription information's: its height, icon and type.
        setFixedHeight(NodeRowDelegate::kInfoHeaderHeight - 8);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const qreal w = width();
        const auto place = [&](qreal x, qreal y, qreal bw, qreal bh) {
            return rtl ? QRectF(w - x - bw, y, bw, bh) : QRectF(x, y, bw, bh);
        };
        p.setPen(QPen(nodetile::border(), 1));
        p.setBrush(nodetile::fill());
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radii().tile, radii().tile);
        // Centres the 22 high icons: the header is 52 - 8 = 44 high, which puts them at 11.
        const qreal iconTop = (height() - 22) / 2.0;
        paintIcon(p, place(14, iconTop, 22, 22), Icon::proxyGroups, palette::primary(), 20);
        p.setFont(appFont(textSize().bodyMedium, 600));
        p.setPen(palette::mainText());
        const QString title = textsFor(this).proxyGroups();
        // Measured with the font just set on the painter, since the count is placed right after
        // the title; setting the count's font earlier would give the wrong width.
        const qreal tw = QFontMetricsF(p.font()).horizontalAdvance(title);
        PaintedTexts texts(this);
        texts.draw(p, place(46, 0, tw + 2, height()), Qt::AlignVCenter, title);
        p.setFont(appFont(textSize().bodySmall, 500));
        p.setPen(palette::greyText(0.54));
        // The title's box ends at 48 + tw, so starting at 52 + tw leaves a gap of 4.
        texts.draw(p, place(52 + tw, 0, 40, height()),
                   Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft), QString::number(m_count));
        paintIcon(p, place(w - 36, iconTop, 22, 22), m_open ? Icon::expandLess : Icon::expandMore,
                  palette::greyText(0.54), 22);
    }

private:
    int m_count;
    bool m_open;
};
} // namespace

NodeGroupBar::NodeGroupBar(NodeSelectionState& state, QWidget* parent)
    : View(parent), m_state(state), m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("nodes.groups"));
    m_layout->setContentsMargins(spacing().wide, 0, spacing().wide, spacing().tight);
    m_layout->setSpacing(spacing().snug);
    connect(&state, &NodeSelectionState::changed, this, [this] { rebuild(); });
    // Built once right away, as the state may already hold groups before its first change signal.
    rebuild();
}

void NodeGroupBar::rebuild() {
    // Rebuilt only when what it shows changed: delay progress notifies many times a second.
    QString signature = QStringLiteral("%1|%2|%3|%4")
                            .arg(m_state.groupsExpanded())
                            .arg(m_state.isLoadingGroups())
                            .arg(m_state.expandedGroup().value_or(QString()))
                            .arg(int(layoutDirection()));
    // One expanded group G with current choice a, no display name, 3 members, open, not loading
    // and laid out left to right gives "1|0|G|0|G=a/#3". Anything else the bar is to react to must
    // be added to this text.
    for (const ProxyGroupRecord& r : m_state.groups())
        signature += QLatin1Char('|') + r.name + QLatin1Char('=') + r.now + QLatin1Char('/') + r.displayNow +
                     QLatin1Char('#') + QString::number(r.all.size());
    // With no groups the layout stays empty, so each call goes on to the early return below, which
    // costs little.
    if (signature == m_signature && m_layout->count() > 0)
        return;
    m_signature = signature;
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        // Hidden at once: the deletion waits for the event loop, and the old bar must not show
        // under the new one meanwhile.
        if (QWidget* old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        // The layout item and its widget are separate objects; taking the item out hands it to
        // this code to delete.
        delete item;
    }
    // Hidden, not merely empty, so the bar's margins take no space on the page.
    setVisible(!m_state.groups().isEmpty());
    if (m_state.groups().isEmpty())
        return;
    auto* header = new GroupBarHeader(int(m_state.groups().size()), m_state.groupsExpanded(), this);
    // The toggle can lead to a rebuild that replaces the very button whose click is being handled;
    // that is another reason the old widgets are deleted later.
    connect(header, &QAbstractButton::clicked, this, [this] { m_state.toggleGroups(); });
    m_layout->addWidget(header);
    if (!m_state.groupsExpanded())
        return;
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("nodes.groups.list"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* column = new QWidget;
    auto* cards = new QVBoxLayout(column);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(spacing().snug);
    int height = 0;
    for (const ProxyGroupRecord& r : m_state.groups()) {
        // With no group expanded the optional is empty and equals no name, so all cards are
        // closed.
        auto* card = new ProxyGroupCard(m_state, r, m_state.expandedGroup() == r.name, column);
        cards->addWidget(card);
        // A spacing is added for every card, one more than the gaps between them, so the sum
        // covers the whole column and short lists need no scrolling.
        height += card->height() + cards->spacing();
    }
    scroll->setWidget(column);
    scroll->setFixedHeight(std::min(280, height));
    m_layout->addWidget(scroll);
    // Reached only with the bar expanded, so a collapsed bar shows no loading sign.
    if (m_state.isLoadingGroups()) {
        auto* spinner = new Spinner(16, 2, this);
        spinner->setColorFunction(palette::primary);
        m_layout->addWidget(spinner, 0, Qt::AlignHCenter);
    }
}

void NodeGroupBar::restyle() {
    // Fonts and colours are not part of the signature, so it is cleared to force a rebuild; a
    // built signature contains separators and cannot equal an empty one.
    m_signature.clear();
    rebuild();
    update();
}

NodeSelectionView::NodeSelectionView(NodeSelectionState& state, ProxyService& proxy, Navigator& navigator,
                                     QWidget* parent)
    : View(parent), m_state(state), m_title(new QLabel(this)), m_close(new IconButton(Icon::close, 22, this)),
      m_refresh(new IconButton(Icon::refresh, 22, this)), m_refreshSpinner(new Spinner(18, 2, this)),
      m_test(new IconButton(Icon::latencyTest, 22, this)), m_testSpinner(new Spinner(18, 2, this)),
      m_card(makeConnectionSettingsCard(proxy, navigator, this)), m_groups(new NodeGroupBar(state, this)),
      m_list(new NodeListView(state, this)) {
    setObjectName(QStringLiteral("nodes.page"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, kTopInset, 0, 0);
    column->setSpacing(spacing().small);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(spacing().small, 0, spacing().small, 0);
    bar->setSpacing(spacing().tight);
    m_close->setObjectName(QStringLiteral("nodes.close"));
    m_refresh->setObjectName(QStringLiteral("nodes.refresh"));
    m_test->setObjectName(QStringLiteral("nodes.latencyTest"));
    m_title->setObjectName(QStringLiteral("nodes.title"));
    for (IconButton* b : {m_close, m_refresh, m_test}) {
        b->setFixedSize(36, 36);
        b->setIconColor([] { return palette::mainText(); });
    }
    m_refreshSpinner->setColorFunction(palette::primary);
    m_testSpinner->setColorFunction([] { return swatches().orange; });
    m_title->setAlignment(Qt::AlignCenter);
    // The title's own width is ignored and it takes what the buttons leave, so a long title cannot
    // widen the page.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* barWidget = new QWidget(this);
    barWidget->setFixedHeight(44);
    barWidget->setLayout(bar);
    bar->addWidget(m_close);
    bar->addWidget(m_title, 1);
    // Each button sits next to its spinner. A layout gives hidden widgets no space, so when sync()
    // shows one and hides the other they appear to trade places.
    bar->addWidget(m_refresh);
    bar->addWidget(m_refreshSpinner);
    bar->addWidget(m_test);
    bar->addWidget(m_testSpinner);
    column->addWidget(barWidget);
    auto* cardRow = new QHBoxLayout;
    cardRow->setContentsMargins(spacing().wide, 0, spacing().wide, 0);
    cardRow->addWidget(m_card);
    column->addLayout(cardRow);
    column->addWidget(m_groups);
    column->addWidget(m_list, 1);

    // The lambdas copy this pointer instead of capturing the constructor's reference parameter,
    // and tasks they start need only the state.
    NodeSelectionState* s = &state;
    m_card->onModeChanged = [s](QString mode) { return s->onModeChanged(std::move(mode)); };
    connect(m_close, &QAbstractButton::clicked, this, [s] { s->close(); });
    connect(m_refresh, &QAbstractButton::clicked, this,
            [s] { run("刷新订阅", [s] { return s->refreshSubscription(); }); });
    connect(m_list, &NodeListView::refreshRequested, this,
            [s] { run("刷新订阅", [s] { return s->refreshSubscription(); }); });
    connect(m_test, &QAbstractButton::clicked, this, [s] {
        // The test button stays enabled but grey when the subscription is not usable, so the click
        // itself has to check.
        if (s->subscriptionUsable())
            run("延迟测试", [s] { return s->runLatencyTest(); });
    });
    connect(&state, &NodeSelectionState::changed, this, [this] { sync(); });
    retranslate();
    restyle();
}

// The body runs before the child objects are deleted, so a state parented to the view, as the
// route does, still exists here.
NodeSelectionView::~NodeSelectionView() {
    m_state.dispose();
}

// Copies the state into the title bar and the card. It sets everything each time and keeps no
// memory of its own, so it can be called at any moment.
void NodeSelectionView::sync() {
    m_title->setText(m_state.title());
    m_card->setMode(m_state.selectedMode());
    m_refresh->setVisible(!m_state.isRefreshing());
    m_refresh->setEnabled(!m_state.isRefreshing());
    m_refreshSpinner->setVisible(m_state.isRefreshing());
    // While the test is offered, one of button and spinner shows; when it is not offered, both are
    // hidden.
    const bool offered = m_state.latencyTestEnabled();
    const bool testing = m_state.isBatchTesting();
    m_test->setVisible(offered && !testing);
    m_testSpinner->setVisible(offered && testing);
    const bool usable = m_state.subscriptionUsable();
    // Each lambda has its own type, so both are wrapped in ColorFn to give the conditional one
    // common type.
    m_test->setIconColor(usable ? ColorFn([] { return palette::mainText(); })
                                : ColorFn([] { return palette::greyText(0.54); }));
    m_test->update();
}

void NodeSelectionView::retranslate() {
    sync();
}

void NodeSelectionView::restyle() {
    styleLabel(m_title, textSize().bodyLarge, 500, palette::mainText());
    sync();
    // Rows are painted on the viewport, so that is what has to be updated for new colours and
    // fonts.
    m_list->viewport()->update();
    update();
}

void NodeSelectionView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), pageFill());
}

void registerNodeSelectionRoutes(Navigator& navigator) {
    // The route's function outlives this call, so it holds a pointer to the navigator and not the
    // local reference.
    Navigator* nav = &navigator;
    navigator.addRoute(
        QString::fromLatin1(noderoutes::page), [nav](AppServices& services, const QVariant& arg) -> QWidget* {
            NodeSelectionArgs args;
            // canConvert is also true for types that merely convert, so the exact type is checked
            // as well; everything else is read as a map.
            if (arg.canConvert<NodeSelectionArgs>() && arg.userType() == qMetaTypeId<NodeSelectionArgs>()) {
                args = arg.value<NodeSelectionArgs>();
            } else {
                // Missing keys give defaults: an empty subscription, an empty node name and a
                // subscription that is not usable.
                const QVariantMap map = arg.toMap();
                args.subscription = map.value(QStringLiteral("subscription")).value<Subscription>();
                args.currentNode = map.value(QStringLiteral("currentNode")).toString();
                args.subscriptionUsable = map.value(QStringLiteral("subscriptionUsable")).toBool();
            }
            auto* state = new NodeSelectionState(
                *services.proxy, std::move(args), *nav, nav->toast(),
                std::make_unique<NodeSelectionPorts>(NodeSelectionPorts::app(services)));
            auto* view = new NodeSelectionView(*state, *services.proxy, *nav);
            state->setParent(view);
            // Started last, when the view has connected to `changed` and so misses no notice from
            // the start.
            state->start();
            return view;
        });
}
