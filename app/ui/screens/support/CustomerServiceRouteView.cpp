/*
 * Runs the customer service route from the moment it is pushed until a chat page replaces the
 * waiting spinner or the route pops itself. registerCustomerServiceRoutes builds the view and, one
 * turn of the event loop later, calls start(), which hands a RouteContext to
 * CustomerService::open. Answers given through that context land in showPage() or closeRoute().
 * Both check m_closed, so a route that has ended stays ended. Web pages come from a factory that
 * has to be set with setSupportWebPageFactory before such a page is shown.
 */
#include "ui/kit/Palette.h"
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
// The factory lives in a function-local static, so it exists from the first call, whatever the
// order in which other statics are set up. Until one is set it is an empty std::function, which
// showPage() tests as false.
SupportWebPageFactory& webFactory() {
    static SupportWebPageFactory factory;
    return factory;
}
} // namespace

namespace {
// The route's context for the dispatcher.
class RouteContext : public CustomerServiceContext {
public:
    explicit RouteContext(CustomerServiceRouteView* view) : m_view(view) {}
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
    // A QPointer turns null when the view is deleted, so a context kept by a running open() goes
    // quiet instead of pointing at freed memory.
    QPointer<CustomerServiceRouteView> m_view;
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
    spinner->setColorFunction(palette::primary);
    waitingLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    waitingLayout->addStretch();
    m_layout->addWidget(m_waiting);
}

void CustomerServiceRouteView::start() {
    auto context = std::make_shared<RouteContext>(this);
    if (!m_service) {
        closeRoute();
        return;
    }
    QPointer<CustomerService> service(m_service);
    startDetached(QStringLiteral("[CustomerService] 打开客服失败: "), [context, service]() -> QCoro::Task<> {
        if (service)
            co_await service->open(context);
    });
}

void CustomerServiceRouteView::showPage(const CustomerServicePage& page) {
    // The first page wins: once m_page is set, or the route has closed, later pages are dropped.
    if (m_closed || !m_navigator || m_page)
        return;
    QPointer<CustomerServiceRouteView> self(this);
    QWidget* widget = nullptr;
    if (page.kind == CustomerServicePage::Kind::chatwootNative) {
        Navigator* nav = m_navigator;
        auto* state = new ChatwootChatState(page.chat, *nav, nav->toast(),
                                            ChatwootChatPorts::defaults(m_service, nav->services().clock));
        auto* view = new ChatwootChatView(*state, nav->services().urlOpener, nav->services().images);
        state->setParent(view);
        widget = view;
        m_layout->addWidget(widget);
        // Started only now, when the view has connected to the state's signals in its constructor
        // and sits in the layout, so changes made by start() reach the screen.
        state->start();
    } else if (webFactory()) {
        widget = webFactory()(page, *m_navigator, [self] {
            if (self)
                self->closeRoute();
        });
        if (widget)
            m_layout->addWidget(widget);
    } else {
        appLog(QStringLiteral("[CustomerService] 网页客服不可用"));
    }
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
    // Set before pop(), so a second call made while the route is going away returns at once.
    m_closed = true;
    QWidget* current = m_navigator->currentWidget();
    // Pops only when this view, or a widget that contains it, is on top. With another route pushed
    // above it, pop() would take that one away.
    if (current == this || (current && current->isAncestorOf(this)))
        m_navigator->pop();
}

void registerCustomerServiceRoutes(Navigator& navigator) {
    Navigator* nav = &navigator;
    navigator.addRoute(kCustomerServiceRouteId, [nav](AppServices& services, const QVariant&) -> QWidget* {
        CustomerService* service = services.customerService;
        if (service && services.user)
            service->setUser(services.user->user());
        auto* view = new CustomerServiceRouteView(*nav, service);
        // After the push: a channel that shows nothing pops this route, not the one below it.
        QTimer::singleShot(0, view, [view] { view->start(); });
        return view;
    });
}

// ---- emoji panel ----
