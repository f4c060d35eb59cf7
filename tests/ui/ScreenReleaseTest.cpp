#include "ReleaseProbe.h"
#include "UiFakes.h"
#include "support/AsyncTest.h"
#include "support/FakeClock.h"
#include "support/TestMain.h"

#include "core/CoreWarningBus.h"
#include "l10n/Localizations.h"
#include "l10n/S.h"
#include "net/TimeCheckService.h"
#include "panel/NoticeStorage.h"
#include "session/SubscriptionEventBus.h"
#include "shell/AppServices.h"
#include "storage/PreferenceStore.h"
#include "storage/SecureStorage.h"
#include "ui/kit/Icons.h"
#include "ui/kit/ImageViewer.h"
#include "ui/kit/Overlay.h"
#include "ui/screens/home/ConnectButton.h"
#include "ui/screens/home/MainScreenView.h"
#include "ui/screens/notices/NoticeViews.h"
#include "ui/screens/root/RootView.h"
#include "ui/state/NoticeButtonState.h"
#include "ui/state/account/LoginState.h"
#include "ui/state/account/PasswordStates.h"
#include "ui/state/account/RegisterState.h"
#include "ui/state/root/DeviceBlockState.h"
#include "ui/state/root/RootState.h"

#include <QAbstractButton>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace {
const QString kEmail = QStringLiteral("leaver@example.com");

const S& english() {
    return messagesForAppLocale(AppLocale(QStringLiteral("en")));
}

class Toasts : public ToastSink {
public:
    QStringList shown;
    void showToast(ToastKind, const QString& text) override { shown.append(text); }
    void hideToast() override {}
};

// The screens that wait on a request: each is opened over the rig, its request started and held
// at the gate until the test answers it.
enum class Pending { forgotCode, registerCode, changePassword, signIn, tokenExpiry };

struct PendingRig {
    FakeNavigator gate; // every held request waits on its push; resolve() answers them
    FakeClock clock;
    FakeNavigator navigator;
    Toasts toasts;
    QStringList effects; // dialogs and sign-outs the screens asked for
    QTemporaryDir dir;
    PreferenceStore prefs{dir.filePath(QStringLiteral("preferences.ini"))};
    SecureStorage secure{dir.filePath(QStringLiteral(".secure_storage.dat"))};

    // The running request of the open screen; it is awaited to its end after the answer.
    std::optional<QCoro::Task<>> running;

    // A request held at the gate until answer().
    QCoro::Task<> hold(QString name) {
        QCoro::Task<QVariant> waiting = gate.push(name);
        co_await std::move(waiting);
    }

    // Opens the screen and starts its request; the returned object owns the screen's state.
    std::unique_ptr<QObject> open(Pending which) {
        auto sendCode = [this](QString, QString) -> QCoro::Task<ApiResult<bool>> {
            co_await hold(QStringLiteral("sendCode"));
            co_return ApiResult<bool>::success(true);
        };
        switch (which) {
        case Pending::forgotCode: {
            ForgotPasswordPorts p;
            p.isPpanel = [] { return false; };
            p.resetUnavailable = [] { return false; };
            p.sendCode = sendCode;
            p.messages = []() -> const S& { return english(); };
            p.clock = &clock;
            auto* state = new ForgotPasswordState(p, navigator, toasts);
            state->setEmail(kEmail);
            running.emplace(state->sendCode());
            return std::unique_ptr<QObject>(state);
        }
        case Pending::registerCode: {
            RegisterPorts p;
            p.isPpanel = [] { return false; };
            p.isSspanelMetron = [] { return false; };
            p.sendCode = sendCode;
            p.messages = []() -> const S& { return english(); };
            p.clock = &clock;
            auto* state = new RegisterState(p, navigator, toasts);
            state->setEmail(kEmail);
            running.emplace(state->sendCode());
            return std::unique_ptr<QObject>(state);
        }
        case Pending::changePassword: {
            ChangePasswordPorts p;
            p.changePassword = [this](QString, QString) -> QCoro::Task<ApiResult<bool>> {
                co_await hold(QStringLiteral("changePassword"));
                co_return ApiResult<bool>::success(true);
            };
            p.showSuccessDialog = [this]() -> QCoro::Task<> {
                effects << QStringLiteral("dialog");
                co_return;
            };
            p.signOut = [this]() -> QCoro::Task<> {
                effects << QStringLiteral("signOut");
                co_return;
            };
            p.messages = []() -> const S& { return english(); };
            auto* state = new ChangePasswordState(p, navigator, toasts);
            state->setCurrentPassword(QStringLiteral("old-secret-1"));
            state->setNewPassword(QStringLiteral("new-secret-12"));
            state->setConfirmPassword(QStringLiteral("new-secret-12"));
            running.emplace(state->submit());
            return std::unique_ptr<QObject>(state);
        }
        case Pending::signIn: {
            LoginPorts p;
            p.signIn = [this](QString, QString) -> QCoro::Task<AuthResult> {
                co_await hold(QStringLiteral("signIn"));
                co_return AuthResult::ok();
            };
            p.isLoggedIn = []() -> QCoro::Task<bool> { co_return true; };
            p.preferences = &prefs;
            p.secure = &secure;
            p.messages = []() -> const S& { return english(); };
            auto* state = new LoginState(p, navigator, toasts);
            state->setEmail(kEmail);
            state->setPassword(QStringLiteral("pw-of-the-leaver"));
            running.emplace(state->login());
            return std::unique_ptr<QObject>(state);
        }
        case Pending::tokenExpiry: {
            RootPorts p;
            p.navigator = [this]() -> NavigatorPort* { return &navigator; };
            p.userLogout = [this]() -> QCoro::Task<> { co_await hold(QStringLiteral("userLogout")); };
            p.authLogout = [this]() -> QCoro::Task<> {
                effects << QStringLiteral("authLogout");
                co_return;
            };
            p.toast = [this](const QString& text) { toasts.shown << text; };
            p.clock = &clock;
            auto* state = new RootState(p);
            running.emplace(state->handleTokenExpired(std::nullopt));
            return std::unique_ptr<QObject>(state);
        }
        }
        return nullptr;
    }
    // Answers the held request and waits for the screen's handler to end.
    void answer() {
        gate.resolve(QVariant());
        if (running) {
            QCoro::Task<> task = std::move(*running);
            running.reset();
            runTask(std::move(task));
        }
    }
};

// A source whose first page is held until the test lets it through.
class HeldImages : public QObject, public ImageSource {
    Q_OBJECT
public:
    QCoro::Task<QImage> load(QString, std::function<void(qint64, qint64)> progress) override {
        progress(10, 100);
        const QImage image = co_await awaitSignal(this, &HeldImages::arrived);
        co_return QImage(image);
    }
signals:
    void arrived(const QImage& image);
};

class NoSource : public NoticeSource {
public:
    QCoro::Task<ApiResult<NoticePage>> fetchNotices(int, bool) override {
        co_return ApiResult<NoticePage>::success(NoticePage{});
    }
    bool isCacheFresh() const override { return false; }
    std::optional<NoticePage> cachedPage() const override { return std::nullopt; }
};

class OnePage : public NoSource {
public:
    QList<Notice> notices;
    QCoro::Task<ApiResult<NoticePage>> fetchNotices(int, bool) override {
        NoticePage page;
        page.notices = notices;
        co_return ApiResult<NoticePage>::success(page);
    }
};

QList<Notice> popupNotices(int count) {
    QList<Notice> list;
    for (int i = 0; i < count; ++i) {
        Notice n;
        n.id = 100 + i;
        n.title = QStringLiteral("Maintenance %1").arg(i);
        n.createdAt = 1'700'000'000 + i;
        n.tags = {QStringLiteral("弹窗")};
        list.append(n);
    }
    return list;
}

// A store holding a value large enough that its rewrites go to the writer thread: a write then
// suspends its caller, as it does on a store with a stored subscription.
void makeWritesSuspend(SecureStorage& store) {
    runTask(store.set(QStringLiteral("bulk"), QString(SecureStorage::kWriteAtOnceBytes, QLatin1Char('x'))));
}

enum class Animated { imageViewer, connectButton, navBar, noticeButton };
} // namespace

Q_DECLARE_METATYPE(Pending)
Q_DECLARE_METATYPE(Animated)

// What a screen leaves behind when it goes: a request answered after it closed changes nothing, a
// timer it ran never fires again, and an animated view opened and closed over and over leaves no
// animation, timer or object of its own running.
class ScreenReleaseTest : public QObject {
    Q_OBJECT
private slots:
    void init() { AnimationClock::shared().setManual(true); }
    void cleanup() { AnimationClock::shared().setManual(false); }

    // Each screen once kept open (the answer has its effect, so the fake is live) and once closed
    // before the answer (no toast, no navigation, no dialog, no timer).
    void requestAnsweredAfterClose_data() {
        QTest::addColumn<Pending>("which");
        QTest::addColumn<QStringList>("openEffects"); // what the open screen does with the answer
        const S& s = english();
        QTest::newRow("forgot password: code")
            << Pending::forgotCode << QStringList{s.verificationCodeSent()};
        QTest::newRow("register: code") << Pending::registerCode << QStringList{s.verificationCodeSent()};
        QTest::newRow("change password")
            << Pending::changePassword << QStringList{"dialog", "signOut", "/login"};
        QTest::newRow("sign-in") << Pending::signIn << QStringList{"/main"};
        QTest::newRow("expired session sign-out")
            << Pending::tokenExpiry << QStringList{"authLogout", "/login", s.sessionExpired()};
    }
    void requestAnsweredAfterClose() {
        QFETCH(Pending, which);
        QFETCH(QStringList, openEffects);
        for (const bool closeFirst : {false, true}) {
            PendingRig rig;
            std::unique_ptr<QObject> screen = rig.open(which);
            QCOMPARE(rig.gate.pushed.size(), 1); // held at the gate
            ReleaseProbe probe(&rig.clock);
            if (closeFirst) {
                probe.watch(screen.get());
                screen.reset();
            }
            rig.answer();
            const QStringList done = rig.toasts.shown + rig.effects + rig.navigator.replaced;
            if (!closeFirst) {
                for (const QString& effect : openEffects)
                    QVERIFY2(done.contains(effect), qPrintable(effect + QStringLiteral(" missing: ") +
                                                               done.join(QStringLiteral(", "))));
                continue;
            }
            QCOMPARE(rig.toasts.shown, QStringList());
            QCOMPARE(rig.navigator.replaced, QStringList());
            QCOMPARE(rig.navigator.pushed, QStringList());
            QCOMPARE(rig.navigator.popped.size(), 0);
            // The sign-out of an expired session still ends; only the screen's own steps stop.
            QCOMPARE(rig.effects, which == Pending::tokenExpiry ? QStringList{"authLogout"} : QStringList());
            QVERIFY_RELEASED(probe);
        }
    }

    // The root goes (the window closes) while its start gate waits: its listeners on the app's
    // buses and its clock warning go with it, and news arriving afterwards reaches nothing.
    void rootViewLeavesTheServicesClean() {
        FakeClock clock;
        SubscriptionEventBus bus;
        CoreWarningBus warnings;
        TimeCheckService clockCheck;
        clockCheck.sources.clear();
        AppServices services;
        services.subscriptionEvents = &bus;
        services.coreWarnings = &warnings;
        services.clockCheck = &clockCheck;
        int logouts = 0;
        RootPorts ports;
        ports.isLoggedIn = []() -> QCoro::Task<bool> { co_return false; };
        ports.userLogout = [&logouts]() -> QCoro::Task<> {
            ++logouts;
            co_return;
        };
        ports.authLogout = [&logouts]() -> QCoro::Task<> {
            ++logouts;
            co_return;
        };
        ports.clock = &clock;
        ReleaseProbe probe(&clock);
        auto* root = new RootView(services, ports);
        QCOMPARE(bus.listenerCount(), 1);
        QVERIFY(bool(clockCheck.presentWarning));
        QVERIFY(probe.running() > 0); // the gate's minimum wait
        probe.watch(root);
        delete root;
        QCOMPARE(bus.listenerCount(), 0);
        QVERIFY(!clockCheck.presentWarning);
        bus.fire(SubscriptionEventType::tokenExpired);
        emit warnings.warningRaised(CoreWarning{});
        QCoreApplication::processEvents();
        clock.advanceMs(RootState::kMinimumGateMs * 10);
        QCOMPARE(logouts, 0);
        QVERIFY_RELEASED(probe);
    }

    // The remembered credentials are read after a move of old plain ones into the secure store:
    // the screen closing during that move ends the read quietly.
    void signInClosedWhileCredentialsMove() {
        PendingRig rig;
        rig.prefs.setString(QStringLiteral("saved_email"), kEmail);
        rig.prefs.setBool(QStringLiteral("remember_password"), true);
        makeWritesSuspend(rig.secure);
        LoginPorts p;
        p.preferences = &rig.prefs;
        p.secure = &rig.secure;
        p.messages = []() -> const S& { return english(); };
        auto state = std::make_unique<LoginState>(p, rig.navigator, rig.toasts);
        QCoro::Task<> loading = state->loadSavedCredentials();
        QVERIFY(!loading.isReady()); // in the middle of the move
        state.reset();
        runTask(std::move(loading));
        // The move itself is the store's and still completes.
        QCOMPARE(runTask(rig.secure.get(QStringLiteral("secure_saved_email"))),
                 std::optional<QString>(kEmail));
        QVERIFY(rig.toasts.shown.isEmpty());
    }

    // The bell's state waits for the update check before it shows pop-ups, and for the read-marks
    // store before it moves the dot; gone meanwhile, it shows and changes nothing.
    void noticeStateClosedWhileTheStoreAnswers() {
        for (const bool closeFirst : {false, true}) {
            QTemporaryDir dir;
            SecureStorage secure(dir.filePath(QStringLiteral(".secure_storage.dat")));
            makeWritesSuspend(secure);
            NoticeStorage marks(secure);
            NoSource source;
            auto state = std::make_unique<NoticeButtonState>(&source, &marks);
            int presented = 0;
            // The pop-ups wait for the start-up update check, held here until the test lets it end.
            FakeNavigator updateCheck;
            state->waitForUpdateCheck = [&updateCheck]() -> QCoro::Task<> {
                QCoro::Task<QVariant> waiting = updateCheck.push(QStringLiteral("updateCheck"));
                co_await std::move(waiting);
            };
            state->popupOnce = [] { return true; };
            state->presentPopups = [&presented](QList<Notice>) -> QCoro::Task<> {
                ++presented;
                co_return;
            };
            QCoro::Task<> popups = state->showPopupNotices(popupNotices(3));
            QCoro::Task<> marking = state->markRead(7);
            QCOMPARE(updateCheck.pushed.size(), 1);
            QVERIFY(!marking.isReady()); // the mark is being written
            if (closeFirst)
                state.reset();
            updateCheck.resolve(QVariant());
            runTask(std::move(popups));
            runTask(std::move(marking));
            QCOMPARE(presented, closeFirst ? 0 : 1);
            // The mark is the store's and is kept either way.
            QVERIFY(runTask(marks.isRead(7)));
        }
    }

    // Closing a page while its countdown or reset timer runs cancels the timer: no tick arrives.
    void timerCancelledWhenThePageCloses_data() {
        QTest::addColumn<QString>("page");
        QTest::newRow("forgot-password countdown") << "forgot";
        QTest::newRow("register countdown") << "register";
        QTest::newRow("device block copied mark") << "deviceBlock";
    }
    void timerCancelledWhenThePageCloses() {
        QFETCH(QString, page);
        PendingRig rig;
        ReleaseProbe probe(&rig.clock);
        std::unique_ptr<QObject> state;
        if (page == QLatin1String("deviceBlock")) {
            struct Clip : ClipboardPort {
                void setText(const QString&) override {}
            };
            static Clip clipboard;
            DeviceBlockPorts p;
            p.email = [] { return kEmail; };
            p.locale = [] { return AppLocale(QStringLiteral("en")); };
            p.deviceLimit = [] { return DeviceLimitConfig(); };
            p.hasCustomerService = [] { return false; };
            p.websites = [] { return QList<OfficialWebsite>(); };
            p.clipboard = &clipboard;
            p.clock = &rig.clock;
            auto* block = new DeviceBlockState(p);
            block->copyEmail();
            state.reset(block);
        } else {
            state = rig.open(page == QLatin1String("forgot") ? Pending::forgotCode : Pending::registerCode);
            rig.answer();
        }
        QSignalSpy ticks(state.get(), SIGNAL(changed()));
        if (page != QLatin1String("deviceBlock")) {
            rig.clock.advanceSeconds(2);
            QVERIFY(ticks.size() > 0); // the countdown runs
        }
        QVERIFY(probe.running() > 0);
        probe.watch(state.get());
        const qsizetype before = ticks.size();
        state.reset();
        QCOMPARE(probe.running(), 0);
        rig.clock.advanceSeconds(3600);
        QCOMPARE(ticks.size(), before);
        QVERIFY_RELEASED(probe);
    }

    // Open and close each animated view, several times and at different points of its
    // animations: nothing of it keeps running.
    void animatedViewsLeaveNothingRunning_data() {
        QTest::addColumn<Animated>("view");
        QTest::newRow("image viewer") << Animated::imageViewer;
        QTest::newRow("connect button") << Animated::connectButton;
        QTest::newRow("navigation bar") << Animated::navBar;
        QTest::newRow("notice button") << Animated::noticeButton;
    }
    void animatedViewsLeaveNothingRunning() {
        QFETCH(Animated, view);
        AnimationClock& clock = AnimationClock::shared();
        QTemporaryDir dir;
        SecureStorage secure(dir.filePath(QStringLiteral(".secure_storage.dat")));
        NoticeStorage marks(secure);
        OnePage notices;
        notices.notices = popupNotices(2); // unread: the dot pulses
        HeldImages images;
        QWidget window;
        window.resize(400, 700);
        auto* overlay = new OverlayLayer(&window);
        window.show();
        for (int round = 0; round < 4; ++round) {
            ReleaseProbe probe;
            auto* page = new QWidget(&window);
            page->resize(400, 700);
            switch (view) {
            case Animated::imageViewer: {
                auto* viewer = new FullScreenImageViewer(page);
                viewer->resize(400, 700);
                viewer->open(QStringLiteral("https://example.com/shot.png"), images);
                if (round % 2) {
                    QImage image(40, 40, QImage::Format_ARGB32);
                    image.fill(Qt::blue);
                    emit images.arrived(image);
                    QCoreApplication::processEvents();
                }
                viewer->toggleZoom(QPointF(20, 20)); // closed mid-zoom
                break;
            }
            case Animated::connectButton: {
                auto* button = new ConnectButton(Icon::power, QColor(0x4ADE80), 90, page);
                // Connected breathes and ripples, connecting spins: both loop for ever.
                button->setState(round % 2 == 0, round % 2 == 1);
                QVERIFY(button->breathing() || button->spinning());
                break;
            }
            case Animated::navBar: {
                auto* bar = new FloatingNavBar({Icon::home, Icon::store, Icon::person}, page);
                bar->resize(400, 700);
                bar->setCurrentIndex(1 + round % 2); // closed mid-slide
                break;
            }
            case Animated::noticeButton: {
                auto* state = new NoticeButtonState(&notices, &marks);
                auto* bell = new NoticeButton(state, overlay, page);
                state->setParent(bell);
                runTask(state->loadInitial());
                QVERIFY(state->anyUnread());
                if (round % 2)
                    bell->openPanel(); // closed while the panel grows in
                break;
            }
            }
            page->show();
            clock.advance(50);
            QVERIFY2(probe.running() > 0, "the view animates while it is open");
            probe.watch(page);
            QPointer<QWidget> panel;
            if (auto* bell = page->findChild<NoticeButton*>())
                panel = bell->panel();
            delete page;
            // The bell's panel lies on the overlay, outside the page: it goes with the bell at once,
            // and a click that still reaches it before its deletion goes nowhere.
            QVERIFY(overlay->entries().isEmpty());
            if (panel) {
                QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 650),
                                  panel->mapToGlobal(QPointF(5, 650)), Qt::LeftButton, Qt::LeftButton, {});
                QCoreApplication::sendEvent(panel, &press);
                probe.watch(panel);
            }
            QCOMPARE(probe.running(), 0);
            clock.advance(5000);
            QVERIFY_RELEASED(probe);
        }
        // A late image for a viewer that went lands nowhere.
        emit images.arrived(QImage());
        QCoreApplication::processEvents();
        QCOMPARE(clock.activeCount(), 0);
    }
};

TELVO_TEST(ScreenReleaseTest)
#include "ScreenReleaseTest.moc"
