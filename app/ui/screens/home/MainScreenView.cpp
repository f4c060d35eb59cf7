/*
 * Shows the app's main page: a stack of tab pages with a floating bar below them that picks the
 * visible one. Pages come from the factory table, from the built-in home screen or from a
 * placeholder, so factories have to be set before the screen is constructed. A press on the bar
 * only reports an index to the state; the state's changed signal then runs sync, which moves both
 * the stack and the bar. Stack, bar and page list are filled in one loop over the state's tabs, so
 * one index means the same tab in all three.
 */
#include "ui/screens/home/MainScreenView.h"

#include "ui/screens/support/CustomerServiceViews.h"

#include "config/AppConfigService.h"
#include "l10n/Localizations.h"
#include "shell/AppServices.h"
#include "ui/common/Colors.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/Shadow.h"
#include "ui/kit/Surfaces.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/home/HomeScreenView.h"
#include "ui/state/home/MainScreenState.h"
#include "ui/theme/AppTheme.h"

#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The table is a local static, built on first use, so a factory can be set at any point of
// start-up.
QHash<int, MainTabFactory>& tabFactories() {
    static QHash<int, MainTabFactory> table;
    return table;
}

Icon iconOf(MainTab tab) {
    switch (tab) {
    case MainTab::home:
        return Icon::home;
    case MainTab::shop:
        return Icon::store;
    case MainTab::profile:
        return Icon::person;
    }
    // Reached only by a value outside the enumerators; leaving out a default case lets the
    // compiler warn when a new tab is not handled.
    return Icon::home;
}

QString tabName(MainTab tab) {
    switch (tab) {
    case MainTab::home:
        return QStringLiteral("home");
    case MainTab::shop:
        return QStringLiteral("shop");
    case MainTab::profile:
        return QStringLiteral("profile");
    }
    return {};
}

// A tab whose screen is not installed: its name in the middle of the page.
QWidget* placeholderTab(MainTab tab) {
    const S& s = currentMessages();
    auto* page = new EmptyState(QStringLiteral("main.placeholder.") + tabName(tab), iconOf(tab));
    page->setObjectName(QStringLiteral("main.tab.") + tabName(tab));
    const QString title = tab == MainTab::home ? s.home() : tab == MainTab::shop ? s.shop() : s.profile();
    page->setTexts(title, QString());
    return page;
}
} // namespace

// A second factory for the same tab replaces the first. Screens that already exist keep their
// pages.
void setMainTabFactory(MainTab tab, MainTabFactory factory) {
    tabFactories().insert(int(tab), std::move(factory));
}

FloatingNavBar::FloatingNavBar(QList<Icon> items, QWidget* parent)
    : QWidget(parent), m_items(std::move(items)) {
    setObjectName(QStringLiteral("main.navBar"));
    setAttribute(Qt::WA_TranslucentBackground);
    m_slide = new Tween(this, kSlideMs, easeOutCubic());
    // At 1 the slide counts as finished, so pillPosition gives the current index before any tab
    // change.
    m_slide->setValue(1);
    m_slide->onUpdate = [this](qreal) { update(); };
}

// Three or more items take 80% of the window up to 400, fewer take half up to 240. With three
// items a window of 400 gives 320 and one of 600 gives 400; with two items the same windows give
// 200 and 240.
qreal FloatingNavBar::barWidth(int items, qreal windowWidth) {
    if (items <= 0)
        return 0;
    return items >= 3 ? std::min(0.8 * windowWidth, 400.0) : std::min(0.5 * windowWidth, 240.0);
}

qreal FloatingNavBar::barWidth() const {
    return barWidth(int(m_items.size()), width());
}

qreal FloatingNavBar::itemWidth() const {
    return m_items.isEmpty() ? 0 : (barWidth() - 2 * kPadding) / m_items.size();
}

QRectF FloatingNavBar::barRect() const {
    const qreal w = barWidth();
    return {(width() - w) / 2, qreal(height() - kBottomGap - kHeight), w, qreal(kHeight)};
}

// A fractional slot index: halfway through a slide from 0 to 2 the value 0.5 gives 1, so the pill
// is over the middle item.
qreal FloatingNavBar::pillPosition() const {
    return m_previous + (m_current - m_previous) * m_slide->value();
}

// The early return matters because sync passes the index on every state change; without it an
// unchanged tab would start the slide again.
void FloatingNavBar::setCurrentIndex(int index) {
    if (index == m_current)
        return;
    m_previous = m_current;
    m_current = index;
    m_slide->start(0, 1);
    update();
}

void FloatingNavBar::paintEvent(QPaintEvent*) {
    if (m_items.isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTheme& t = AppTheme::current();
    const QColor primary = t.configured(&ThemeConfig::primary);
    const QColor surface = t.configuredDark(&ThemeConfig::darkSurface, &ThemeConfig::lightSurface);
    const QColor hint = t.configuredDark(&ThemeConfig::darkTextHint, &ThemeConfig::lightTextHint);
    const HomeStyle& hs = t.home;
    const QRectF bar = barRect();
    paintShadow(p, bar, kHeight / 2.0,
                t.dark ? withAlpha(Qt::black, hs.darkBarShadow)
                       : withAlpha(swatches().grey500, hs.lightBarShadow),
                8, 2, QPointF(0, 3));
    p.setPen(Qt::NoPen);
    // The bar stays opaque over a see-through configured surface.
    p.setBrush(withAlpha(blendColors(surface, primary, hs.barTint), 1));
    p.drawRoundedRect(bar, kHeight / 2.0, kHeight / 2.0);

    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const qreal item = itemWidth();
    // Turns a slot index, whole or fractional, into a left edge. Right to left, slot 0 lies at the
    // right end, and the extra 1 steps back over the slot's own width. mousePressEvent mirrors its
    // offset the same way, and the two must stay in step.
    auto slotLeft = [&](qreal position) {
        const qreal start = bar.left() + kPadding + position * item;
        return rtl ? bar.right() - kPadding - (position + 1) * item : start;
    };
    p.setBrush(withAlpha(primary, hs.chosenTint));
    // The pill sits inside the bar's rounded ends.
    const qreal inset = t.spacing.small;
    const QRectF pill(slotLeft(pillPosition()), bar.top() + inset, item, kHeight - 2 * inset);
    p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    // Icons come after the pill so that they lie on top of it. The chosen colour follows m_current
    // at once, while the pill is still sliding.
    for (int i = 0; i < m_items.size(); ++i) {
        const QRectF box(slotLeft(i), bar.top(), item, bar.height());
        paintIcon(p, box, m_items[i], i == m_current ? primary : hint, 28);
    }
}

void FloatingNavBar::mousePressEvent(QMouseEvent* event) {
    const QRectF bar = barRect();
    if (!bar.contains(event->position()) || m_items.isEmpty()) {
        // An ignored press goes on to the parent widget.
        event->ignore();
        return;
    }
    const qreal item = itemWidth();
    qreal offset = event->position().x() - bar.left() - kPadding;
    if (layoutDirection() == Qt::RightToLeft)
        offset = bar.right() - kPadding - event->position().x();
    // The clamp gives presses in the end padding to the nearest item. With three items of width
    // 100, an offset of 302 divides to 3 and becomes 2, while -4 truncates to 0.
    const int index = std::clamp(int(offset / item), 0, int(m_items.size()) - 1);
    if (onTap)
        onTap(index);
}

MainScreenView::MainScreenView(MainScreenState& state, AppServices& services, QWidget* parent)
    : View(parent), m_state(state) {
    setObjectName(QStringLiteral("main"));
    setFocusPolicy(Qt::StrongFocus);
    m_background = new ThemedBackground(0.5, this);
    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("main.pages"));
    m_pages->setAttribute(Qt::WA_TranslucentBackground);
    QList<Icon> icons;
    for (MainTab tab : state.tabs()) {
        QWidget* page = nullptr;
        // An installed factory wins even for the home tab, and if it returns null the tab gets the
        // placeholder, not the built-in home screen.
        if (const MainTabFactory factory = tabFactories().value(int(tab)))
            page = factory(services, state);
        else if (tab == MainTab::home)
            page = makeHomeScreen(services, state, this);
        if (!page)
            page = placeholderTab(tab);
        // The stack takes ownership of the page, which may have been created without a parent.
        m_pages->addWidget(page);
        m_tabPages << page;
        icons << iconOf(tab);
    }
    m_bannerSlot = new QWidget(this);
    m_bannerSlot->setObjectName(QStringLiteral("main.chatBannerSlot"));
    m_bannerSlot->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_pickerSlot = new QWidget(this);
    m_pickerSlot->setObjectName(QStringLiteral("main.subscriptionPickerSlot"));
    m_pickerSlot->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_bar = new FloatingNavBar(icons, this);
    m_bar->onTap = [this](int index) { m_state.tabTapped(index); };
    connect(&m_state, &MainScreenState::changed, this, &MainScreenView::sync);
    // The chat banner's overlay entry goes with this screen.
    attachChatBanner(this, services.customerService);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (s == Qt::ApplicationActive)
            m_state.onResumed();
    });
    // Attached after the connection above, so a change signalled from here already reaches sync.
    // The direct call then shows the starting tab even if nothing was signalled.
    m_state.attachUser();
    sync();
}

// The state is a child of this screen when made by the route, so it is still alive here; children
// are deleted only after this body has run.
MainScreenView::~MainScreenView() {
    m_state.dispose();
}

MainScreenView* MainScreenView::of(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (auto* main = qobject_cast<MainScreenView*>(const_cast<QWidget*>(w)))
            return main;
    return nullptr;
}

// Null for a tab the state does not list, and also once the page has been destroyed.
QWidget* MainScreenView::page(MainTab tab) const {
    const int index = int(m_state.tabs().indexOf(tab));
    return index >= 0 ? m_tabPages.value(index).data() : nullptr;
}

void MainScreenView::sync() {
    const int index = m_state.currentIndex();
    if (index >= 0 && index < m_pages->count())
        m_pages->setCurrentIndex(index);
    m_bar->setCurrentIndex(index);
}

void MainScreenView::resizeEvent(QResizeEvent*) {
    m_background->setGeometry(rect());
    // The pages end where the bar's area starts: nothing of theirs lies under the bar, whose area
    // would take its clicks.
    m_pages->setGeometry(0, kTopInset, width(),
                         std::max(0, height() - kTopInset - FloatingNavBar::kAreaHeight));
    m_bar->setGeometry(0, height() - FloatingNavBar::kAreaHeight, width(), FloatingNavBar::kAreaHeight);
    m_bannerSlot->setGeometry(0, kTopInset, width(), 0);
    m_pickerSlot->setGeometry(0, 0, width(), 0);
    m_bar->raise();
}

void MainScreenView::keyPressEvent(QKeyEvent* event) {
    const bool back = event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back ||
                      (event->key() == Qt::Key_Left && event->modifiers() & Qt::AltModifier);
    if (back) {
        m_state.onBackPressed();
        return;
    }
    View::keyPressEvent(event);
}

void MainScreenView::retranslate() {}

// The bar reads its theme colours on each paint, so a repaint is enough to show a new theme.
void MainScreenView::restyle() {
    m_background->update();
    m_bar->update();
    update();
}

void registerMainRoutes(Navigator& navigator, std::function<void()> leaveApp) {
    Navigator* nav = &navigator;
    navigator.addRoute(
        QStringLiteral("/main"), [nav, leaveApp](AppServices& services, const QVariant&) -> QWidget* {
            MainScreenPorts ports;
            ports.navigator = nav;
            ports.toast = &nav->toast();
            ports.showHint = [nav](const QString& text, int ms) { nav->toast().show(text, ms); };
            ports.leaveApp = leaveApp;
            // The ports are needed to build the state, and the state to build the screen, so the
            // page ports share this holder, which is filled last. They give null until then, after
            // the screen is gone, and when the tab's page does not implement the port, as with a
            // placeholder.
            auto view = std::make_shared<QPointer<MainScreenView>>();
            ports.shopPage = [view]() -> ShopTabPort* {
                return *view ? dynamic_cast<ShopTabPort*>((*view)->page(MainTab::shop)) : nullptr;
            };
            ports.profilePage = [view]() -> ProfileTabPort* {
                return *view ? dynamic_cast<ProfileTabPort*>((*view)->page(MainTab::profile)) : nullptr;
            };
            const bool shop = services.config && services.config->isShopEnabled();
            auto* state =
                new MainScreenState(shop, services.user, services.tokens, *services.clock, std::move(ports));
            auto* screen = new MainScreenView(*state, services);
            // Ties the state's lifetime to the screen, which holds it by reference.
            state->setParent(screen);
            *view = screen;
            return screen;
        });
    registerHomeRoutes(navigator);
}
