/*
 * Builds the window's root: a navigator inside the device restriction gate, a RootState whose
 * empty ports are filled from the services, and a route table that begins at the start gate. The
 * start gate waits for the sign-in check and then places the main or the sign-in page inside
 * itself, while the update check, font loading and clock check run beside it. Later, expired
 * sessions, core warnings and clock warnings arrive as events and end in a sign-out, a dialog or a
 * toast through the same navigator. The state has to exist before the first route is opened,
 * because the start gate asks it for the sign-in result. Dialog work holds QPointers and tests
 * them after waiting, since the view may be gone by then.
 */
#include "ui/screens/root/RootView.h"

#include "auth/AuthService.h"
#include "auth/UserProvider.h"
#include "base/Async.h"
#include "config/AppConfigService.h"
#include "config/VersionService.h"
#include "core/CoreWarningBus.h"
#include "core/MihomoCoreService.h"
#include "l10n/Localizations.h"
#include "net/TimeCheckService.h"
#include "panel/device/DeviceReport.h"
#include "session/TokenService.h"
#include "ui/common/ExternalUrl.h"
#include "ui/kit/Dialog.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/View.h"
#include "ui/screens/desktop/UpdateDialogView.h"
#include "ui/screens/root/AppRoutes.h"
#include "ui/screens/root/CoreWarningDialog.h"
#include "ui/screens/root/DeviceBlockPage.h"
#include "ui/state/Ports.h"
#include "ui/state/desktop/UpdateDialogState.h"

#include <QClipboard>
#include <QGuiApplication>

#include <QCoroProcess>
#include <QProcess>
#include <QSysInfo>

#include <QLabel>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Being a QPointer, it turns null by itself when the registered root is destroyed; a newer root
// overwrites it.
QPointer<RootView> g_current;

// The first page: empty until the signed-in check is done, then the main or the sign-in screen in
// place, without navigating.
class StartGate : public QWidget {
public:
    // Starts up to four independent jobs and returns with the blank waiting page showing. None of
    // them waits for another, so a slow update or clock check cannot hold back the page that
    // follows the sign-in check.
    StartGate(RootView& root, QWidget* parent) : QWidget(parent), m_layout(new QStackedLayout(this)) {
        setObjectName(QStringLiteral("startGate"));
        auto* waiting = new QWidget(this);
        waiting->setObjectName(QStringLiteral("startGateWaiting"));
        m_layout->addWidget(waiting);
        // The coroutines and timers below can outlive both widgets, for instance when the routes
        // are replaced during a check, so they capture guarded pointers instead of `this`.
        QPointer<StartGate> self(this);
        QPointer<RootView> rootGuard(&root);
        startDetached(QStringLiteral("[AuthChecker] 认证检查失败: "), [self, rootGuard]() -> QCoro::Task<> {
            const bool loggedIn = co_await rootGuard->state().checkAuth();
            // Either widget may have been destroyed while the check was waiting.
            if (!self || !rootGuard)
                co_return;
            appLog(loggedIn ? QStringLiteral("[AuthChecker] ✓ 用户已登录")
                            : QStringLiteral("[AuthChecker] ✗ 用户未登录"));
            // The page becomes a child of the gate and the gate stays the current route. If the
            // route has no factory or the factory gives no page, the blank waiting page simply
            // remains.
            QWidget* page = rootGuard->makePage(loggedIn ? kMainRoute : kLoginRoute, self);
            if (!page)
                co_return;
            // A QStackedLayout keeps its current page when another one is added, so the switch
            // away from the waiting page has to be explicit.
            self->m_layout->addWidget(page);
            self->m_layout->setCurrentWidget(page);
            // Without any configuration the sign-in cannot reach the panel: say so rather than fail
            // silently on the first attempt.
            if (!loggedIn && rootGuard->state().configUnavailable())
                rootGuard->navigator().snackBar().show(textsFor(self).configUnavailable());
        });
        // The update check runs beside the gate and never delays it.
        startDetached(QStringLiteral("[AuthChecker] 版本检查异常: "), [self, rootGuard]() -> QCoro::Task<> {
            if (!rootGuard)
                co_return;
            // Returns true once a dialog has been scheduled, and false when the gate or the root
            // is gone or a dialog was queued before.
            std::function<bool(const AvailableUpdate&)> queue = [self,
                                                                 rootGuard](const AvailableUpdate& update) {
                if (!self || !rootGuard || self->m_updateDialogQueued)
                    return false;
                // Set here and not in the timer, so a second call before the next frame is already
                // refused. It is never reset: one gate queues at most one update dialog, and a new
                // gate starts with a fresh flag.
                self->m_updateDialogQueued = true;
                // After the next frame; the check's mark completes once the dialog has closed.
                QTimer::singleShot(0, rootGuard.data(), [self, rootGuard, update] {
                    startDetached(QStringLiteral("[AuthChecker] 版本检查异常: "),
                                  [self, rootGuard, update]() -> QCoro::Task<> {
                                      // The destructor marks the check as complete on every way
                                      // out of the coroutine: the dialog closed, an exception, or
                                      // a gate or root that vanished before any dialog was shown.
                                      struct Complete {
                                          ~Complete() { VersionService::completeUpdateCheck(); }
                                      } complete;
                                      if (self && rootGuard) {
                                          QCoro::Task<bool> shown =
                                              showUpdateDialog(rootGuard->navigator(), update);
                                          co_await std::move(shown);
                                      }
                                  });
                });
                return true;
            };
            QCoro::Task<> check = rootGuard->state().checkForUpdateAtStart(std::move(queue));
            co_await std::move(check);
        });
        // The gate stands idle for its minimum: the faces the next page paints with load meanwhile.
        QTimer::singleShot(0, this, [self] {
            if (self)
                warmAppFonts(self->layoutDirection() == Qt::RightToLeft);
        });
        // The clock check runs once the first frame is out, while the gate still stands.
        if (TimeCheckService* clockCheck = root.services().clockCheck)
            QTimer::singleShot(0, this, [self, clockCheck] {
                startDetached(QStringLiteral("[AuthChecker] 时间检查失败: "),
                              [self, clockCheck]() -> QCoro::Task<> {
                                  if (self)
                                      co_await clockCheck->checkAndWarn(self);
                              });
            });
    }

private:
    QStackedLayout* m_layout;
    bool m_updateDialogQueued = false;
};
} // namespace

namespace {
// Looks the clipboard up on each call and holds no data, so one shared instance serves all ports.
class SystemClipboard : public ClipboardPort {
public:
    void setText(const QString& text) override { QGuiApplication::clipboard()->setText(text); }
};
} // namespace

// Turns the services into callbacks, so the block page depends on the ports alone. With a service
// missing, the queries answer with empty or default values and the actions skip that service.
// `probe` differs: without a device report it stays an empty function, which a caller has to test
// before calling. The user, sign-in, config and opener services are captured as plain pointers and
// must outlive the returned ports.
DeviceBlockPorts deviceBlockPorts(AppServices& services, QPointer<Navigator> navigator) {
    // Static because the ports keep its address beyond the end of this function.
    static SystemClipboard clipboard;
    DeviceBlockPorts p;
    DeviceReport* report = services.deviceReport;
    if (report) {
        QPointer<DeviceReport> guard(report);
        p.probe = [guard]() -> QCoro::Task<> {
            if (guard)
                co_await guard->probe();
        };
    }
    UserProvider* user = services.user;
    // The account is read on each call, so a later sign-in or sign-out shows without building the
    // ports again.
    p.email = [user] { return user && user->user() ? user->user()->email : QString(); };
    p.locale = [] { return currentAppLocale(); };
    AppConfigService* config = services.config;
    p.deviceLimit = [config] { return config ? config->deviceLimit() : DeviceLimitConfig(); };
    p.hasCustomerService = [config] { return config && config->hasCustomerService(); };
    p.websites = [config] {
        // The local shared pointer keeps this configuration alive while its list is copied, even
        // if the service takes up another one meanwhile.
        const std::shared_ptr<const AppConfig> c = config ? config->config() : nullptr;
        return c ? c->officialWebsites : QList<OfficialWebsite>();
    };
    p.contactSupport = [navigator]() -> QCoro::Task<> {
        if (navigator)
            co_await navigator->push(kCustomerServiceRoute);
    };
    UrlOpener* opener = services.urlOpener;
    p.canOpenUrl = [opener](const QUrl& url) { return opener && opener->canOpen(url); };
    p.openUrl = [opener](const QUrl& url) {
        if (opener)
            opener->open(url);
    };
    AuthService* auth = services.auth;
    // The steps run strictly one after another: user, sign-in service, device report, then the
    // route. The sign-in screen therefore replaces the stack only after both logouts have
    // finished.
    p.signOut = [user, auth, report, navigator]() -> QCoro::Task<> {
        if (user)
            co_await user->logout();
        if (auth)
            co_await auth->logout();
        // The restriction belongs to the session that ended.
        if (report)
            report->stop();
        if (navigator)
            navigator->replaceAll(kLoginRoute);
    };
    p.clipboard = &clipboard;
    p.clock = services.clock;
    return p;
}

// The route appears in the object name as well as on the label: "/about" gives
// "placeholder:/about", so a page can be found by its route.
QWidget* makePlaceholderPage(const QString& route, QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("placeholder:") + route);
    auto* layout = new QVBoxLayout(page);
    auto* label = new QLabel(route, page);
    label->setObjectName(QStringLiteral("placeholderRoute"));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return page;
}

// Ports that the caller supplied are kept; an empty one is filled from its service, and stays
// empty when that service is missing too.
RootView::RootView(AppServices& services, RootPorts ports, QWidget* parent)
    : QWidget(parent), m_services(services), m_navigator(new Navigator(services, this)) {
    setObjectName(QStringLiteral("rootView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<Navigator> navigator(m_navigator);
    // Every route lies under the device gate, so a restriction covers sign-in and main alike.
    layout->addWidget(new DeviceRestrictionGate(m_navigator, services.deviceReport,
                                                deviceBlockPorts(services, navigator), this));

    // A getter rather than a stored pointer, so the state receives null once the navigator has
    // been destroyed.
    if (!ports.navigator)
        ports.navigator = [navigator]() -> NavigatorPort* { return navigator.data(); };
    if (!ports.userLogout && services.user) {
        UserProvider* user = services.user;
        ports.userLogout = [user] { return user->logout(); };
    }
    if (!ports.authLogout && services.auth) {
        AuthService* auth = services.auth;
        ports.authLogout = [auth] { return auth->logout(); };
    }
    if (!ports.isLoggedIn && services.tokens) {
        TokenService* tokens = services.tokens;
        ports.isLoggedIn = [tokens] { return tokens->isLoggedIn(); };
    }
    if (!ports.toast)
        ports.toast = [navigator](const QString& text) {
            if (navigator && !text.isEmpty())
                navigator->toast().show(text);
        };
    if (!ports.clock)
        ports.clock = services.clock;
    // Without a config service these three ports remain exactly as the caller left them.
    if (AppConfigService* config = services.config) {
        if (!ports.checkForUpdate)
            ports.checkForUpdate = [config] { return VersionService::checkForUpdate(*config, true); };
        if (!ports.failedConfigFields)
            ports.failedConfigFields = [config] { return config->failedFields(); };
        if (!ports.configUnavailable)
            ports.configUnavailable = [config] { return config->fallbackInForce(); };
    }
    // The ports are moved away here, so every default has to be in place above this line and
    // nothing below may read `ports`.
    m_state = std::make_unique<RootState>(std::move(ports));

    // Each run of this factory makes a new StartGate, so returning to the route repeats the
    // sign-in, update and clock checks.
    setRoute(kGateRoute,
             [this](AppServices&, const QVariant&) -> QWidget* { return new StartGate(*this, nullptr); });
    // These must be registered before registerAppRoutes(): a later registration replaces an
    // earlier one for the same route, so in the opposite order the placeholders would hide the
    // real screens. `route` is captured by value because the loop's list is gone when the factory
    // runs.
    for (const QString& route : {kLoginRoute, QStringLiteral("/register"), QStringLiteral("/forgot-password"),
                                 kMainRoute, QStringLiteral("/about"), QStringLiteral("/payment")})
        setRoute(route,
                 [route](AppServices&, const QVariant&) { return makePlaceholderPage(route, nullptr); });
    // The screens built so far take their routes over from the placeholders.
    registerAppRoutes(*m_navigator, services);

    if (services.subscriptionEvents) {
        m_events = services.subscriptionEvents->listen(this, [this](const SubscriptionEvent& event) {
            if (event.type != SubscriptionEventType::tokenExpired)
                return;
            // The state pointer and the message are copied out because the sign-out can go on
            // after this handler has returned and `event` is no longer valid.
            RootState* state = m_state.get();
            std::optional<QString> message = event.message;
            startDetached(QStringLiteral("[Main] tokenExpired 处理异常: "),
                          [state, message] { return state->handleTokenExpired(message); });
        });
    }
    if (services.coreWarnings) {
        connect(services.coreWarnings, &CoreWarningBus::warningRaised, this,
                [this](const CoreWarning& warning) {
                    // The warning is captured by value: the dialog may stay open long after the
                    // signal's reference has ended.
                    QPointer<RootView> self(this);
                    startDetached(QStringLiteral("[Main] 核心警告弹窗异常: "),
                                  [self, warning]() -> QCoro::Task<> {
                                      if (self)
                                          co_await self->showCoreWarningDialog(warning);
                                  });
                });
    }
    // Opens the settings application by its bundle identifier. A program that never started is
    // logged with the process error, one that ran and returned non-zero with its exit code and
    // stderr; neither case throws or tells the user.
    openSystemSettings = []() -> QCoro::Task<> {
        QProcess process;
        process.start(QStringLiteral("open"),
                      {QStringLiteral("-b"), QStringLiteral("com.apple.systempreferences")});
        const bool started = co_await qCoro(process).waitForStarted();
        if (!started) {
            appLog(QStringLiteral("[Main] 打开系统设置失败: ") + process.errorString());
            co_return;
        }
        // `process` lives in this coroutine's frame, and destroying a running QProcess kills its
        // child, so the end has to be awaited. The exit code is also meaningful only after that.
        co_await qCoro(process).waitForFinished();
        if (process.exitCode() != 0)
            appLog(
                QStringLiteral("[Main] open -b com.apple.systempreferences 返回非零: exitCode=%1, stderr=%2")
                    .arg(process.exitCode())
                    .arg(QString::fromUtf8(process.readAllStandardError())));
    };
    CoreInstaller* installer = services.coreInstaller;
    // Without an installer the result is `failed`, so reauthorizeTunCore() handles this case like
    // any other failed installation.
    installTunCore = [installer]() -> QCoro::Task<CoreInstallResult> {
        if (!installer)
            co_return CoreInstallResult::failed;
        const CoreInstallResult result = co_await installer->ensureInstalled(
            MihomoCoreService::shippedCorePath(), MihomoCoreService::coreFileName());
        co_return result;
    };
    // A presenter set by someone else is respected. The flag records that this root installed its
    // own, so the destructor clears only that one.
    if (services.clockCheck && !services.clockCheck->presentWarning) {
        m_ownsClockWarning = true;
        // The object handed over by the check is ignored; the dialog goes to the root navigator,
        // whichever page asked for the check.
        services.clockCheck->presentWarning = [navigator](QObject*, const ClockSkew& skew) {
            if (!navigator)
                return;
            startDetached(QStringLiteral("[Main] 时间警告弹窗异常: "), [navigator, skew]() -> QCoro::Task<> {
                if (!navigator)
                    co_return;
                const CoreWarningContent content = clockSkewContent(skew, currentMessages());
                auto* card = new CoreWarningCard(content);
                // The pop carries no result, as there is nothing to choose here, unlike in
                // showCoreWarningDialog(). The card is also the context object, so the connection
                // ends with it.
                connect(card, &CoreWarningCard::chosen, card, [navigator] {
                    if (navigator)
                        navigator->pop();
                });
                // Only its button closes it: a tap beside it does nothing.
                QCoro::Task<QVariant> shown =
                    navigator->presentDialog(card, content.name, {}, [] { return false; });
                co_await std::move(shown);
            });
        };
    }
    // Registered before the first route opens, so code run by that page can already find the root
    // through current().
    g_current = this;
    m_navigator->replaceAll(kGateRoute);
    // Once, after the first frame.
    QTimer::singleShot(0, this, [self = QPointer<RootView>(this)] {
        startDetached(QStringLiteral("[Main] 配置不兼容弹窗异常: "), [self]() -> QCoro::Task<> {
            if (self)
                co_await self->showConfigIncompatibility();
        });
    });
}

// Completes at once when the state names no incompatible section; otherwise it lasts until the
// dialog has closed.
QCoro::Task<> RootView::showConfigIncompatibility() {
    if (m_state->incompatibleConfigFields().isEmpty())
        co_return;
    QPointer<RootView> self(this);
    QPointer<Navigator> navigator(m_navigator);
    auto* notice = new ConfigIncompatibilityState;
    auto* view = new ConfigIncompatibilityView(notice);
    // The view owns the notice's state, so the state and its callbacks go away together with the
    // dialog.
    notice->setParent(view);
    AppConfigService* config = m_services.config;
    UrlOpener* opener = m_services.urlOpener;
    // Does nothing unless there is an opener and the configuration gives a non-empty address.
    notice->onContactSupport = [config, opener] {
        const std::optional<QString> url = config ? config->customServiceUrl() : std::nullopt;
        if (opener && url && !url->isEmpty())
            opener->open(QUrl(*url));
    };
    notice->onUpdateNow = [config, navigator] {
        if (!config || !navigator)
            return;
        // Read when the button is pressed, so the dialog shows the configuration's update entry of
        // that moment. An entry without a download address opens nothing.
        const AvailableUpdate update = AvailableUpdate::fromConfig(config->updateInfo());
        if (update.downloadUrl.isEmpty())
            return;
        // The callback itself cannot wait, so the dialog runs as a detached task with its own copy
        // of the update.
        startDetached(QStringLiteral("[Main] 更新弹窗异常: "), [navigator, update]() -> QCoro::Task<> {
            if (navigator) {
                QCoro::Task<bool> shown = showUpdateDialog(*navigator, update);
                co_await std::move(shown);
            }
        });
    };
    // Popping closes the dialog and thereby ends the wait below; the value passed along is not
    // read by this function.
    connect(notice, &ConfigIncompatibilityState::closed, view, [navigator](bool result) {
        if (navigator)
            navigator->pop(result);
    });
    // A tap beside it does not close it.
    QCoro::Task<QVariant> shown =
        m_navigator->presentDialog(view, QStringLiteral("configIncompatibility"), {}, [] { return false; });
    co_await std::move(shown);
}

RootView::~RootView() {
    // The clock check outlives the root: a later root installs its own warning.
    if (m_ownsClockWarning && m_services.clockCheck)
        m_services.clockCheck->presentWarning = nullptr;
}

RootView* RootView::current() {
    return g_current.data();
}

// Runs the start again in the same window: a new start gate checks the sign-in afresh and picks
// the page to match.
bool RootView::resetToStart() {
    RootView* root = current();
    if (!root)
        return false;
    root->navigator().replaceAll(kGateRoute);
    return true;
}

void RootView::setRoute(const QString& route, Navigator::Factory factory) {
    m_navigator->addRoute(route, std::move(factory));
}

// Calls the route's factory directly with an empty argument and leaves the navigator's stack
// alone. A given parent takes ownership of the page; with a null parent the caller has to own it.
QWidget* RootView::makePage(const QString& route, QWidget* parent) const {
    const Navigator::Factory factory = m_navigator->factory(route);
    if (!factory)
        return nullptr;
    QWidget* page = factory(m_services, QVariant());
    if (page && parent)
        page->setParent(parent);
    return page;
}

QCoro::Task<> RootView::showCoreWarningDialog(CoreWarning warning) {
    // One dialog at a time; a warning meanwhile is dropped, the core sends a new one next time.
    if (m_coreWarningShowing)
        co_return;
    // Raised before the first wait, so a warning that arrives while the dialog is open finds it
    // set. It must be lowered after closing and after an exception alike, or later warnings would
    // all be dropped.
    m_coreWarningShowing = true;
    QPointer<RootView> self(this);
    CoreWarningContent::Action action = CoreWarningContent::Action::none;
    try {
        std::optional<QString> version;
        // Only this warning type needs the system version. The searched text joins the product
        // name and the number, so on version 14.4 it ends in " Version 14.4".
        if (warning.type == CoreWarningType::osVersionUnsupported)
            version = macOsVersionFrom(QSysInfo::prettyProductName() + QStringLiteral(" Version ") +
                                       QSysInfo::productVersion());
        const CoreWarningContent content = coreWarningContent(warning, currentMessages(), version);
        auto* card = new CoreWarningCard(content);
        QPointer<Navigator> navigator(m_navigator);
        connect(card, &CoreWarningCard::chosen, card, [navigator](CoreWarningContent::Action chosen) {
            // The choice travels as an int inside the navigator's QVariant result and is turned
            // back into an Action below.
            if (navigator)
                navigator->pop(int(chosen));
        });
        // Only its own buttons close it.
        QCoro::Task<QVariant> shown =
            m_navigator->presentDialog(card, content.name, {}, [] { return false; });
        const QVariant result = co_await std::move(shown);
        // A null result leaves the action at `none`, so nothing runs after the dialog.
        if (!result.isNull())
            action = CoreWarningContent::Action(result.toInt());
    } catch (...) {
        if (self)
            self->m_coreWarningShowing = false;
        throw;
    }
    // If the view was destroyed during the dialog, neither the flag nor the action functions may
    // be touched.
    if (!self)
        co_return;
    m_coreWarningShowing = false;
    // The dialog is closed before its action runs, so a new warning may open meanwhile.
    if (action == CoreWarningContent::Action::openSystemSettings && openSystemSettings)
        co_await openSystemSettings();
    else if (action == CoreWarningContent::Action::reauthorize && self)
        co_await self->reauthorizeTunCore();
}

// Turns the installer's outcome into a toast: `upToDate` counts as success just like `installed`,
// and a cancelled authorization has its own message. Anything derived from std::exception ends
// here, logged and shown; other exceptions pass on to the caller.
QCoro::Task<> RootView::reauthorizeTunCore() {
    QPointer<RootView> self(this);
    try {
        const CoreInstallResult result = co_await installTunCore();
        // The toast goes through `m_state`, which this view owns, so it cannot be reached after
        // the view is gone.
        if (!self)
            co_return;
        const S& t = currentMessages();
        switch (result) {
        case CoreInstallResult::installed:
        case CoreInstallResult::upToDate:
            m_state->toast(t.authorizationSucceeded());
            break;
        case CoreInstallResult::userCancelled:
            m_state->toast(t.authorizationCancelled());
            break;
        case CoreInstallResult::failed:
            m_state->toast(t.authorizationFailed());
            break;
        }
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[Main] _reauthorizeTunCore 异常: ") + errorText(e));
        if (self)
            self->m_state->toast(currentMessages().authorizationError(errorText(e)));
    }
}
