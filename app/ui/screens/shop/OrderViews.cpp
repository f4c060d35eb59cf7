/*
 * Draws the shop's order screens (the order list, the detail sheet of one order and the tabbed
 * billing records) and registers the routes that open them and the coupon screen. Each route
 * builds a state object first, then a view over it, and makes the view the state's parent. The
 * order and billing views pass user actions to their state and draw themselves again in rebuild()
 * when it signals changed. A click on an order card goes to the state, and the showDetail port
 * given to that state opens the sheet. Cards are painted by hand, so their heights are summed
 * apart from the painting and must agree with it.
 */
#include "ui/screens/shop/OrderViews.h"
#include "ui/kit/PaintedText.h"
#include "ui/kit/Palette.h"
#include "ui/kit/TextFit.h"

#include "base/Async.h"
#include "base/Clock.h"
#include "config/AppConfigService.h"
#include "l10n/Localizations.h"
#include "panel/ApiRegistry.h"
#include "panel/PlanApi.h"
#include "ui/common/Colors.h"
#include "ui/common/ScreenTasks.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Dialog.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Layouts.h"
#include "ui/kit/ListPage.h"
#include "ui/kit/LoadablePage.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/Pill.h"
#include "ui/kit/Spinner.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/View.h"
#include "ui/nav/Navigator.h"
#include "ui/state/shop/CouponState.h"
#include "ui/state/shop/OrdersState.h"
#include "ui/state/shop/ShopStates.h"
#include "ui/theme/AppTheme.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStackedLayout>

namespace {
const ScreenTasks run{QStringLiteral("[Orders]")};

// Lays a themed background over the whole view, puts the header at its top and hands back, through
// content, the column under the header for the caller to fill. content is written unconditionally,
// so it must point to a real variable.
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

// A painted card that is a button as a whole.
class PaintedCard : public QAbstractButton {
public:
    // Draws the whole card, and nothing is drawn while it is unset. The cards here capture their
    // own pointer in it, which is sound because the function is a member of the card and goes away
    // with it.
    std::function<void(QPainter&, const QRect&)> painter;
    // The full height of a fixed card. With setHeightFor() the function given there decides
    // instead; orderCard() still keeps its base height here and adds to it.
    int height = 80;
    // A card whose height follows its width (a line that moves below another) sets it.
    void setHeightFor(std::function<int(int)> height) {
        heightFor = std::move(height);
        letHeightFollowWidth(this);
    }
    // Empty for cards of fixed height. hasHeightForWidth() is true only once this is set, so
    // layouts ask for a height by width just where the width matters.
    std::function<int(int)> heightFor;
    explicit PaintedCard(QWidget* parent = nullptr) : QAbstractButton(parent) {}
    QSize sizeHint() const override { return {320, height}; }
    QSize minimumSizeHint() const override { return {120, height}; }
    bool hasHeightForWidth() const override { return bool(heightFor); }
    int heightForWidth(int w) const override { return heightFor ? heightFor(w) : height; }

protected:
    void paintEvent(QPaintEvent*) override {
        TextPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (painter)
            painter(p, rect());
    }
};

// A full-width rounded button of the detail sheet.
class SheetButton : public QAbstractButton {
public:
    // Paints the background under the label; without it only the text is drawn. textColor is read
    // at paint time too, so both can be set after construction, as the detail sheet does.
    std::function<void(QPainter&, const QRectF&)> fill;
    QColor textColor;
    int weight = 500;
    SheetButton(const QString& name, const QString& text, QWidget* parent = nullptr)
        : QAbstractButton(parent) {
        setObjectName(name);
        setText(text);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(48);
    }
    QSize sizeHint() const override { return {320, 48}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (fill)
            fill(p, QRectF(rect()));
        p.setFont(appFont(textSize().bodyLarge, weight));
        p.setPen(textColor);
        texts.draw(p, rect(), Qt::AlignCenter, text());
    }
};

// A one-pixel pen is centred on its path, so the outline is drawn half a pixel inside the card.
// For a card 320 wide it runs from 0.5 to 319.5, which fills whole pixels and keeps the border
// from being clipped at the edge.
void paintCardSurface(QPainter& p, const QRect& r) {
    const AppTheme& t = AppTheme::current();
    p.setPen(QPen(t.colors.cardBorder, 1));
    p.setBrush(t.colors.card);
    p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), radii().card, radii().card);
}
} // namespace

// ---- orders

namespace {
// Builds the card for one order from a copy of it. The lambdas below keep that copy, so the card
// goes on showing the order as it was and a change appears only when the list is rebuilt. The card
// has no parent yet; adding it to the page's rows gives it one.
PaintedCard* orderCard(const Order& order) {
    auto* card = new PaintedCard;
    card->setObjectName(QStringLiteral("orders.card.%1").arg(order.tradeNo));
    card->setCursor(Qt::PointingHandCursor);
    // A long number can be read whole (and copied from the detail sheet); the card shows its ends.
    card->setToolTip(order.tradeNo);
    const QString kind = orders::cardKindText(order);
    const bool pending = orders::isPending(order);
    // Adds up the same vertical steps as the painter below, so a row changed there must change
    // here too. A settled order without a kind takes 16 + 22 + 12 + 28 + 16 = 94; a kind line adds
    // 6 + 18, giving 118, and the pay line of a pending order another 8 + 16, giving 142. A number
    // on its own row is not counted here because it depends on the width.
    card->height = 16 + 22 + (kind.isEmpty() ? 0 : 6 + 18) + 12 + 28 + (pending ? 8 + 16 : 0) + 16;
    const auto numberFont = [] { return appFont(textSize().footnote, 400); };
    // The number shares the first row with the status chip while both fit; otherwise the label stays
    // beside the chip and the number takes the whole width of a row of its own.
    const auto numberBelow = [card, order](int cardWidth) {
        const QString line = textsFor(card).orderNumber() + QStringLiteral(": ") + order.tradeNo;
        // What is left of the first row after the side paddings, the chip and the gap. On a card
        // 320 wide with a chip of 60 that is 320 - 32 - 60 - 8 = 220, so a line of 240 moves below
        // and one of exactly 220 stays.
        const int room = cardWidth - 32 - chipWidth(orders::statusLabel(order.status)) - 8;
        return QFontMetrics(appFont(textSize().footnote, 400)).horizontalAdvance(line) > room;
    };
    // Height is the base sum plus 2 + 18 when the number has its own row, so the 142 of a pending
    // order with a kind becomes 162 on a narrow card.
    card->setHeightFor([card, numberBelow](int w) { return card->height + (numberBelow(w) ? 2 + 18 : 0); });
    card->painter = [card, order, kind, pending, numberFont, numberBelow](QPainter& p, const QRect& r) {
        const bool dark = palette::dark();
        const bool rtl = card->layoutDirection() == Qt::RightToLeft;
        // Painted content is not mirrored by a layout, so every row places itself by these two:
        // start is the reading side and end the opposite one. The rectangles below are shifted by
        // the same rtl flag.
        const auto start = rtl ? Qt::AlignRight : Qt::AlignLeft;
        const auto end = rtl ? Qt::AlignLeft : Qt::AlignRight;
        paintCardSurface(p, r);
        const int pad = spacing().wide;
        const QRect inner = r.adjusted(pad, pad, -pad, -pad);
        const S& s = textsFor(card);
        const QString status = orders::statusLabel(order.status);
        const QColor color = orders::statusColor(order.status, palette::primary());
        const int chip = chipWidth(status);
        QRect row(inner.left(), inner.top(), inner.width(), 22);
        paintChip(p, row, status, color, 6, !rtl);
        // The chip sits at the end side, so its width and the gap are taken off the right in
        // left-to-right and off the left in right-to-left. This keeps the number text from running
        // under the chip.
        const int beside = chip + spacing().small;
        QRect number = row.adjusted(rtl ? beside : 0, 0, rtl ? 0 : -beside, 0);
        const QColor numberColor = palette::greyText();
        // The same test that set the height, asked with the painted width. Were the two to differ,
        // the rows below would be pushed past the card's edge or leave an empty strip.
        const bool below = numberBelow(r.width());
        paintElided(p, number,
                    below ? s.orderNumber() : s.orderNumber() + QStringLiteral(": ") + order.tradeNo,
                    numberFont(), numberColor, start | Qt::AlignVCenter);
        // QRect::bottom() is the last row inside the rectangle, hence the + 1. A first row at 16
        // with height 22 has its bottom at 37, so y becomes 38; a number line then covers 40 to 57
        // and y moves on to 58, the 20 that the height function adds.
        int y = row.bottom() + 1;
        if (below) {
            // Cut in the middle: an order number is told apart by its start and its end.
            const QRect line(inner.left(), y + 2, inner.width(), 18);
            p.setFont(numberFont());
            drawPaintedText(
                p, line, int(start | Qt::AlignVCenter),
                QFontMetrics(numberFont()).elidedText(order.tradeNo, Qt::ElideMiddle, line.width()));
            y = line.bottom() + 1;
        }
        if (!kind.isEmpty()) {
            y += 6;
            paintElided(p, QRect(inner.left(), y, inner.width(), 18), kind, appFont(textSize().footnote, 400),
                        dark ? withAlpha(Qt::white, shopStyle().orderKindText) : swatches().grey700,
                        start | Qt::AlignVCenter);
            y += 18;
        }
        y += 12;
        const QRect amountRow(inner.left(), y, inner.width(), 28);
        paintElided(p, amountRow, orderAmountText(order), appFont(textSize().headingLarge, 700),
                    palette::mainText(), start | Qt::AlignVCenter);
        // The date shares the amount's row from the other end and so needs no height of its own.
        // An order without a creation time simply leaves that end blank.
        if (order.createdAt)
            paintElided(p, amountRow, formatUnixDate(*order.createdAt, false),
                        appFont(textSize().footnote, 400),
                        dark ? withAlpha(Qt::white, shopStyle().orderDateText) : swatches().grey500,
                        end | Qt::AlignVCenter);
        y += 28;
        if (pending) {
            y += 8;
            const QColor orange = swatches().warning;
            const QRect icon(rtl ? inner.right() - 14 : inner.left(), y + 1, 14, 14);
            paintIcon(p, icon, Icon::creditCard, orange, 14);
            // The text keeps 18 clear at the start side, 14 for the icon and 4 for the gap. In
            // right-to-left the icon is on the right, so the box starts at the left edge and is
            // only made narrower.
            paintElided(p, QRect(rtl ? inner.left() : inner.left() + 18, y, inner.width() - 18, 16),
                        s.payNow(), appFont(textSize().bodySmall, 400), orange, start | Qt::AlignVCenter);
        }
    };
    return card;
}
} // namespace

OrdersView::OrdersView(OrdersState& state, QWidget* parent)
    : View(parent), m_state(state),
      m_page(new ListPage(this, QStringLiteral("orders"), Icon::orders, ReloadLook::spinner)) {
    setObjectName(QStringLiteral("orders"));
    const int pad = spacing().page;
    m_page->rows()->setContentsMargins(pad, pad, pad, pad);
    m_page->rows()->setSpacing(spacing().regular);

    OrdersState* s = &m_state;
    connect(m_page, &ListPage::loadRequested, this, [s] { run("load", [s] { return s->loadOrders(); }); });
    connect(&m_state, &OrdersState::changed, this, &OrdersView::rebuild);
    // The page texts are set before the first styling. Both calls end in rebuild(), so the view
    // reflects the state as it already is, without waiting for the first changed signal.
    retranslate();
    restyle();
}

void OrdersView::rebuild() {
    // The page is told whether the state is loading, has failed or is empty, and answers false
    // when no rows are wanted. The cards are then left unbuilt.
    if (!m_page->present({m_state.isLoading(), m_state.loadFailed(), m_state.orderList().isEmpty()}))
        return;
    OrdersState* st = &m_state;
    m_page->fill([this, st](QVBoxLayout* rows) {
        for (const Order& order : st->orderList()) {
            PaintedCard* card = orderCard(order);
            // Captures the order by value, since a reference into orderList() could dangle once
            // the state replaces its list while the card is still on screen.
            connect(card, &QAbstractButton::clicked, this, [st, order] { st->showOrderDetail(order); });
            rows->addWidget(card);
        }
    });
}

void OrdersView::retranslate() {
    const S& s = textsFor(this);
    m_page->setTexts(
        {s.ordersTitle(), s.retry(), s.noOrderHistory(), QString(), s.loadFailed(), s.networkErrorRetry()});
    // The kind text and the tooltip are fixed when a card is made, and the kind line counts in its
    // height, so a new language needs new cards and not just a repaint.
    rebuild();
}

void OrdersView::restyle() {
    m_page->restyle();
    update();
    rebuild();
}

// ---- detail sheet

OrderDetailSheet::OrderDetailSheet(Order order, bool dark, bool shopEnabled, std::function<void()> onPay,
                                   std::function<void()> onCancel, std::function<void()> onClose,
                                   QWidget* parent)
    : SheetSurface(parent), m_order(std::move(order)), m_dark(dark) {
    // The sheet is built once from its own copy of the order and does not follow later changes of
    // the state. Its lower part has three forms: a settled order gets one close button; a pending
    // one gets pay and cancel; a pending one with the shop disabled gets a notice in place of pay
    // but can still be cancelled.
    setObjectName(QStringLiteral("orderDetail"));
    const S& s = textsFor(this);
    // The details scroll where the sheet is given less height than they need (long texts in a
    // tall script).
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Below the sheet's handle, then a page's gap.
    const Spacing& gap = spacing();
    const SheetStyle& sheet = AppTheme::current().sheet;
    // The content starts under the painted handle. With a handle 8 from the top and 4 high and a
    // page gap of 16, the top margin would be 28.
    const int top = int(sheet.handleTop + sheet.handleSize.height()) + gap.page;
    const ScrollPage page = seeThroughScrollPage(QMargins(gap.section, top, gap.section, gap.section), 0);
    page.scroll->setObjectName(QStringLiteral("orderDetail.scroll"));
    outer->addWidget(page.scroll);
    m_body = page.body;
    QVBoxLayout* column = page.column;
    auto* title = new QLabel(s.orderDetails());
    title->setObjectName(QStringLiteral("orderDetail.title"));
    styleLabel(title, textSize().headingLarge, 700, palette::mainText());
    column->addWidget(title);
    column->addSpacing(gap.page);
    // Adds one label and value line, with object names derived from key, so each key must be used
    // once. It captures the constructor's locals by reference and must not be kept beyond the
    // constructor.
    const auto addRow = [&](const QString& key, const QString& label, const QString& value) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("orderDetail.row.") + key);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(gap.regular);
        auto* l = new QLabel(label);
        styleLabel(l, textSize().bodyMedium, 400, palette::greyText());
        auto* v = new QLabel(value);
        v->setObjectName(QStringLiteral("orderDetail.value.") + key);
        styleLabel(v, textSize().bodyMedium, 500, palette::mainText());
        // At the end side whatever the direction of the value's own text.
        v->setAlignment(Qt::AlignVCenter | Qt::AlignAbsolute |
                        (s.layoutDirection() == Qt::RightToLeft ? Qt::AlignLeft : Qt::AlignRight));
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The name wraps where a long value (a 20-digit order number) leaves it little room.
        l->setWordWrap(true);
        // The label takes all the spare width and the value just the width it asks for, which puts
        // the value at the end side and makes the label the one that gives way.
        h->addWidget(l, 1);
        h->addWidget(v, 0);
        column->addWidget(row);
        column->addSpacing(gap.regular);
    };
    addRow(QStringLiteral("number"), s.orderNumber(), m_order.tradeNo);
    // Rows with nothing to tell are left out rather than shown blank: an unknown business type, a
    // missing or empty plan name, and below it a missing creation time.
    if (m_order.businessType != OrderBusinessType::unknown)
        addRow(QStringLiteral("kind"), s.orderType(), orders::kindLabel(m_order.businessType));
    if (m_order.planName && !m_order.planName->isEmpty())
        addRow(QStringLiteral("plan"), s.planLabel(), *m_order.planName);
    addRow(QStringLiteral("status"), s.status(), orders::statusLabel(m_order.status));
    addRow(QStringLiteral("amount"), s.amountLabel(), orderAmountText(m_order));
    if (m_order.createdAt)
        addRow(QStringLiteral("created"), s.createdAtTitle(), formatUnixDate(*m_order.createdAt, true));
    column->addSpacing(gap.regular);

    const QColor quiet = dark ? withAlpha(Qt::white, shopStyle().quietButton) : swatches().grey50;
    // Shared by the close and cancel buttons. The colour is copied into the lambda because it runs
    // at paint time, long after the constructor's locals are gone.
    const auto plainFill = [quiet](QPainter& p, const QRectF& r) {
        p.setPen(Qt::NoPen);
        p.setBrush(quiet);
        p.drawRoundedRect(r, radii().tile, radii().tile);
    };
    if (!orders::isPending(m_order)) {
        auto* close = new SheetButton(QStringLiteral("orderDetail.close"), s.closeButton());
        close->fill = plainFill;
        close->textColor = palette::mainText();
        // The three callbacks may be left empty by the caller. Calling an empty std::function
        // throws, so each handler tests its own first.
        connect(close, &QAbstractButton::clicked, this, [onClose] {
            if (onClose)
                onClose();
        });
        column->addWidget(close);
    } else {
        if (shopEnabled) {
            auto* pay = new SheetButton(QStringLiteral("orderDetail.pay"), s.payNow());
            // Reads the primary colour each time it paints, so it needs no captured state. The
            // gradient runs along the top edge, from the full colour at the left to a version with
            // a different alpha at the right.
            pay->fill = [](QPainter& p, const QRectF& r) {
                QLinearGradient g(r.topLeft(), r.topRight());
                g.setColorAt(0, palette::primary());
                g.setColorAt(1, withAlpha(palette::primary(), shopStyle().payGradientEnd));
                p.setPen(Qt::NoPen);
                p.setBrush(g);
                p.drawRoundedRect(r, radii().tile, radii().tile);
            };
            pay->textColor = Qt::white;
            pay->weight = 600;
            connect(pay, &QAbstractButton::clicked, this, [onPay] {
                if (onPay)
                    onPay();
            });
            column->addWidget(pay);
        } else {
            auto* notice = new QWidget;
            notice->setObjectName(QStringLiteral("orderDetail.shopClosed"));
            notice->setAttribute(Qt::WA_StyledBackground, false);
            auto* v = new QVBoxLayout(notice);
            v->setContentsMargins(gap.wide, gap.wide, gap.wide, gap.wide);
            v->setSpacing(0);
            // An icon button used as a mere picture: it lets mouse events through and takes no
            // keyboard focus, so it cannot be pressed or tabbed to.
            auto* icon = new IconButton(Icon::store, 32);
            icon->setIconColor([] { return swatches().warning; });
            icon->setAttribute(Qt::WA_TransparentForMouseEvents);
            icon->setFocusPolicy(Qt::NoFocus);
            auto* t = new QLabel(s.shopClosedTitle());
            styleLabel(t, textSize().bodyLarge, 600, swatches().warning);
            auto* h = new WrappedLabel(s.shopClosedHint());
            styleLabel(h, textSize().footnote, 400,
                       withAlpha(swatches().warning, shopStyle().shopClosedHint));
            // The braced list needs a single element type, so the WrappedLabel is cast to its
            // QLabel base. Centring and wrapping are then set for both labels alike.
            for (QLabel* l : {t, static_cast<QLabel*>(h)}) {
                l->setAlignment(Qt::AlignHCenter);
                l->setWordWrap(true);
            }
            v->addWidget(icon, 0, Qt::AlignHCenter);
            v->addSpacing(gap.small);
            v->addWidget(t);
            v->addSpacing(gap.tight);
            v->addWidget(h);
            // The notice is a plain QWidget that paints nothing itself; the filter lets
            // eventFilter() draw its frame. m_notice must be set as well, since the filter
            // recognises the widget by that pointer.
            notice->installEventFilter(this);
            column->addWidget(notice);
            m_notice = notice;
        }
        column->addSpacing(gap.regular);
        auto* cancel = new SheetButton(QStringLiteral("orderDetail.cancel"), s.cancelOrder());
        cancel->fill = plainFill;
        cancel->textColor = withAlpha(swatches().danger, shopStyle().cancelText);
        connect(cancel, &QAbstractButton::clicked, this, [onCancel] {
            if (onCancel)
                onCancel();
        });
        column->addWidget(cancel);
    }
}

// Asks the layout of the scrolled body, not the sheet's outer layout, because a scroll area does
// not report the full height of what it holds. The sheet can thus be as tall as its details and
// scroll only when given less.
int OrderDetailSheet::heightForWidth(int width) const {
    return m_body->layout()->totalHeightForWidth(width);
}

QSize OrderDetailSheet::sizeHint() const {
    return m_body->layout()->totalSizeHint();
}

// Draws the tinted frame of the closed-shop notice just before the widget handles its own paint
// event. The event is passed on instead of being swallowed, and the icon and labels are child
// widgets, so they come out on top of the frame.
bool OrderDetailSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_notice && event->type() == QEvent::Paint) {
        QPainter p(m_notice);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(withAlpha(swatches().warning, shopStyle().shopClosedBorder), 1));
        p.setBrush(withAlpha(swatches().warning, shopStyle().shopClosedFill));
        p.drawRoundedRect(QRectF(m_notice->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radii().tile,
                          radii().tile);
    }
    return View::eventFilter(watched, event);
}

void presentOrderDetail(Navigator& navigator, OrdersState& state, const Order& order, bool shopEnabled) {
    // The sheet's callbacks can fire after the screen that opened it is gone, so they hold guarded
    // pointers, which turn null when the object is destroyed. The pay and cancel callbacks check
    // once before starting a task and again inside it, as the task body is a separate step. The
    // order itself is copied.
    QPointer<OrdersState> guard(&state);
    QPointer<Navigator> nav(&navigator);
    auto* sheet = new OrderDetailSheet(
        order, palette::dark(), shopEnabled,
        [guard, order] {
            if (guard)
                run("pay", [guard, order]() -> QCoro::Task<> {
                    if (guard)
                        co_await guard->payOrder(order);
                });
        },
        [guard, order] {
            if (guard)
                run("cancel", [guard, order]() -> QCoro::Task<> {
                    if (guard)
                        co_await guard->cancelOrder(order);
                });
        },
        [nav] {
            if (nav)
                nav->pop();
        });
    // presentSheet() is called right here and only the wait for its result is handed to run(). A
    // QCoro::Task can be moved but not copied, so the shared pointer keeps the lambda copyable and
    // lets it move the task out without being mutable.
    auto shown =
        std::make_shared<QCoro::Task<QVariant>>(navigator.presentSheet(sheet, QStringLiteral("orderDetail")));
    run("sheet", [shown]() -> QCoro::Task<> { co_await std::move(*shown); });
}

// ---- billing records

// The three record tabs: equal segments, the selected one filled with the primary colour.
class BillingTabs : public QWidget {
public:
    // Called with the index of another segment when one is clicked. The widget does not switch by
    // itself: m_current moves only through setCurrent(), which BillingRecordsView::rebuild() calls
    // with the tab the state holds.
    std::function<void(int)> onSelect;
    // One name for each segment. The segment width and the click test are fixed at three, so this
    // list must hold three names for names and segments to match.
    QStringList items;
    explicit BillingTabs(QWidget* parent = nullptr)
        : QWidget(parent), m_slide(new Tween(this, 200, easeInOut())) {
        setObjectName(QStringLiteral("billing.tabs"));
        setCursor(Qt::PointingHandCursor);
        // Room for a name on two lines of the smallest face.
        setFixedHeight(
            std::max(4 + 40 + 4, 8 + 2 * QFontMetrics(appFont(textSize().bodySmall, 500)).height()));
        m_slide->onUpdate = [this](qreal) { update(); };
    }
    int current() const { return m_current; }
    // The selection slides to its new segment.
    void setCurrent(int index) {
        // rebuild() passes the current tab on every change of the state, so an unchanged index has
        // to return here or each change would retarget the slide.
        if (index == m_current)
            return;
        m_current = index;
        m_slide->retarget(index);
    }
    // Takes a fractional index so that the sliding highlight can stand between two segments. With
    // an inner width of 300 each is 100 wide, and index 0.5 starts 50 from the inner left edge. In
    // right-to-left the order is reversed as 2 - index, so index 0 lands in the rightmost segment.
    QRectF segment(qreal index) const {
        const qreal pad = spacing().tight;
        const QRectF inner = QRectF(rect()).adjusted(pad, pad, -pad, -pad);
        const qreal w = inner.width() / 3;
        const qreal visual = layoutDirection() == Qt::RightToLeft ? 2 - index : index;
        return QRectF(inner.left() + visual * w, inner.top(), w, inner.height());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool dark = palette::dark();
        p.setPen(Qt::NoPen);
        const ShopStyle& style = shopStyle();
        const QColor over = dark ? QColor(Qt::white) : QColor(Qt::black);
        p.setBrush(withAlpha(over, style.tabsTrack));
        p.drawRoundedRect(QRectF(rect()), radii().tile, radii().tile);
        p.setBrush(palette::primary());
        // The highlight follows the moving value while the text colour below follows m_current, so
        // the chosen name turns white at once and the fill catches up with it.
        p.drawRoundedRect(segment(m_slide->value()), radii().small, radii().small);
        for (int i = 0; i < int(items.size()); ++i) {
            const bool selected = i == m_current;
            const QRect box = segment(i).toRect().adjusted(spacing().snug, 0, -spacing().snug, 0);
            // A long name takes a smaller face, then a second line, before it is cut.
            const QFont font = appFont(
                fittedTextSize(textSize().bodyMedium, textSize().bodySmall,
                               [&](qreal size) {
                                   return QFontMetrics(appFont(size, 500)).horizontalAdvance(items[i]) <=
                                          box.width();
                               }),
                500);
            const int flags = Qt::AlignCenter | Qt::TextWordWrap;
            const QFontMetrics fm(font);
            // Height alone is not enough: word wrap breaks between words only, so one overlong
            // word would stick out sideways while still passing as a single line. Every word is
            // therefore measured too. In a box 40 high with 18-pixel lines, two lines (36) fit and
            // three (54) do not; a name that fails either test is drawn as one elided line.
            bool fits = fm.boundingRect(box, flags, items[i]).height() <= box.height();
            for (const QString& word : items[i].split(u' ', Qt::SkipEmptyParts))
                fits = fits && fm.horizontalAdvance(word) <= box.width();
            if (!fits)
                texts.noteCut(items[i]);
            p.setFont(font);
            p.setPen(selected ? QColor(Qt::white) : withAlpha(over, style.tabsIdleText));
            texts.draw(p, box, fits ? flags : int(Qt::AlignCenter),
                       fits ? items[i] : fm.elidedText(items[i], Qt::ElideRight, box.width()));
        }
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // The same segment() that places the painting decides the hit, so mirrored layouts need no
        // extra case. A release on the padding outside the segments or on the selected tab does
        // nothing.
        for (int i = 0; i < 3; ++i)
            if (segment(i).contains(e->position()) && i != m_current && onSelect)
                onSelect(i);
    }

private:
    int m_current = 0;
    Tween* m_slide;
};

namespace {
struct RecordLine {
    QString label;
    QString value;
};

// One record: a title row (with a chip or an amount at the end), then label/value lines.
QWidget* recordCard(const QString& name, const QString& title, const QString& chip, const QColor& chipColor,
                    const QString& amount, const QList<RecordLine>& lines) {
    auto* card = new PaintedCard;
    card->setObjectName(name);
    // Record cards only show data and have no click handler, so they are kept out of keyboard
    // focus although their base class is a button.
    card->setFocusPolicy(Qt::NoFocus);
    // Every line is 20 high in steps of 26, so the last one leaves a gap of 6 that is taken off
    // again; with no lines it is the 12 under the title row that goes. Four lines give 16 + 24 +
    // 12 + 104 + 16 - 6 = 166, one gives 88 and none 56.
    card->height = 16 + 24 + 12 + int(lines.size()) * 26 + 16 - (lines.isEmpty() ? 12 : 6);
    card->painter = [card, title, chip, chipColor, amount, lines](QPainter& p, const QRect& r) {
        const bool dark = palette::dark();
        const bool rtl = card->layoutDirection() == Qt::RightToLeft;
        const auto start = rtl ? Qt::AlignRight : Qt::AlignLeft;
        const auto end = rtl ? Qt::AlignLeft : Qt::AlignRight;
        // A soft shadow under the card.
        p.setPen(Qt::NoPen);
        const ShopStyle& style = shopStyle();
        const qreal radius = radii().tile;
        // The shadow goes first, inset by 1 at the sides and starting 3 lower, and the fill then
        // stops 2 short of the bottom. On a card 88 high the fill ends at 86 and the shadow shows
        // beneath it down to 88.
        p.setBrush(withAlpha(Qt::black, style.recordShadow));
        p.drawRoundedRect(QRectF(r).adjusted(1, 3, -1, 0), radius, radius);
        p.setBrush(withAlpha(Qt::white, style.recordFill));
        p.drawRoundedRect(QRectF(r).adjusted(0, 0, 0, -2), radius, radius);
        const int pad = spacing().wide;
        const QRect inner = r.adjusted(pad, pad, -pad, -pad);
        QRect head(inner.left(), inner.top(), inner.width(), 24);
        int used = 0;
        // A chip takes precedence over an amount when both are given. Either way used records its
        // width plus a gap of 8, by which the title's box is shortened; with neither, the title
        // has the whole row.
        if (!chip.isEmpty()) {
            used = paintChip(p, head, chip, chipColor, 12, !rtl) + 8;
        } else if (!amount.isEmpty()) {
            const QFont f = appFont(textSize().bodyLarge, 700);
            used = QFontMetrics(f).horizontalAdvance(amount) + 8;
            paintElided(p, head, amount, f, palette::primary(), end | Qt::AlignVCenter);
        }
        paintElided(p, head.adjusted(rtl ? used : 0, 0, rtl ? 0 : -used, 0), title,
                    appFont(textSize().bodyLarge, 600), palette::mainText(), start | Qt::AlignVCenter);
        int y = head.bottom() + 1 + 12;
        for (const RecordLine& line : lines) {
            const QRect row(inner.left(), y, inner.width(), 20);
            const QFont f = appFont(textSize().bodyMedium, 400);
            // The value gets what the label leaves. With a label of 70 plus a gap of 12 in a row
            // of 288, that is 206, and a longer value is elided instead of running into its label.
            const int labelWidth = QFontMetrics(f).horizontalAdvance(line.label) + 12;
            paintElided(p, row, line.label, f,
                        withAlpha(dark ? QColor(Qt::white) : QColor(Qt::black), style.recordLabel),
                        start | Qt::AlignVCenter);
            paintElided(p, row.adjusted(rtl ? 0 : labelWidth, 0, rtl ? -labelWidth : 0, 0), line.value, f,
                        palette::mainText(), end | Qt::AlignVCenter);
            y += 26;
        }
    };
    return card;
}
} // namespace

BillingRecordsView::BillingRecordsView(BillingRecordsState& state, QWidget* parent)
    : View(parent), m_state(state), m_header(new PageHeader(QStringLiteral("billing"))),
      m_refresh(new RefreshIconButton), m_tabs(new BillingTabs),
      m_page(new LoadablePage(QStringLiteral("billing"), Icon::inbox)) {
    setObjectName(QStringLiteral("billing"));
    QVBoxLayout* page = nullptr;
    // The header is already in place when pageBody() returns, so the tabs and then the list are
    // added below it in this column. The list alone has a stretch factor and takes the remaining
    // height.
    pageBody(this, m_header, &page);
    m_refresh->setObjectName(QStringLiteral("billing.refresh"));
    m_header->addAction(m_refresh);
    auto* tabBox = new QWidget;
    auto* tabLayout = new QVBoxLayout(tabBox);
    tabLayout->setContentsMargins(spacing().wide, spacing().regular, spacing().wide, spacing().regular);
    tabLayout->addWidget(m_tabs);
    page->addWidget(tabBox);
    const int pad = spacing().wide;
    m_page->rows()->setContentsMargins(pad, pad, pad, pad);
    m_page->rows()->setSpacing(spacing().regular);
    page->addWidget(m_page, 1);

    BillingRecordsState* s = &m_state;
    // The header reloads every tab; a pull or a retry only the one shown.
    connect(m_refresh, &QAbstractButton::clicked, this, [s] { s->reloadAll(); });
    connect(m_page, &LoadablePage::reloadRequested, this, [s] { s->reloadTab(s->selectedTab()); });
    m_tabs->onSelect = [s](int index) { s->selectTab(index); };
    connect(&m_state, &BillingRecordsState::changed, this, &BillingRecordsView::rebuild);
    retranslate();
    restyle();
}

void BillingRecordsView::rebuild() {
    const int tab = m_state.selectedTab();
    // Done before any early return, so the highlight moves to the chosen tab even while its
    // records are loading or have failed.
    m_tabs->setCurrent(tab);
    // Loading is tested first, so a tab being reloaded shows the loading look even if it failed
    // before or already has records. The pull indicator is switched off so that the two do not run
    // together.
    if (m_state.tabLoading(tab)) {
        m_page->list()->setRefreshing(false);
        m_page->showLoading();
        return;
    }
    const S& s = textsFor(this);
    // Both cases leave the page without cards. A tab can be failed and empty at once, and failure
    // is tested first below, so a failed load is not reported as a lack of records.
    if (m_state.tabFailed(tab) || m_state.tabEmpty(tab)) {
        const QString empty = tab == 0   ? s.noPlanRecords()
                              : tab == 1 ? s.noTopUpRecords()
                                         : s.noPaymentRecords();
        const QString failed = tab == 0   ? s.planRecordsLoadFailed()
                               : tab == 1 ? s.topUpRecordsLoadFailed()
                                          : s.paymentRecordsLoadFailed();
        if (m_state.tabFailed(tab))
            m_page->showFailed(failed, s.networkErrorRetry());
        else
            m_page->showEmpty(empty, QString());
        return;
    }
    // The cards of the former tab or load are removed before new ones are added; otherwise they
    // would pile up with every change. index restarts at 0 each time, so names such as
    // billing.bought.0 follow the position in the list and not the record.
    m_page->clearRows();
    QVBoxLayout* rows = m_page->rows();
    int index = 0;
    if (tab == 0) {
        for (const SspanelBoughtRecord& r : m_state.bought().records) {
            const bool inUse = r.usedd == 1;
            rows->addWidget(recordCard(QStringLiteral("billing.bought.%1").arg(index++), r.shopName.trimmed(),
                                       inUse ? s.active() : s.inactive(),
                                       inUse ? palette::primary() : swatches().grey500, QString(),
                                       {{s.purchaseTime(), r.dateTime},
                                        {s.amountLabel(), billing::boughtAmountText(r)},
                                        {s.renewalStatus(), billing::renewalText(r)},
                                        {s.autoResetLabel(), billing::autoResetText(r)}}));
        }
    } else if (tab == 1) {
        // A charge has no status, so it passes an empty chip and its amount takes the end of the
        // title row. A missing date gives an empty value rather than dropping the line.
        for (const SspanelChargeLog& r : m_state.charges().records)
            rows->addWidget(recordCard(QStringLiteral("billing.charge.%1").arg(index++),
                                       billing::chargeSource(r.type), QString(), QColor(),
                                       billing::chargeAmountText(r.number),
                                       {{s.time(), r.useDateTime.value_or(QString())}}));
    } else {
        for (const SspanelPayRecord& r : m_state.payments().records) {
            const QString status = billing::paymentStatusText(r);
            rows->addWidget(recordCard(
                QStringLiteral("billing.pay.%1").arg(index++), s.orderNumberTitle(QString::number(r.id)),
                status, billing::isPaid(r) ? palette::primary() : swatches().warning, QString(),
                {{s.orderNumber(), r.tradeNo},
                 {s.time(), r.dateTime},
                 {s.amountLabel(), billing::paymentAmountText(r)}}));
        }
    }
    // The stretch takes up spare height, so a few cards stay together at the top instead of being
    // spread down the page.
    rows->addStretch(1);
    m_page->showContent();
}

void BillingRecordsView::retranslate() {
    const S& s = textsFor(this);
    m_header->setTitle(s.ordersTitle());
    m_tabs->items = {s.planRecords(), s.topUpRecords(), s.paymentRecords()};
    m_page->setRetryText(s.retry());
    // Record cards copy their strings when made, so the new language reaches them only through new
    // cards. restyle() rebuilds for the same reason: the chip colour is copied as well.
    rebuild();
}

void BillingRecordsView::restyle() {
    m_header->restyle();
    m_page->restyle();
    m_tabs->update();
    update();
    rebuild();
}

// ---- routes

namespace {
class SystemClipboard : public ClipboardPort {
public:
    void setText(const QString& text) override { QGuiApplication::clipboard()->setText(text); }
};
} // namespace

void registerOrderRoutes(Navigator& navigator) {
    Navigator* nav = &navigator;
    navigator.addRoute(
        QString::fromLatin1(orderroutes::orders), [nav](AppServices& services, const QVariant&) -> QWidget* {
            AppConfigService* config = services.config;
            // The ports must exist before the OrdersState that receives them, yet showDetail needs
            // that state. The shared holder bridges this: it is empty now and filled right after
            // construction. It holds a guarded pointer, so it neither keeps the state alive nor
            // dangles when the view deletes it.
            auto holder = std::make_shared<QPointer<OrdersState>>();
            QPointer<Navigator> guard(nav);
            OrdersPorts ports;
            // The config service may be absent. This port then answers false, while the shop
            // counts as enabled for the detail sheet, so a pending order still offers payment.
            ports.isSspanelMetron = [config] { return config && config->isSspanelMetron(); };
            ports.showDetail = [guard, holder, config](const Order& order) {
                if (guard && *holder)
                    presentOrderDetail(*guard, **holder, order, !config || config->isShopEnabled());
            };
            // Asks the user and yields true only for the confirm button. Without a navigator
            // nobody can be asked, so the answer is no and the order stays.
            ports.confirmCancel = [guard]() -> QCoro::Task<bool> {
                if (!guard)
                    co_return false;
                const S& s = currentMessages();
                const QString name = QStringLiteral("orders.confirmCancel");
                auto* card = new DialogCard(name, s.confirmCancel(), s.cancelOrderConfirm(),
                                            {s.cancel(), s.confirm()});
                // Cancelling is the destructive choice: its button is red.
                if (auto* confirm = card->findChild<PrimaryButton*>(name + QStringLiteral(".button1")))
                    confirm->setFill([] { return swatches().danger; });
                Navigator* nav = guard;
                // The button's index becomes the dialog's result through pop(). The buttons are
                // listed as cancel and confirm, so 0 is cancel and 1 is confirm; reordering them
                // means changing the red button above and the comparison below.
                QObject::connect(card, &DialogCard::chosen, card, [nav](int index) { nav->pop(index); });
                QCoro::Task<QVariant> asking = guard->presentDialog(card, name);
                const QVariant chosen = co_await std::move(asking);
                // A dialog closed without a result gives a null variant, which counts as no, just
                // as index 0 does. Nothing after the wait touches the navigator, which may be gone
                // by then.
                co_return !chosen.isNull() && chosen.toInt() == 1;
            };
            auto* state = new OrdersState(services.panel->planApi(), *nav, nav->toast(), ports);
            *holder = state;
            // The view keeps a reference to the state, so the state is made first. As the view's
            // child it is deleted with the view, and only after the view's own destructor has run.
            // start() comes last, when the view is already connected to changed and can show what
            // the start brings.
            auto* view = new OrdersView(*state);
            state->setParent(view);
            state->start();
            return view;
        });
    navigator.addRoute(
        QString::fromLatin1(orderroutes::billing), [](AppServices& services, const QVariant&) -> QWidget* {
            // A client for each load over the record's network and session.
            ApiRegistry* panel = services.panel;
            auto* state = new BillingRecordsState([panel] {
                return std::make_shared<SSPanelMetronShopApi>(panel->network(), panel->tokens());
            });
            auto* view = new BillingRecordsView(*state);
            state->setParent(view);
            state->reloadAll();
            return view;
        });
    navigator.addRoute(
        QString::fromLatin1(shoproutes::coupons), [nav](AppServices& services, const QVariant&) -> QWidget* {
            // The state is given the clipboard's address, so the object has to outlive it; being
            // static, it lasts until the program ends and serves every coupon screen opened.
            static SystemClipboard clipboard;
            Clock* clock = services.clock;
            // The last argument tells the time in milliseconds since the epoch, from the app's
            // clock when there is one and otherwise from the system.
            auto* state = new CouponState(services.panel->planApi(), *nav, nav->toast(), &clipboard, [clock] {
                return clock ? clock->nowMs() : QDateTime::currentMSecsSinceEpoch();
            });
            auto* view = new CouponView(*state);
            state->setParent(view);
            run("coupons", [state] { return state->load(); });
            return view;
        });
}
