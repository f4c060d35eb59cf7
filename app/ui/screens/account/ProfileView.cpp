/*
 * Builds the account page from cards and binds it to its state objects. A rebuild discards the
 * scroll content and lays out a new page from what the user, switcher and launch states report at
 * that moment, so change signals, a new theme and a new language end in the same call. Clicks
 * travel the other way, into ProfileState, partly as detached coroutines. The factory functions
 * fill the port structs with callbacks on the app's services, create both states before the view
 * that refers to them, and then make the view their parent.
 */
#include "ui/kit/Palette.h"
#include "ui/screens/account/ProfileViews.h"

#include "auth/AuthService.h"
#include "auth/UserProvider.h"
#include "base/AppIdentity.h"
#include "base/AppLog.h"
#include "base/AppPaths.h"
#include "base/Async.h"
#include "base/FormatBytes.h"
#include "config/AppConfigService.h"
#include "core/ProxyService.h"
#include "l10n/Localizations.h"
#include "panel/ppanel/PpanelSubscriptionState.h"
#include "session/SubscriptionEventBus.h"
#include "session/TokenService.h"
#include "storage/PreferenceStore.h"
#include "subscription/SubscriptionService.h"
#include "ui/common/Colors.h"
#include "ui/common/LocaleText.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Dialog.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/Pill.h"
#include "ui/kit/RefreshList.h"
#include "ui/kit/SheetSurface.h"
#include "ui/kit/Spinner.h"
#include "ui/kit/Surfaces.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/account/AccountRows.h"
#include "ui/screens/account/MoreOptionsViews.h"
#include "ui/screens/account/ProfileGuide.h"
#include "ui/screens/account/ProfileParts.h"
#include "ui/screens/account/ProfileTiles.h"
#include "ui/state/account/PpanelSwitcherState.h"
#include "ui/state/account/ProfileState.h"
#include "ui/state/account/ProfileText.h"
#include "ui/state/desktop/LaunchAtStartupTileState.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/ThemeProvider.h"

#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

using namespace profileparts;

// The view keeps plain references to both states, so they must exist before it and live as long as
// it does. The launch tile state is instead created here as a child. The rebuild() at the end
// gives the list its first content without waiting for a change signal.
ProfileView::ProfileView(ProfileState& state, PpanelSwitcherState& switcher, ThemeProvider* theme,
                         LaunchAtStartupService* launchAtStartup, QWidget* parent)
    : View(parent), m_state(state), m_switcher(switcher), m_theme(theme),
      m_launch(new LaunchAtStartupTileState(launchAtStartup, {}, this)) {
    setObjectName(QStringLiteral("profile"));
    auto* background = new ThemedBackground(1, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(background);
    background->contentLayout()->addSpacing(kTopInset);
    m_list = new RefreshList;
    m_list->setObjectName(QStringLiteral("profile.list"));
    background->contentLayout()->addWidget(m_list, 1);
    // The refresh may finish after the list is gone, so the coroutine holds the list through a
    // QPointer and clears its refreshing flag only if it still exists.
    connect(m_list, &RefreshList::refreshRequested, this, [this] {
        ProfileState* st = &m_state;
        QPointer<RefreshList> list(m_list);
        run(QStringLiteral("refresh"), [st, list]() -> QCoro::Task<> {
            co_await st->refresh();
            if (list)
                list->setRefreshing(false);
        });
    });
    // The sources share one slot that replaces the whole page, so a pointer to a widget inside the
    // page must not be kept across a change signal.
    connect(&m_state, &ProfileState::changed, this, &ProfileView::rebuild);
    connect(&m_switcher, &PpanelSwitcherState::changed, this, &ProfileView::rebuild);
    connect(m_launch, &LaunchAtStartupTileState::changed, this, &ProfileView::rebuild);
    if (theme)
        connect(theme, &ThemeProvider::changed, this, &ProfileView::rebuild);
    rebuild();
}

// A widget gets a show event again after it was hidden. m_started limits start() to the first one,
// while later visits are reported through onPageVisible().
void ProfileView::showEvent(QShowEvent* e) {
    View::showEvent(e);
    if (m_started)
        return;
    m_started = true;
    // After the first frame: the first user load and the tour's readiness.
    QTimer::singleShot(0, this, [this] { m_state.start(); });
}

void ProfileView::onPageVisible() {
    m_state.onPageVisible();
}

// Label texts are copied in when the widgets are made, so a new language needs new widgets.
void ProfileView::retranslate() {
    rebuild();
}

// The page is replaced first, so the base call runs with the new widgets in place and not the
// discarded ones.
void ProfileView::restyle() {
    rebuild();
    View::restyle();
}

// Returns the widget from the latest rebuild. Null means that the id is unknown or that the page
// currently leaves that part out, and callers have to expect both.
QWidget* ProfileView::guideTarget(const QString& id) const {
    if (id == QLatin1String(profileguide::customerService))
        return m_customerService;
    if (id == QLatin1String(profileguide::quickLinks))
        return m_quickLinks;
    return nullptr;
}

// Turns target ids into tour steps in the order given and drops those whose widget is absent. If
// none remain, no overlay is created. Without a navigator above the view it throws, so the caller
// must be ready for an exception.
void ProfileView::showGuideFor(const QStringList& targets) {
    Navigator* nav = Navigator::of(this);
    if (!nav)
        throw std::runtime_error("no navigator");
    const S& s = currentMessages();
    QList<GuideOverlay::Step> steps;
    QPointer<const ProfileView> self(this);
    for (const QString& id : targets) {
        if (!guideTarget(id))
            continue;
        // The step stores a lookup by id instead of the widget, since a rebuild during the tour
        // replaces the widget. The QPointer makes the lookup return null once the page itself is
        // destroyed.
        const std::function<QWidget*()> target = [self, id]() -> QWidget* {
            return self ? self->guideTarget(id) : nullptr;
        };
        if (id == QLatin1String(profileguide::customerService))
            steps.append({target, true, s.customerServiceTourTitle(), s.customerServiceTourHint()});
        else
            steps.append({target, false, s.quickLinks(), s.quickLinksTourHint()});
    }
    if (!steps.isEmpty())
        m_guide = new GuideOverlay(nav->overlay(), steps);
}

// Replaces the page in one go. The order matters: the scroll offset is read before the old rows
// leave, and both tour pointers are set again before control returns to the event loop, where the
// old widgets are deleted.
void ProfileView::rebuild() {
    const int scroll = m_list->verticalScrollBar()->value();
    QVBoxLayout* rows = m_list->rows();
    // takeAt() hands over the layout item but not its widget, so both are released here. The
    // widget goes through deleteLater() because a rebuild may be running inside a click signal of
    // one of its own buttons. The stretch at the end is an item without a widget.
    while (QLayoutItem* item = rows->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Out of sight at once: the page built in its place shows on the next turn.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const S& s = currentMessages();
    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(spacing().page, spacing().page, spacing().page, spacing().page);
    column->setSpacing(0);

    // Title row.
    auto* title = new QHBoxLayout;
    title->addWidget(styledLabel(s.profileShort(), textSize().headlineMedium, 700, palette::mainText()), 1);
    auto* refresh = new RefreshIconButton;
    refresh->setObjectName(QStringLiteral("profile.refresh"));
    refresh->setLoading(m_state.user().isLoading());
    // The click handlers copy this pointer and leave their button out of the work, as a change
    // signalled while the work runs replaces the button that started it.
    ProfileState* st = &m_state;
    connect(refresh, &QAbstractButton::clicked, refresh,
            [st] { run(QStringLiteral("refresh"), [st] { return st->refresh(); }); });
    title->addWidget(refresh);
    // Cleared before the test, so that a page without the button does not leave the tour pointing
    // at the one just discarded.
    m_customerService = nullptr;
    if (m_state.showsCustomerService()) {
        auto* cs = new CustomerServiceButton;
        connect(cs, &QAbstractButton::clicked, &m_state, &ProfileState::openCustomerService);
        title->addWidget(cs);
        m_customerService = cs;
    }
    column->addLayout(title);
    column->addSpacing(spacing().section);
    column->addWidget(headerCard(m_state));
    column->addSpacing(spacing().page);

    m_quickLinks = nullptr;
    // The strip is left out entirely when there are no links. m_quickLinks then stays null, and
    // the tour skips that step.
    const QList<QuickLink> links = m_state.quickLinks();
    if (!links.isEmpty()) {
        auto* strip = new QuickLinksStrip(m_state, links);
        column->addWidget(strip);
        column->addSpacing(spacing().wide);
        m_quickLinks = strip;
    }

    column->addWidget(styledLabel(s.mySubscription(), textSize().heading, 600, palette::mainText()));
    column->addSpacing(spacing().regular);
    column->addWidget(subscriptionCard(m_state));
    if (m_switcher.showsTile()) {
        column->addSpacing(spacing().small);
        column->addWidget(new SwitchTile(m_switcher));
    }
    if (m_state.showsRenewalCard()) {
        column->addSpacing(spacing().regular);
        auto* renewal = new RenewalCard;
        connect(renewal, &QAbstractButton::clicked, renewal,
                [st] { run(QStringLiteral("renewal"), [st] { return st->confirmTrafficRenewal(); }); });
        column->addWidget(renewal);
    }
    column->addSpacing(spacing().page);
    column->addWidget(styledLabel(s.accountSection(), textSize().heading, 600, palette::mainText()));
    column->addSpacing(spacing().regular);
    column->addWidget(menuCard(m_state, *m_launch, m_theme));
    column->addSpacing(spacing().section);
    auto* logout = new LogoutRow;
    // A disabled button emits no clicks, so a page built while a log-out is running cannot start a
    // second one.
    logout->setEnabled(!m_state.isLoggingOut());
    connect(logout, &QAbstractButton::clicked, logout,
            [st] { run(QStringLiteral("logout"), [st] { return st->logout(); }); });
    column->addWidget(logout);
    const QString version = m_state.versionLine();
    if (!version.isEmpty()) {
        column->addSpacing(spacing().wide);
        auto* line = styledLabel(version, textSize().bodySmall, 400,
                                 AppTheme::current().dark
                                     ? withAlpha(Qt::white, accountStyle().versionDark)
                                     : withAlpha(swatches().grey500, accountStyle().versionLight));
        line->setObjectName(QStringLiteral("profile.version"));
        line->setAlignment(Qt::AlignCenter);
        // Starts from the font that the label already has, so its size and weight stay and only
        // the letter spacing changes.
        QFont f = line->font();
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
        line->setFont(f);
        column->addWidget(line);
    }
    column->addSpacing(accountStyle().profileEnd);
    rows->addWidget(page);
    rows->addStretch();
    // Puts the reader back where they were. The scroll bar limits the value to its range, so a
    // page that became shorter cannot be scrolled past its end.
    m_list->verticalScrollBar()->setValue(scroll);
    // A running tour follows its targets into the rebuilt page.
    if (m_guide)
        m_guide->update();
}

// Builds the ports, both states and the view. The callbacks hold the navigator and the user
// provider weakly and test them on use, while other services are plain pointers that have to
// outlive the page.
ProfileView* makeProfileScreen(Navigator& navigator, AppServices& services, const ShopJumps& shop) {
    Navigator* nav = &navigator;
    QPointer<Navigator> guard(nav);
    ProfilePorts ports;
    ports.user = services.user;
    ports.config = services.config;
    ports.preferences = services.preferences;
    ports.urlOpener = services.urlOpener;
    TokenService* tokens = services.tokens;
    // True only for a cached token with content: a missing service, no cached token and an empty
    // string all count as signed out.
    ports.hasToken = [tokens] {
        return tokens && tokens->cachedToken() && !tokens->cachedToken()->isEmpty();
    };
    ports.appVersion = [] { return appVersion(); };
    QPointer<UserProvider> checkinUser(ports.user);
    ports.checkedInToday = [checkinUser] { return checkinUser && checkinUser->hasCheckedInToday(); };
    AuthService* auth = services.auth;
    ports.clearSession = [auth]() -> QCoro::Task<> {
        if (auth)
            co_await auth->logout();
    };
    ThemeProvider* theme = services.theme;
    ports.cycleThemeMode = [theme] {
        if (theme)
            theme->cycleThemeMode();
    };
    // The task returned by push() is dropped because nothing here needs a result from the opened
    // page.
    ports.openCustomerService = [guard] {
        if (guard) {
            auto task = guard->push(QStringLiteral("/customer-service"));
            Q_UNUSED(task);
        }
    };
    ports.snackBar = [guard](QString text, int) {
        if (guard)
            guard->snackBar().show(text);
    };
    ports.confirmRenewal = [guard]() -> QCoro::Task<bool> {
        if (!guard)
            co_return false;
        const S& s = currentMessages();
        // The buttons are listed as cancel, then renew, so index 1 means agreement. Any other
        // result counts as a refusal, and so does a navigator that is already gone.
        QCoro::Task<int> asking =
            askDialog(*guard, QStringLiteral("profile.confirmRenewal"), s.confirmTrafficRenewal(),
                      s.confirmTrafficRenewal() + QStringLiteral("\n\n") + s.renew() + QStringLiteral("?"),
                      {s.cancel(), s.renew()});
        const int chosen = co_await std::move(asking);
        co_return chosen == 1;
    };
    ports.shop = shop;
    // The callback has to be in the ports before the view exists, so it shares a slot that is
    // filled once the view is built. The slot holds a QPointer, so it neither keeps the view alive
    // nor dangles after it; a call with an empty slot throws.
    auto holder = std::make_shared<QPointer<ProfileView>>();
    ports.startGuide = [holder](QStringList targets) {
        if (!*holder)
            throw std::runtime_error("profile page gone");
        (*holder)->showGuideFor(targets);
    };

    PpanelSwitcherPorts sw;
    sw.subscriptions = services.ppanelSubscriptions;
    sw.user = ports.user;
    AppConfigService* config = ports.config;
    // This callback dereferences the config service directly, so services.config must be set.
    sw.isPpanel = [config] { return config->isPpanel(); };
    sw.pick = [guard](std::optional<qint64> current,
                      QList<Json> entries) -> QCoro::Task<std::optional<qint64>> {
        if (!guard)
            co_return std::nullopt;
        QCoro::Task<std::optional<qint64>> picking = showPpanelSubscriptionPicker(*guard, current, entries);
        const std::optional<qint64> chosen = co_await std::move(picking);
        co_return chosen;
    };
    ProxyService* proxy = services.proxy;
    sw.proxyRunning = [proxy] { return proxy && proxy->isActive(); };
    // Without a proxy service the coroutine finishes at once, so the caller can await it in either
    // case.
    sw.disconnect = [proxy]() -> QCoro::Task<> {
        if (proxy)
            co_await proxy->disconnect();
    };
    SubscriptionService* subscription = services.subscription;
    sw.clearSubscriptionCache = [subscription] {
        if (subscription)
            subscription->clearCache();
    };
    SubscriptionEventBus* bus = services.subscriptionEvents;
    sw.announceUpdated = [bus] {
        if (bus)
            bus->fire(SubscriptionEventType::updated);
    };
    sw.refetchSubscription = [subscription]() -> QCoro::Task<> {
        if (subscription)
            co_await subscription->getSubscription();
    };

    // The ports are moved from here on, so the values that the switcher shares with them, the user
    // and the config, are read further up.
    auto* state = new ProfileState(std::move(ports), navigator, navigator.toast());
    auto* switcher = new PpanelSwitcherState(std::move(sw));
    auto* view = new ProfileView(*state, *switcher, theme, services.launchAtStartup);
    // Parenting comes after construction because the view's constructor already needs both states.
    // From here they are deleted together with the view.
    state->setParent(view);
    switcher->setParent(view);
    *holder = view;
    return view;
}

// The version of the page inside the main screen, with the shop jumps and tab changes connected to
// it.
QWidget* makeProfileTab(AppServices& services, Navigator& navigator, MainNavigation& main) {
    // The main screen owns its tabs, so it outlives the page.
    MainNavigation* m = &main;
    ShopJumps shop;
    shop.openShopForPlan = [m](const Plan& plan) { m->openShopForPlan(plan); };
    shop.openShopPlanById = [m](qint64 id) { m->openShopPlanById(id); };
    shop.openShopResetTraffic = [m] { m->openShopResetTraffic(); };
    shop.switchTab = [m](int index) { m->switchTab(index); };
    return makeProfileScreen(navigator, services, shop);
}

// The page on its own, without a main screen behind it, so the shop jumps stay at their defaults.
QWidget* makeProfilePage(AppServices& services, Navigator& navigator) {
    return makeProfileScreen(navigator, services, ShopJumps());
}

// The route builds the same standalone page on the navigator it is registered with, and the routes
// of the more-options pages are added along with it.
void registerProfileRoutes(Navigator& navigator) {
    Navigator* nav = &navigator;
    navigator.addRoute(QString::fromLatin1(profileroutes::profile),
                       [nav](AppServices& services, const QVariant&) -> QWidget* {
                           return makeProfileScreen(*nav, services, ShopJumps());
                       });
    registerMoreOptionsRoutes(navigator);
}
