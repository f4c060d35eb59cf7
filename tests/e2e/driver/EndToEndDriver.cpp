// telvo-e2e-driver: the host's window with App's own entry point in one process, driven through
// its widgets by object name as a user would. The desktop's proxy settings are a layer of this
// program (never the machine's), and the privileged channel refuses, so nothing outside the test's
// home changes. It writes a report of each step (passed or not, its detail, its time) as JSON.
//
//   telvo-e2e-driver --config-url URL --report FILE [--email E --password P] [--end-by-signal TERM|HUP]
//   telvo-e2e-driver --monkey SEED [--monkey-seconds N] [--monkey-skip tray-ticks|panel-restarts]
//                    --panel-program PROGRAM [--panel-argument ARG...] --report FILE
//                    [--journey tray|expired-session|quit-while-connecting|reload-then-quit]
//
// With --end-by-signal the run stops after its connect step and raises that signal at itself: the
// host's quit path (its signal handling, its shutdown clean-up, App's stop of the core) ends it.
// With --monkey it takes seeded random steps instead of the journey (Monkey.h), against a demo panel
// it starts itself so that it can restart it; a UI thread stuck for over a second ends the run.
#include "MainWindow.h"
#include "Monkey.h"
#include "support/DesktopUrlRecorder.h"
#include "support/ScopedInstance.h"

#include "base/AllocatorArenas.h"
#include "base/Json.h"
#include "core/ProxyService.h"
#include "coreconfig/ControllerEndpoint.h"
#include "coreconfig/GeodataService.h"
#include "coreconfig/ProxyPortService.h"
#include "diagnostics/FrameMonitor.h"
#include "diagnostics/LogService.h"
#include "l10n/Localizations.h"
#include "l10n/MessageCatalogue.h"
#include "platform/ToolRunner.h"
#include "platform/linux/LinuxNetworkSetup.h"
#include "shell/ServiceWiring.h"
#include "ui/desktop/WindowService.h"
#include "ui/kit/Controls.h"
#include "ui/screens/home/ConnectionSettingsCard.h"
#include "ui/screens/home/MainScreenView.h"
#include "ui/screens/root/RootView.h"
#include "ui/state/LocaleProvider.h"
#include "ui/state/home/ConnectionSettingsState.h"
#include "ui/state/home/NodeSelectionState.h"
#include "ui/tray/TrayPlatform.h"

#include <BinaryMessenger.h>
#include <BuildSettings.h>
#include <Elevation.h>
#include <EngineHandle.h>
#include <HostChannels.h>
#include <HostToolRunner.h>
#include <LoginItem.h>
#include <PrivilegedProxyChannel.h>
#include <QuitSignals.h>
#include <ShutdownHandler.h>
#include <SystemProxyCleanup.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <functional>

#include <unistd.h>

extern "C" int telvo_app_main(TelvoEngineHandle* engine);

namespace {
constexpr int kStepTimeoutMs = 60000; // generous: a loaded machine may be slow, never wrong

// The desktop's proxy settings as a store of this process: gsettings reads and writes go here; every
// other program runs for real (the stand-in core above all).
class DesktopSettingsRunner : public ProcessToolRunner {
public:
    QMap<QString, QString> values; // "<schema> <key>" -> value as gsettings prints it
    QStringList writes;

    // One gsettings run against the store: what it prints.
    QByteArray gsettings(const QStringList& arguments) {
        const QString key = arguments.value(1) + QLatin1Char(' ') + arguments.value(2);
        if (arguments.value(0) == QLatin1String("set")) {
            values.insert(key, arguments.value(3));
            writes << key + QLatin1Char('=') + arguments.value(3);
        } else if (arguments.value(0) == QLatin1String("get")) {
            return (values.value(key, key.endsWith(QLatin1String(" mode")) ? QStringLiteral("'none'")
                                                                           : QStringLiteral("''")) +
                    QLatin1Char('\n'))
                .toUtf8();
        }
        return {};
    }

    QCoro::Task<ToolResult> run(QString program, QStringList arguments, int timeoutMs,
                                QByteArray stdinData) override {
        if (program == LinuxNetworkSetup::kGsettings) {
            ToolResult r;
            r.started = true;
            r.exitCode = 0;
            r.stdoutData = gsettings(arguments);
            co_return r;
        }
        // The desktop's file manager is not opened from a test.
        if (program == QLatin1String("xdg-open")) {
            ToolResult r;
            r.started = true;
            r.exitCode = 0;
            co_return r;
        }
        if (program.endsWith(QLatin1String("pkexec"))) {
            ToolResult r;
            r.started = true;
            r.exitCode = 126; // the prompt dismissed
            co_return r;
        }
        ToolResult r = co_await ProcessToolRunner::run(program, arguments, timeoutMs, stdinData);
        co_return r;
    }
    bool proxyOn() const {
        return values.value(LinuxNetworkSetup::kSchema + QStringLiteral(" mode")) ==
               QLatin1String("'manual'");
    }
};

// The host's shutdown clean-up reads and writes the same store; it refuses every other program.
class DesktopSettingsHostRunner : public HostToolRunner {
public:
    explicit DesktopSettingsHostRunner(DesktopSettingsRunner& desktop) : m_desktop(desktop) {}
    HostToolResult run(const QString& program, const QStringList& arguments, int,
                       const QByteArray&) override {
        HostToolResult r;
        if (program != LinuxNetworkSetup::kGsettings)
            return r;
        r.started = true;
        r.exitCode = 0;
        r.stdoutData = m_desktop.gsettings(arguments);
        return r;
    }

private:
    DesktopSettingsRunner& m_desktop;
};

class RefusingElevation : public Elevation {
public:
    AdminRunOutcome runAsAdministrator(const QString&) override {
        return AdminRunOutcome::failed(QStringLiteral("no administrator rights in this run"));
    }
};

// A loopback HTTP server that answers every request with one body.
class EchoServer : public QTcpServer {
public:
    static inline const QByteArray kBody = "telvo-e2e-through-the-core";
    int requests = 0;
    EchoServer() {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    if (!s->readAll().contains("\r\n\r\n"))
                        return;
                    ++requests;
                    s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(kBody.size()) +
                             "\r\nConnection: close\r\n\r\n" + kBody);
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
};

// The end of the app's encrypted log in this home, for a failed step's report.
QString logTail() {
    QString text;
    const QDir logs(LogService::instance()->logsDirectory());
    for (const QFileInfo& f : logs.entryInfoList({QStringLiteral("app_*.log")}, QDir::Files, QDir::Name)) {
        QFile file(f.filePath());
        if (file.open(QIODevice::ReadOnly))
            text += LogService::readDecrypted(file.readAll());
    }
    return text.right(6000);
}

// Runs the event loop until `condition` holds or the time is up. The loop waits for the next event
// instead of sleeping between checks, so a timed step counts no sleep of ours; a short timer wakes it
// for the conditions only time changes.
bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    QTimer wake;
    wake.start(5);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Notes the first paint of a widget named `name` or of one inside it, from the whole application's
// events (the page may paint before a step looks for it). Once that paint has returned, the line
// `line` goes to standard output, so a benchmark can time the frame from the process's start.
class PaintWatch : public QObject {
public:
    PaintWatch(QString name, QByteArray line) : m_name(std::move(name)), m_line(std::move(line)) {
        qApp->installEventFilter(this);
    }
    bool painted() const { return m_painted; }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (m_painted || event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        for (QObject* o = watched; o; o = o->parent())
            if (o->objectName() == m_name) {
                qApp->removeEventFilter(this);
                QTimer::singleShot(0, this, [this] {
                    m_painted = true;
                    std::fputs(m_line.constData(), stdout);
                    std::fflush(stdout);
                });
                break;
            }
        return false;
    }

private:
    QString m_name;
    QByteArray m_line;
    bool m_painted = false;
};

// Counts the paints of one widget.
class PaintCounter : public QObject {
public:
    PaintCounter(QWidget* widget, int& paints) : m_widget(widget), m_paints(paints) {
        widget->installEventFilter(this);
    }
    ~PaintCounter() override {
        if (m_widget)
            m_widget->removeEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++m_paints;
        return false;
    }

private:
    QPointer<QWidget> m_widget;
    int& m_paints;
};

qint64 residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+) kB"))
                                          .match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// Every named widget that has been shown, however briefly.
class ShownRecorder : public QObject {
public:
    QSet<QString> names;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType() && !watched->objectName().isEmpty())
            names.insert(watched->objectName());
        return false;
    }
};

// A step failed: its text goes into the report and the run stops there.
struct StepFailed {
    QString detail;
};

class Driver {
public:
    Driver(MainWindow& window, DesktopSettingsRunner& desktop, DesktopUrlRecorder& urls,
           QElapsedTimer& sinceStart, const PaintWatch& loginPaint, QString email, QString password,
           int endSignal, QString journey = {}, QString panelBase = {})
        : m_window(window), m_desktop(desktop), m_urls(urls), m_sinceStart(sinceStart),
          m_email(std::move(email)), m_password(std::move(password)), m_endSignal(endSignal),
          m_loginPaint(loginPaint), m_journey(std::move(journey)), m_panelBase(std::move(panelBase)) {}

    Json run() {
        Json report = {{"steps", Json::array()}};
        for (const auto& [name, body] : steps()) {
            QElapsedTimer t;
            t.start();
            Json step = {{"name", name.toStdString()}};
            try {
                body();
                step["ok"] = true;
            } catch (const StepFailed& f) {
                step["ok"] = false;
                step["detail"] = f.detail.toStdString();
                step["log"] = logTail().toStdString();
            }
            step["ms"] = t.elapsed();
            const bool ok = step["ok"].get<bool>();
            report["steps"].push_back(step);
            if (!ok)
                break;
        }
        report["timings"] = m_timings;
        report["systemProxyWrites"] = m_desktop.writes.join(QLatin1Char(';')).toStdString();
        return report;
    }

private:
    using Step = std::pair<QString, std::function<void()>>;

    std::vector<Step> steps() {
        std::vector<Step> all = {
            {"login screen", [this] { loginScreen(); }},
            {"sign in", [this] { signIn(); }},
            {"plan", [this] { seePlan(); }},
            {"pick a node", [this] { pickNode(); }},
            {"connect", [this] { connectProxy(); }},
        };
        if (m_journey == QLatin1String("tray")) {
            all.resize(2); // signed in
            const std::vector<Step> tray = trayJourney();
            all.insert(all.end(), tray.begin(), tray.end());
            return all;
        }
        if (m_journey == QLatin1String("quit-while-connecting")) {
            all.resize(4); // signed in, a node picked
            // The run quits when its steps return: the connect is still under way then.
            all.emplace_back("connect, then quit at once", [this] { tap(QStringLiteral("home.connect")); });
            return all;
        }
        if (m_journey == QLatin1String("reload-then-quit")) {
            all.resize(2);
            all.emplace_back("tray: reload, then quit while it runs", [this] { reloadThenQuit(); });
            return all;
        }
        if (m_journey == QLatin1String("gaps")) {
            all.resize(2); // signed in
            const std::vector<Step> gaps = gapJourney();
            all.insert(all.end(), gaps.begin(), gaps.end());
            return all;
        }
        if (m_journey == QLatin1String("expired-session")) {
            all.resize(2);
            all.insert(all.end(), {{"expire the session", [this] { expireSession(); }},
                                   {"connect after the session ended", [this] { connectAfterExpiry(); }}});
            return all;
        }
        if (m_endSignal) {
            // The handler only notes the signal; the main loop ends once this run returns to it.
            all.emplace_back("signal", [this] { ::kill(::getpid(), m_endSignal); });
            return all;
        }
        all.insert(all.end(), {
                                  {"traffic through the mixed port", [this] { traffic(); }},
                                  {"switch mode", [this] { switchMode(); }},
                                  {"latency labels", [this] { latencyLabels(); }},
                                  {"shop purchase", [this] { purchase(); }},
                                  {"notice", [this] { notice(); }},
                                  {"ticket", [this] { ticket(); }},
                                  {"links", [this] { links(); }},
                                  {"language", [this] { language(); }},
                                  {"sign out", [this] { signOut(); }},
                                  {"sign in again", [this] { signInAgain(); }},
                              });
        return all;
    }

    // ---- finding and tapping ----

    // The shown widget with that name (the newest when a route is stacked on another).
    QWidget* shown(const QString& name) const {
        const QList<QWidget*> all = m_window.findChildren<QWidget*>(name);
        for (auto it = all.crbegin(); it != all.crend(); ++it)
            if ((*it)->isVisible())
                return *it;
        return nullptr;
    }
    // The named widgets on screen, for a failure's text.
    QString shownNames() const {
        QStringList names;
        for (QWidget* w : m_window.findChildren<QWidget*>())
            if (w->isVisible() && !w->objectName().isEmpty() &&
                !w->objectName().startsWith(QLatin1String("qt_")))
                names << w->objectName();
        names.removeDuplicates();
        return names.join(QLatin1Char(' '));
    }
    QWidget* shownMatching(const QRegularExpression& name) const {
        const QList<QWidget*> all = m_window.findChildren<QWidget*>(name);
        for (QWidget* w : all)
            if (w->isVisible())
                return w;
        return nullptr;
    }
    void waitUntil(const std::function<bool()>& condition, const QString& what) {
        if (!waitFor(condition, kStepTimeoutMs))
            throw StepFailed{QStringLiteral("timed out waiting for ") + what + QStringLiteral(" (route ") +
                             route() + QStringLiteral("; shown: ") + shownNames() + QLatin1Char(')')};
    }
    QWidget* waitShown(const QString& name) {
        QWidget* found = nullptr;
        waitUntil([&] { return (found = shown(name)) != nullptr; }, name);
        return found;
    }
    QWidget* waitShownMatching(const QString& pattern) {
        const QRegularExpression re(pattern);
        QWidget* found = nullptr;
        waitUntil([&] { return (found = shownMatching(re)) != nullptr; }, pattern);
        return found;
    }
    static void tapAt(QWidget* w, QPoint at) { QTest::mouseClick(w, Qt::LeftButton, {}, at); }
    static void tap(QWidget* w) { tapAt(w, w->rect().center()); }
    // Screens rebuild their widgets as their state changes, so a widget is looked up again for
    // each check.
    void tap(const QString& name) {
        QWidget* w = nullptr;
        waitUntil([&] { return (w = shown(name)) != nullptr && w->isEnabled(); },
                  name + QStringLiteral(" enabled"));
        tap(w);
    }
    QString route() const {
        RootView* root = RootView::current();
        return root ? root->navigator().currentRoute() : QStringLiteral("(no root)");
    }
    // The back key on the root navigator, as the window's Escape.
    void back() {
        if (RootView* root = RootView::current())
            QTest::keyClick(&root->navigator(), Qt::Key_Escape);
    }
    void backTo(const QString& wanted) {
        waitUntil(
            [&] {
                if (route() == wanted)
                    return true;
                back();
                return route() == wanted;
            },
            QStringLiteral("route ") + wanted);
    }
    void tab(int index) {
        auto* bar = qobject_cast<FloatingNavBar*>(waitShown(QStringLiteral("main.navBar")));
        if (!bar)
            throw StepFailed{QStringLiteral("no navigation bar")};
        const QRectF r = bar->barRect();
        const qreal item = bar->itemWidth();
        const bool rtl = bar->layoutDirection() == Qt::RightToLeft;
        const qreal x = rtl ? r.right() - FloatingNavBar::kPadding - (index + 0.5) * item
                            : r.left() + FloatingNavBar::kPadding + (index + 0.5) * item;
        tapAt(bar, QPointF(x, r.center().y()).toPoint());
        waitUntil(
            [&] {
                auto* shownBar = qobject_cast<FloatingNavBar*>(shown(QStringLiteral("main.navBar")));
                return shownBar && shownBar->currentIndex() == index;
            },
            QStringLiteral("tab %1").arg(index));
    }
    void type(const QString& field, const QString& text) {
        auto* f = qobject_cast<TextField*>(waitShown(field));
        if (!f)
            throw StepFailed{field + QStringLiteral(" is not a text field")};
        tap(f->edit());
        QTest::keyClicks(f->edit(), text);
    }
    static QString labelText(QWidget* w) {
        if (auto* label = qobject_cast<QLabel*>(w))
            return label->text();
        if (!w)
            return {};
        const QString text = w->property("text").toString();
        return text.isEmpty() ? w->accessibleName() : text;
    }

    // ---- the steps ----

    void loginScreen() {
        waitShown(QStringLiteral("login"));
        waitUntil([this] { return m_loginPaint.painted(); }, QStringLiteral("the login page painted"));
        m_timings["startToLoginMs"] = m_sinceStart.elapsed();
        // Set before sign-in, as a user's saved setting is: the core that starts in the background
        // after sign-in already listens there, and the connect does not restart it for a new port.
        usePickedMixedPort();
    }

    void signIn() {
        type(QStringLiteral("login.email"), m_email);
        type(QStringLiteral("login.password"), m_password);
        QElapsedTimer t;
        t.start();
        tap(QStringLiteral("login.submit"));
        // An account with several subscriptions chooses one first.
        waitUntil(
            [&] {
                if (QWidget* picker = shown(QStringLiteral("ppanelPicker.option.0"))) {
                    tap(picker);
                    if (QWidget* confirm = shown(QStringLiteral("ppanelPicker.confirm")))
                        tap(confirm);
                }
                return shown(QStringLiteral("home")) != nullptr;
            },
            QStringLiteral("the main screen"));
        m_timings["signInToMainMs"] = t.elapsed();
        waitShown(QStringLiteral("home.nodeCard"));
    }

    void seePlan() {
        tab(2);
        const QString plan = QStringLiteral("profile.planName");
        waitUntil([&] { return !labelText(shown(plan)).trimmed().isEmpty(); },
                  QStringLiteral("the plan's name"));
        m_timings["planName"] = labelText(shown(plan)).toStdString();
        tab(0);
    }

    // Taps the home screen's node card until the node page is up: right after sign-in the card
    // answers "reloading nodes" until the subscription is in, as it would for a quick user.
    void openNodePage() {
        QElapsedTimer sinceTap;
        waitUntil(
            [&] {
                if (shown(QStringLiteral("nodes.page")))
                    return true;
                QWidget* card = shown(QStringLiteral("home.nodeCard"));
                if (card && (!sinceTap.isValid() || sinceTap.elapsed() > 1000)) {
                    tap(card);
                    sinceTap.start();
                }
                return false;
            },
            QStringLiteral("the node page"));
    }

    void pickNode() {
        openNodePage();
        // A node row other than the node in use.
        QAbstractItemView* list = nullptr;
        QModelIndex row;
        QString name;
        waitUntil(
            [&] {
                list = qobject_cast<QAbstractItemView*>(shown(QStringLiteral("nodes.list")));
                auto* model = list ? dynamic_cast<NodeListModel*>(list->model()) : nullptr;
                if (!model)
                    return false;
                for (int i = 0; i < model->rowCount(); ++i) {
                    const ProxyNode* n =
                        model->kindAt(i) == NodeListModel::RowKind::node ? model->nodeAt(i) : nullptr;
                    if (n && n->name != ProxyService::instance()->selectedNode()) {
                        row = model->index(i, 0);
                        name = n->name;
                        return true;
                    }
                }
                return false;
            },
            QStringLiteral("a node row"));
        // Signed in and idle: the subscription is in and the node page has painted its rows.
        PaintWatch rows(QStringLiteral("nodes.list"), "node-page-painted\n");
        list->viewport()->update();
        waitUntil([&] { return rows.painted(); }, QStringLiteral("the node rows painted"));
        QCoreApplication::processEvents();
        m_timings["idleRssKb"] = residentKb();
        // A long list lays its rows out in passes: the row has a place once it is on screen.
        waitUntil(
            [&] {
                list->scrollTo(row);
                return list->viewport()->rect().contains(list->visualRect(row).center());
            },
            QStringLiteral("the node row on screen"));
        tapAt(list->viewport(), list->visualRect(row).center());
        waitUntil([&] { return ProxyService::instance()->selectedNode() == name; },
                  QStringLiteral("node ") + name + QStringLiteral(" selected"));
        m_timings["node"] = name.toStdString();
        if (shown(QStringLiteral("nodes.page")))
            backTo(kMainRoute);
    }

    // The core's mixed port on one the system picks, as a user would set it in the settings:
    // another program (or another run of these journeys) may hold the usual one.
    void usePickedMixedPort() {
        int port = 0;
        {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, 0))
                throw StepFailed{QStringLiteral("no local port to pick")};
            port = probe.serverPort();
        }
        bool done = false;
        QString failure;
        const auto set = [](int port, bool& done, QString& failure) -> QCoro::Task<> {
            try {
                co_await ProxyPortService::instance()->setPort(port);
            } catch (const std::exception& e) {
                failure = QString::fromUtf8(e.what());
            }
            done = true;
        };
        QCoro::Task<> setting = set(port, done, failure);
        waitUntil([&] { return done; }, QStringLiteral("the mixed port %1 set").arg(port));
        if (!failure.isEmpty())
            throw StepFailed{failure};
    }

    void connectProxy() {
        QElapsedTimer t;
        t.start();
        tap(QStringLiteral("home.connect"));
        waitUntil([] { return ProxyService::instance()->isRunning(); }, QStringLiteral("connected"));
        m_timings["connectMs"] = t.elapsed();
        waitUntil([this] { return m_desktop.proxyOn(); }, QStringLiteral("the system proxy on"));
        m_timings["mixedPort"] = ProxyPortService::instance()->mixedPort();
    }

    void traffic() {
        EchoServer server;
        if (!server.listen(QHostAddress::LocalHost, 0))
            throw StepFailed{QStringLiteral("the local server cannot listen")};
        const int port = ProxyPortService::instance()->mixedPort();
        QTcpSocket socket;
        QByteArray reply;
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { reply += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, quint16(port));
        waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; },
                  QStringLiteral("the mixed port %1").arg(port));
        const QByteArray target = "http://127.0.0.1:" + QByteArray::number(server.serverPort()) + "/e2e";
        socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                     QByteArray::number(server.serverPort()) + "\r\nConnection: close\r\n\r\n");
        waitUntil([&] { return reply.contains(EchoServer::kBody); },
                  QStringLiteral("the reply through the core"));
        if (server.requests != 1 || !reply.startsWith("HTTP/1.1 200"))
            throw StepFailed{QString::fromUtf8(reply.left(200))};
        m_timings["mixedPort"] = port;
    }

    void switchMode() {
        openNodePage();
        auto* modes = qobject_cast<ModeSelector*>(waitShown(QStringLiteral("connectionCard.modes")));
        if (!modes)
            throw StepFailed{QStringLiteral("no mode selector")};
        const QString before = ProxyService::instance()->selectedMode();
        const int target = ConnectionSettingsState::kModes.indexOf(modes->mode()) == 0 ? 1 : 0;
        tapAt(modes, modes->optionRect(target).center().toPoint());
        waitUntil([&] { return ProxyService::instance()->selectedMode() != before; },
                  QStringLiteral("the mode to change"));
        m_timings["mode"] = ProxyService::instance()->selectedMode().toStdString();
        backTo(kMainRoute);
    }

    // The node rows once every node has its latency result, in a language of each direction whose
    // "Timeout" is long: neither a latency label nor a row's title may be cut.
    void latencyLabels() {
        const QString original = LocaleProvider::instance()->localeTag();
        for (const QString& tag : {QStringLiteral("en"), QStringLiteral("ar")}) {
            chooseLanguage(tag);
            backTo(kMainRoute);
            tab(0);
            openNodePage();
            tap(QStringLiteral("nodes.latencyTest"));
            auto* list = qobject_cast<QAbstractItemView*>(waitShown(QStringLiteral("nodes.list")));
            auto* model = list ? dynamic_cast<NodeListModel*>(list->model()) : nullptr;
            if (!model)
                throw StepFailed{QStringLiteral("no node list")};
            // The stand-in core answers each node's delay test (the demo nodes refuse: a delay error).
            waitUntil(
                [&] {
                    ProxyService* proxy = ProxyService::instance();
                    if (proxy->isTestingDelays())
                        return false;
                    const QHash<QString, int> delays = proxy->displayedDelays();
                    for (const ProxyNode& n : model->realNodes())
                        if (!delays.contains(n.name))
                            return false;
                    return true;
                },
                QStringLiteral("every node's latency"));
            PaintWatch rows(QStringLiteral("nodes.list"), {});
            list->viewport()->update();
            waitUntil([&] { return rows.painted(); }, QStringLiteral("the node rows painted"));
            if (const QString cut = list->property("telvoCutText").toString(); !cut.isEmpty())
                throw StepFailed{QStringLiteral("cut on the node page in ") + tag + QStringLiteral(": ") +
                                 cut};
            backTo(kMainRoute);
        }
        chooseLanguage(original);
        backTo(kMainRoute);
        tab(0);
    }

    void purchase() {
        tab(1);
        tap(waitShownMatching(QStringLiteral("^shop\\.plan\\.\\d+$")));
        // The order is placed and the shop moves on to paying it (or straight to its success); the
        // payment page is looked for among all pages shown since the tap.
        ShownRecorder pages;
        qApp->installEventFilter(&pages);
        tap(QStringLiteral("planSheet.buy"));
        waitUntil(
            [&] {
                if (route() == QLatin1String("/payment"))
                    pages.names.insert(route());
                for (const QString& name : pages.names)
                    if (name.contains(QLatin1String("/payment")) ||
                        name.startsWith(QLatin1String("payment")) ||
                        name == QLatin1String("purchaseSuccess") || name == QLatin1String("sspanelResult"))
                        return true;
                return false;
            },
            QStringLiteral("the payment step"));
        qApp->removeEventFilter(&pages);
        m_timings["purchaseRoute"] = route().toStdString();
        backTo(kMainRoute);
        tab(0);
    }

    void notice() {
        tap(QStringLiteral("noticeBell"));
        tap(waitShownMatching(QStringLiteral("^noticeRow_")));
        waitShown(QStringLiteral("noticeDetail"));
        waitUntil(
            [&] {
                if (!shown(QStringLiteral("noticeDetail")) && !shown(QStringLiteral("noticePanel")))
                    return true;
                back();
                return false;
            },
            QStringLiteral("the notice closed"));
    }

    void openMore() {
        tab(2);
        tap(QStringLiteral("profile.menu.more"));
        waitShown(QStringLiteral("moreOptions"));
    }

    void ticket() {
        openMore();
        tap(QStringLiteral("moreOptions.tickets"));
        tap(waitShownMatching(QStringLiteral("^ticketList\\.card\\.")));
        waitShown(QStringLiteral("ticketDetail.conversation"));
        waitShownMatching(QStringLiteral("^ticketDetail\\.message\\."));
        backTo(kMainRoute);
    }

    // Taps a link button and waits for the desktop to be handed exactly `url`.
    void opens(const QString& button, const QUrl& url) {
        const qsizetype before = m_urls.opened.size();
        tap(button);
        waitUntil([&] { return m_urls.opened.size() > before; }, button + QStringLiteral(" to open a link"));
        if (m_urls.opened.last() != url)
            throw StepFailed{button + QStringLiteral(" opened ") + m_urls.opened.last().toString() +
                             QStringLiteral(" instead of ") + url.toString()};
    }

    void links() {
        tab(2);
        opens(QStringLiteral("profile.quickLink.0"), QUrl(QStringLiteral("https://help.telvo.test/start")));
        openMore();
        tap(QStringLiteral("moreOptions.community"));
        opens(QStringLiteral("community.link.0"), QUrl(QStringLiteral("https://t.me/telvo_demo")));
        backTo(kMainRoute);
    }

    // The texts on screen (labels, buttons, painted rows by their accessible names).
    QStringList visibleTexts() const {
        QStringList texts;
        for (QWidget* w : m_window.findChildren<QWidget*>()) {
            if (!w->isVisible())
                continue;
            if (auto* label = qobject_cast<QLabel*>(w))
                texts << label->text();
            else if (auto* button = qobject_cast<QAbstractButton*>(w))
                texts << button->text();
            texts << w->accessibleName();
        }
        texts.removeAll(QString());
        return texts;
    }
    // Fails when a text on screen is one of `old`'s messages that the current locale words otherwise.
    void noTextOf(const AppLocale& old) {
        const S& before = lookupLocalizations(old);
        const S& now = currentMessages();
        QSet<QString> stale;
        for (int i = 0; i < S::messageCount; ++i) {
            const l10n::MessageInfo& info = l10n::messageInfo(i);
            if (info.argumentCount != 0)
                continue;
            const QString was = info.invoke(before, {}), is = info.invoke(now, {});
            if (!was.isEmpty() && was != is)
                stale.insert(was);
        }
        QStringList found;
        for (const QString& text : visibleTexts())
            if (stale.contains(text))
                found << text;
        found.removeDuplicates();
        if (!found.isEmpty())
            throw StepFailed{QStringLiteral("still in ") + old.toString() + QStringLiteral(": ") +
                             found.join(QStringLiteral(" | "))};
    }

    static bool sameTag(QString a, QString b) {
        return a.replace(QLatin1Char('-'), QLatin1Char('_')) == b.replace(QLatin1Char('-'), QLatin1Char('_'));
    }
    // Picks the language `tag` on the language page, opened from the more-options page.
    void chooseLanguage(const QString& tag) {
        openMore();
        tap(QStringLiteral("moreOptions.language"));
        QWidget* row = nullptr;
        const QRegularExpression rows(QStringLiteral("^language\\.row\\."));
        waitUntil(
            [&] {
                for (QWidget* w : m_window.findChildren<QWidget*>(rows))
                    if (w->isVisible() && sameTag(w->objectName().mid(13), tag))
                        row = w;
                return row != nullptr;
            },
            QStringLiteral("the row of ") + tag);
        tap(row);
        waitUntil([&] { return sameTag(LocaleProvider::instance()->localeTag(), tag); }, tag);
    }

    void language() {
        LocaleProvider* locale = LocaleProvider::instance();
        const QString original = locale->localeTag();
        chooseLanguage(QStringLiteral("ar"));
        waitUntil(
            [&] {
                QWidget* page = shown(QStringLiteral("language"));
                return page && page->isRightToLeft();
            },
            QStringLiteral("right-to-left"));
        // The picker, the more-options page under it and the profile: all in Arabic at once.
        const AppLocale start = AppLocale::fromTag(original);
        back();
        waitShown(QStringLiteral("moreOptions"));
        noTextOf(start);
        if (shown(QStringLiteral("moreOptions"))->layoutDirection() != Qt::RightToLeft)
            throw StepFailed{QStringLiteral("the more-options page stayed left-to-right")};
        backTo(kMainRoute);
        noTextOf(start);
        chooseLanguage(original);
        waitUntil(
            [&] {
                QWidget* page = shown(QStringLiteral("language"));
                return page && !page->isRightToLeft();
            },
            QStringLiteral("left-to-right"));
        back();
        waitShown(QStringLiteral("moreOptions"));
        noTextOf(AppLocale::fromTag(QStringLiteral("ar")));
        if (shown(QStringLiteral("moreOptions"))->layoutDirection() != Qt::LeftToRight)
            throw StepFailed{QStringLiteral("the more-options page stayed right-to-left")};
        backTo(kMainRoute);
    }

    // The "Logging out…" toast, while it is on screen.
    bool loggingOutShown() const { return visibleTexts().contains(currentMessages().loggingOut()); }

    void signOut() {
        tab(2);
        tap(QStringLiteral("profile.logout"));
        waitShown(QStringLiteral("login"));
        waitUntil([] { return !ProxyService::instance()->isRunning(); }, QStringLiteral("disconnected"));
        waitUntil([this] { return !m_desktop.proxyOn(); }, QStringLiteral("the system proxy off"));
        waitUntil([this] { return !loggingOutShown(); }, QStringLiteral("the logging-out toast to go"));
    }

    void signInAgain() {
        signIn();
        if (loggingOutShown())
            throw StepFailed{QStringLiteral("the logging-out toast is over the home screen")};
        tab(2);
        const QString plan = QStringLiteral("profile.planName");
        waitUntil([&] { return !labelText(shown(plan)).trimmed().isEmpty(); },
                  QStringLiteral("the plan again"));
        tab(0);
    }

#include "EndToEndJourneys.inc"

    MainWindow& m_window;
    DesktopSettingsRunner& m_desktop;
    DesktopUrlRecorder& m_urls;
    QElapsedTimer& m_sinceStart;
    QString m_email;
    QString m_password;
    int m_endSignal;
    Json m_timings = Json::object();
    const PaintWatch& m_loginPaint;
    QString m_journey;
    QString m_panelBase;
};
} // namespace

int main(int argc, char** argv) {
    // The allocator as Telvo's main sets it up.
    limitAllocatorArenas();
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Telvo"));
    QApplication::setOrganizationDomain(QString::fromLatin1(BuildSettings::bundleId));
    QApplication::setApplicationVersion(QString::fromLatin1(BuildSettings::appVersion));
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    const QCommandLineOption configUrl(QStringLiteral("config-url"), QStringLiteral("Configuration URL."),
                                       QStringLiteral("url"));
    const QCommandLineOption reportFile(QStringLiteral("report"), QStringLiteral("Report file."),
                                        QStringLiteral("file"));
    const QCommandLineOption email(QStringLiteral("email"), QStringLiteral("Account."),
                                   QStringLiteral("email"), QStringLiteral("demo@telvo.test"));
    const QCommandLineOption password(QStringLiteral("password"), QStringLiteral("Password."),
                                      QStringLiteral("password"), QStringLiteral("demo-pass-2026"));
    const QCommandLineOption endBySignal(QStringLiteral("end-by-signal"),
                                         QStringLiteral("Raise TERM or HUP after connecting."),
                                         QStringLiteral("signal"));
    const QCommandLineOption journeyOption(QStringLiteral("journey"),
                                           QStringLiteral("tray: every tray entry once, then its Quit; "
                                                          "expired-session: Connect after the panel "
                                                          "dropped the session; gaps: the UI thread's "
                                                          "longest passes at each step."),
                                           QStringLiteral("name"));
    const QCommandLineOption monkeySeed(
        QStringLiteral("monkey"), QStringLiteral("Random steps with this seed."), QStringLiteral("seed"));
    const QCommandLineOption monkeySeconds(QStringLiteral("monkey-seconds"),
                                           QStringLiteral("How long the random steps go on."),
                                           QStringLiteral("seconds"), QStringLiteral("60"));
    const QCommandLineOption monkeySkip(QStringLiteral("monkey-skip"),
                                        QStringLiteral("Steps left out: tray-ticks, panel-restarts."),
                                        QStringLiteral("kind"));
    const QCommandLineOption panelProgram(
        QStringLiteral("panel-program"), QStringLiteral("The demo panel the random steps start and restart."),
        QStringLiteral("program"));
    const QCommandLineOption panelArgument(QStringLiteral("panel-argument"),
                                           QStringLiteral("An argument of the demo panel (its family)."),
                                           QStringLiteral("argument"));
    const QCommandLineOption monkeyPlantStall(QStringLiteral("monkey-plant-stall"),
                                              QStringLiteral("Hold the UI thread in an early step."));
    parser.addOptions({configUrl, reportFile, email, password, endBySignal, monkeySeed, monkeySeconds,
                       monkeySkip, panelProgram, panelArgument, monkeyPlantStall, journeyOption});
    parser.process(app);
    const bool monkeyRun = parser.isSet(monkeySeed);
    if (monkeyRun ? !parser.isSet(panelProgram) : !parser.isSet(configUrl) || !parser.isSet(reportFile)) {
        std::fprintf(stderr, "telvo-e2e-driver: --config-url and --report (or --monkey and --panel-program) "
                             "are required\n");
        return 2;
    }
    std::unique_ptr<DemoPanelProcess> monkeyPanel;
    if (monkeyRun) {
        monkeyPanel =
            std::make_unique<DemoPanelProcess>(parser.value(panelProgram), parser.values(panelArgument));
        if (!monkeyPanel->startAndWait()) {
            std::fprintf(stderr, "telvo-e2e-driver: the demo panel did not start: %s\n",
                         qPrintable(monkeyPanel->lastError()));
            return 1;
        }
    }
    const QString signalName = parser.value(endBySignal);
    const int endSignal = signalName == QLatin1String("TERM")  ? SIGTERM
                          : signalName == QLatin1String("HUP") ? SIGHUP
                                                               : 0;
    if (!signalName.isEmpty() && !endSignal) {
        std::fprintf(stderr, "telvo-e2e-driver: --end-by-signal takes TERM or HUP\n");
        return 2;
    }
    const QString journey = parser.value(journeyOption);
    // The tray as a desktop with a tray host has it: its real menu and actions, reached by the
    // journey through the menu's top-level widget.
    if (journey == QLatin1String("tray") || journey == QLatin1String("reload-then-quit"))
        QtTrayPlatform::overrideAvailability(true);
    // The host's handling of the quit signals, as Telvo's main installs it.
    quitOnSignals(app);

    // The core's controller on a port the system picks: a core another program runs may hold the
    // usual one.
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        ControllerEndpoint::setOverridePort(probe.serverPort());
    }
    // The configuration document from the demo panel instead of the build's object storage.
    startupOptions().configDocumentUrls = {monkeyRun ? monkeyPanel->base() + QStringLiteral("/config.json")
                                                     : parser.value(configUrl)};
    DesktopSettingsRunner desktop;
    ScopedInstance<ToolRunner> desktopScope{&desktop};
    // The desktop's browser and pay apps for this run: every URL the app hands the desktop lands here.
    DesktopUrlRecorder urls({"http", "https", "mailto", "alipay", "alipays", "weixin"});

    // Watched from the start: the page may paint before the first step runs.
    PaintWatch loginPaint(QStringLiteral("login"), "login-painted\n");
    // The host's part, as Telvo's main does it, with a privileged channel that is refused.
    Engine engine;
    MainWindow window;
    auto reportedPorts = std::make_shared<ReportedProxyPorts>();
    HostChannels::install(
        engine.hostMessenger(), QString::fromLatin1(BuildSettings::bundleId),
        std::make_shared<PrivilegedProxyChannel>(std::make_shared<RefusingElevation>(), reportedPorts),
        std::make_shared<LoginItem>(QApplication::applicationFilePath()));
    window.setPowerEventsChannel(engine.hostMessenger());
    // The host's clean-up at quit, on the same desktop settings, registered before App as Telvo does.
    DesktopSettingsHostRunner hostRunner(desktop);
    ShutdownHandler shutdown(std::make_unique<GsettingsCleanup>(hostRunner, reportedPorts));
    shutdown.registerNotifications(nullptr);
    TelvoEngineHandle handle{kTelvoEngineAbiVersion, window.rootView(), engine.appMessenger()};
    if (telvo_app_main(&handle) != 0) {
        std::fprintf(stderr, "telvo-e2e-driver: App refused to start\n");
        return 1;
    }
    // The run has no internet: the packaged geodata serves, and no mirror is tried. Start-up built
    // the service; its first update waits far longer than this.
    GeodataService::instance()->settings().geoIpMirrors.clear();
    GeodataService::instance()->settings().geoSiteMirrors.clear();
    window.show();

    Json report;
    std::unique_ptr<Monkey> monkey;
    std::unique_ptr<UiWatchdog> watchdog;
    if (monkeyRun) {
        MonkeyOptions options;
        options.seed = parser.value(monkeySeed).toULongLong();
        options.seconds = parser.value(monkeySeconds).toInt();
        options.email = parser.value(email);
        options.password = parser.value(password);
        options.skipTrayTicks = parser.values(monkeySkip).contains(QStringLiteral("tray-ticks"));
        options.skipPanelRestarts = parser.values(monkeySkip).contains(QStringLiteral("panel-restarts"));
        options.plantStall = parser.isSet(monkeyPlantStall);
        monkey = std::make_unique<Monkey>(window, *monkeyPanel, options);
        Monkey* steps = monkey.get();
        watchdog = std::make_unique<UiWatchdog>(1000, [steps, seed = options.seed](qint64 stuckMs) {
            std::fprintf(stderr,
                         "monkey: the UI thread was stuck for %lld ms (seed %llu); its last steps:\n%s\n",
                         static_cast<long long>(stuckMs), static_cast<unsigned long long>(seed),
                         steps->lastSteps().join(QLatin1Char('\n')).toUtf8().constData());
            std::fflush(stderr);
        });
        QObject::connect(steps, &Monkey::finished, &app, [&] {
            watchdog->stop();
            report = {{"monkeySteps", steps->steps()},
                      {"monkeySummary", steps->summary().toStdString()},
                      {"urlsOpened", urls.opened.size()}};
            QCoreApplication::quit();
        });
        QTimer::singleShot(0, &app, [&] {
            watchdog->start(&app);
            monkey->start();
        });
    } else {
        QTimer::singleShot(0, &app, [&] {
            QString panelBase = parser.value(configUrl);
            panelBase.chop(int(QStringLiteral("/config.json").size()));
            Driver driver(window, desktop, urls, sinceStart, loginPaint, parser.value(email),
                          parser.value(password), endSignal, journey, panelBase);
            report = driver.run();
            const Json& steps = report["steps"];
            // Ended by the signal raised in the last step; otherwise (or when a step failed) by a quit.
            if (!endSignal || steps.empty() || !steps.back().value("ok", false))
                QCoreApplication::quit();
        });
    }
    const int status = app.exec();
    report["exitStatus"] = status;
    // Every write to the desktop's proxy settings, the quit's clean-up included.
    report["systemProxyWrites"] = desktop.writes.join(QLatin1Char(';')).toStdString();
    if (!parser.isSet(reportFile))
        return status;
    QFile out(parser.value(reportFile));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    out.write(QByteArray::fromStdString(report.dump(2)));
    out.close();
    return status;
}

#include "EndToEndDriver.moc"
