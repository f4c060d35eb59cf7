/*
 * Drives the application's window with random input for a set number of seconds, against a demo
 * panel run as a child process, while a second thread watches for a stalled event loop.
 * Monkey::step() runs off a single-shot timer: it arms the next step, then draws an action by
 * weight and runs it, so an action that opens a dialog can have further steps run inside it.
 * DemoPanelProcess learns the panel's port from its output and keeps that port across restarts.
 * UiWatchdog compares heartbeats of a UI-thread timer with the clock and aborts the process when
 * the gap grows too long.
 */
#include "Monkey.h"

#include "base/Async.h"
#include "l10n/AppLocale.h"
#include "l10n/Localizations.h"
#include "shell/AppStartup.h"
#include "ui/kit/Controls.h"
#include "ui/screens/root/RootView.h"
#include "ui/state/LocaleProvider.h"
#include "ui/theme/ThemeProvider.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QHostAddress>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>

#include <sys/syscall.h>
#include <unistd.h>

namespace {
constexpr std::size_t kHistory = 40;
// language() picks from this list, and tray() uses it to know the Quit entry in each of these
// languages. A language the menu can show but that is absent here would let tray() trigger Quit.
const QStringList kLocales = {"zh_CN", "zh_TW", "en", "ja", "ko", "ru", "vi", "ar", "fa"};

// The widget itself or one of its ancestors named as the screens name their widgets.
QString nearestName(const QWidget* w) {
    // Qt gives its internal widgets names starting with "qt_", so those are passed over like empty
    // ones. An unnamed child of "login.email" is reported as "login.email/…", which tells it apart
    // from the named widget itself.
    for (const QWidget* at = w; at; at = at->parentWidget())
        if (!at->objectName().isEmpty() && !at->objectName().startsWith(QLatin1String("qt_")))
            return at == w ? at->objectName() : at->objectName() + QStringLiteral("/…");
    return QStringLiteral("(unnamed)");
}
} // namespace

// ---- the demo panel ----

DemoPanelProcess::DemoPanelProcess(QString program, QStringList familyArguments)
    : m_program(std::move(program)), m_familyArguments(std::move(familyArguments)) {}

DemoPanelProcess::~DemoPanelProcess() {
    if (m_process) {
        // Disconnected before the wait: waitForFinished() delivers the finished signal, and the
        // handler set in launch() would clear m_process, which is still needed for the kill, and
        // might start a new panel.
        m_process->disconnect(this);
        m_process->terminate();
        if (!m_process->waitForFinished(10000))
            m_process->kill();
    }
}

// Starts a new child and forgets what the previous one printed. The handlers keep their own
// pointer to the process and compare it with m_process, so late events of a replaced child change
// nothing but its own deletion.
void DemoPanelProcess::launch() {
    m_serving = false;
    m_output.clear();
    m_process = new QProcess(this);
    // Its own faults (a sanitizer report among them) reach the run's output.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->setProgram(m_program);
    m_process->setArguments(QStringList{QStringLiteral("--port"), QString::number(m_port)} +
                            m_familyArguments);
    QProcess* process = m_process;
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        if (process == m_process)
            readOutput();
    });
    connect(process, &QProcess::finished, this, [this, process] {
        process->deleteLater();
        if (process != m_process)
            return;
        // Ended before it served (the port not yet free, say): once more, a bounded number of times.
        m_process = nullptr;
        m_error = QStringLiteral("the demo panel ended: ") + process->errorString();
        // Only a panel that ended before serving, and whose port is known, is started again.
        // Serving resets the count, so there are at most 49 such restarts in a row; the 50th
        // failure in a row leaves m_process null.
        if (m_port != 0 && !m_serving && ++m_failedStarts < 50)
            launch();
    });
    process->start();
}

void DemoPanelProcess::readOutput() {
    // Output comes in pieces, so it is gathered and matched as a whole. The space at the end of
    // the pattern matters: with a port of 45678, a piece that stops after "456" gives no match,
    // where a pattern without the space would take 456 for the port.
    m_output += m_process->readAllStandardOutput();
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("serving .*(http://127\\.0\\.0\\.1:(\\d+)) "))
            .match(QString::fromUtf8(m_output));
    if (!m.hasMatch())
        return;
    m_base = m.captured(1);
    // Kept for the next launch(), which passes it as --port, and for expireSessions(), which
    // connects to it.
    m_port = m.captured(2).toInt();
    m_serving = true;
    m_failedStarts = 0;
}

bool DemoPanelProcess::startAndWait() {
    launch();
    if (!m_process->waitForStarted(30000))
        return false;
    // The 30 seconds apply to each wait for output, not to the whole start. m_process is tested
    // again on each round because the finished handler may clear it during a wait. The signal
    // handler may already have read the data; a second read then appends nothing.
    while (!m_serving && m_process && m_process->waitForReadyRead(30000))
        readOutput();
    return m_serving;
}

void DemoPanelProcess::restart() {
    if (!m_process || !m_serving)
        return;
    QProcess* old = m_process;
    // Cleared at once, not when the old process ends, so a second restart() or an expireSessions()
    // in between returns without doing anything.
    m_serving = false;
    // The old one's end starts the new one on the same port.
    disconnect(old, nullptr, this, nullptr);
    connect(old, &QProcess::finished, this, [this, old] {
        old->deleteLater();
        launch();
    });
    // From here until the old process has ended there is no current process. The new one must not
    // start sooner, since the old one may still hold the port.
    m_process = nullptr;
    old->terminate();
}

// Sends one request and returns without waiting; the answer is not read. The socket deletes itself
// on disconnect or on error. Both signals may come for the same connection, which does no harm, as
// a repeated deleteLater() still deletes once.
void DemoPanelProcess::expireSessions() {
    if (!m_serving)
        return;
    auto* socket = new QTcpSocket(this);
    connect(socket, &QTcpSocket::connected, socket, [socket] {
        socket->write("POST /demo/expire-sessions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
                      "Connection: close\r\n\r\n");
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::errorOccurred, socket, &QObject::deleteLater);
    socket->connectToHost(QHostAddress::LocalHost, quint16(m_port));
}

// ---- the watchdog ----

UiWatchdog::UiWatchdog(int limitMs, std::function<void(qint64)> onStuck)
    : m_limitMs(limitMs), m_onStuck(std::move(onStuck)) {}

UiWatchdog::~UiWatchdog() {
    stop();
}

qint64 UiWatchdog::nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The time the UI thread has spent ready to run but waiting for a CPU; 0 where the kernel does not
// count it (then the gap is the wall time alone).
qint64 UiWatchdog::runQueueWaitNs() const {
    // The thread is named by its id because beat() calls this on the UI thread and watch() calls
    // it on the watcher's thread; both need the figure of the UI thread.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", int(m_uiThread));
    std::FILE* f = std::fopen(path, "r");
    if (!f)
        return 0;
    long long running = 0, waiting = 0;
    const int read = std::fscanf(f, "%lld %lld", &running, &waiting);
    std::fclose(f);
    return read == 2 ? waiting : 0;
}

// Stores both readings that watch() subtracts from: the clock, and the time spent waiting for a
// CPU up to now.
void UiWatchdog::beat() {
    m_beatWaitNs = runQueueWaitNs();
    m_beatNs = nowNs();
}

// Must be called on the UI thread, since the caller's thread id is the one measured and later
// signalled. The first beat comes before the watcher starts, so that the first gap has a real
// starting point. With a beat each 100 ms, the limit has to be well above that.
void UiWatchdog::start(QObject* uiContext) {
    m_uiThread = pid_t(::syscall(SYS_gettid));
    beat();
    m_beat = new QTimer(uiContext);
    QObject::connect(m_beat, &QTimer::timeout, m_beat, [this] { beat(); });
    m_beat->start(100);
    m_thread = std::thread([this] { watch(); });
}

// May be called more than once; the destructor calls it again. The timer belongs to the UI thread,
// so this has to run there too. The join normally takes no longer than one 50 ms poll.
void UiWatchdog::stop() {
    if (m_beat) {
        m_beat->stop();
        delete m_beat;
        m_beat = nullptr;
    }
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void UiWatchdog::watch() {
    while (!m_stop) {
        // A poll, not a wait on anything of the UI's: the watcher must not depend on the loop it watches.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Time the UI thread was ready but got no CPU does not count as being stuck. If the last
        // beat was 4 s ago and the thread queued for 1.5 s of that, the gap is 2.5 s.
        const qint64 gapNs = nowNs() - m_beatNs - (runQueueWaitNs() - m_beatWaitNs);
        if (gapNs > qint64(m_limitMs) * 1000000) {
            // Runs on the watcher's thread while the UI thread is still stuck, so the callback
            // must not wait for anything the UI thread has to do.
            m_onStuck(gapNs / 1000000);
            // The stack of the UI thread where it is stuck (the sanitizer prints it on the abort).
            ::syscall(SYS_tgkill, ::getpid(), m_uiThread, SIGABRT);
            return;
        }
    }
}

// ---- the monkey ----

Monkey::Monkey(QWidget& window, DemoPanelProcess& panel, MonkeyOptions options)
    : m_window(window), m_panel(panel), m_options(std::move(options)), m_random(m_options.seed) {
    m_next.setSingleShot(true);
    connect(&m_next, &QTimer::timeout, this, &Monkey::step);
}

Monkey::~Monkey() = default;

void Monkey::start() {
    m_clock.start();
    std::fprintf(stderr, "monkey: seed %llu for %d s\n", static_cast<unsigned long long>(m_options.seed),
                 m_options.seconds);
    std::fflush(stderr);
    scheduleNext();
}

// Gives 0 to bound - 1, and 0 without using up a number when the bound is not positive; callers
// indexing a list must check for an empty one first. The seed fixes the sequence of numbers, so
// adding, removing or reordering a draw changes what a given seed does from there on.
int Monkey::pick(int bound) {
    return bound <= 0 ? 0 : int(std::uniform_int_distribution<int>(0, bound - 1)(m_random));
}

void Monkey::scheduleNext() {
    // 20 to 219 ms. Starting a timer that is already running restarts it, so there is never more
    // than one pending step.
    m_next.start(20 + pick(200));
}

// Actions call this before they act, so the last line names the one that hung or crashed. It is
// flushed at once to survive an abort. The lock lets lastSteps() be called from another thread.
void Monkey::note(const QString& what) {
    const QString line = QStringLiteral("monkey #%1 %2s %3: %4")
                             .arg(m_steps)
                             .arg(double(m_clock.elapsed()) / 1000.0, 0, 'f', 1)
                             .arg(route(), what);
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
    const std::lock_guard lock(m_historyLock);
    m_history.push_back(line);
    if (m_history.size() > kHistory)
        m_history.pop_front();
}

QStringList Monkey::lastSteps() const {
    const std::lock_guard lock(m_historyLock);
    return QStringList(m_history.begin(), m_history.end());
}

QString Monkey::summary() const {
    QStringList parts;
    for (auto it = m_counts.cbegin(); it != m_counts.cend(); ++it)
        parts << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
    return QStringLiteral("%1 steps (%2), %3 routes")
        .arg(m_steps)
        .arg(parts.join(QStringLiteral(", ")))
        .arg(m_routes.size());
}

QString Monkey::route() const {
    RootView* root = RootView::current();
    return root ? root->navigator().currentRoute() : QStringLiteral("(no root)");
}

QString Monkey::describe(QWidget* w) const {
    return QStringLiteral("%1 <%2>").arg(nearestName(w), QString::fromLatin1(w->metaObject()->className()));
}

// The shown widgets a user could reach now: those of an open popup or modal window when there is
// one, else of every shown window.
QList<QWidget*> Monkey::candidates(bool interactiveOnly) const {
    QList<QWidget*> tops;
    if (QWidget* popup = QApplication::activePopupWidget())
        tops << popup;
    else if (QWidget* modal = QApplication::activeModalWidget())
        tops << modal;
    else
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible())
                tops << top;
    QList<QWidget*> found;
    // A visible dialog with a parent window is a top level and also a child of that window, so
    // without a modal or popup its widgets can be listed twice and are then picked more often.
    for (QWidget* top : tops) {
        QList<QWidget*> all = top->findChildren<QWidget*>();
        all.prepend(top);
        for (QWidget* w : all) {
            // The test for an empty visible region drops widgets that are scrolled away or fully
            // clipped. It also guarantees click() an area of at least one pixel.
            if (!w->isVisible() || !w->isEnabled() || w->width() <= 0 || w->height() <= 0 ||
                w->visibleRegion().isEmpty())
                continue;
            if (interactiveOnly) {
                // The controls: stock ones, rows of a list, and the kit's painted ones (they show
                // the pointing hand).
                const bool control =
                    qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                    qobject_cast<QAbstractItemView*>(w->parentWidget()) ||
                    (w->testAttribute(Qt::WA_SetCursor) && w->cursor().shape() == Qt::PointingHandCursor);
                if (!control)
                    continue;
            }
            found << w;
        }
    }
    return found;
}

void Monkey::step() {
    if (m_clock.elapsed() >= qint64(m_options.seconds) * 1000) {
        // A window a step opened in a loop of its own is closed first: the run ends from the main loop.
        if (m_depth > 0) {
            // With m_depth above 0 this call runs inside another step's event loop. Closing one
            // modal window per tick lets those loops return one by one, until a step at depth 0
            // reports the end.
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
            scheduleNext();
            return;
        }
        note(QStringLiteral("done: ") + summary());
        emit finished();
        return;
    }
    // The next step may come inside a loop this one opens (a dialog's), as a user's next tap would.
    scheduleNext();
    ++m_steps;
    ++m_depth;
    m_routes.insert(route());
    // Each kind's share of the steps in thousandths; what is left over waits. The session drops
    // seldom enough that most runs between two drops reach past the first pages.
    struct Kind {
        int share;
        const char* name;
        void (Monkey::*run)();
    };
    static const Kind kinds[] = {{500, "click", &Monkey::click},
                                 {140, "key", &Monkey::key},
                                 {80, "type", &Monkey::typeText},
                                 {70, "back", &Monkey::back},
                                 {80, "tray", &Monkey::tray},
                                 {30, "language", &Monkey::language},
                                 {30, "theme", &Monkey::theme},
                                 {4, "panel restart", &Monkey::restartPanel},
                                 {8, "expire sessions", &Monkey::expireSessions}};
    if (m_options.plantStall && m_steps == 5) {
        note(QStringLiteral("stall the UI thread"));
        // A second and a half of the thread's own time, however long a loaded machine makes it.
        const auto cpuMs = [] {
            timespec t{};
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
        };
        // Spinning blocks the event loop, so no beat comes. Since the watchdog leaves out the time
        // spent queued for a CPU, what it measures here is at least about 1500 ms, however busy
        // the machine is.
        const qint64 from = cpuMs();
        while (cpuMs() - from < 1500) {
        }
    } else if (m_depth > 3) {
        ++m_counts[QStringLiteral("back")];
        back();
    } else if (chance(70) && signIn()) {
        ++m_counts[QStringLiteral("sign-in")];
    } else {
        // The shares add up to 942, so 58 in 1000 draws wait. A draw of 700 leaves 200 after
        // "click" and 60 after "key", which is below 80, so it types.
        int r = pick(1000);
        const Kind* chosen = nullptr;
        for (const Kind& kind : kinds) {
            if (r < kind.share) {
                chosen = &kind;
                break;
            }
            r -= kind.share;
        }
        // A skipped kind becomes a wait and is not drawn again, so the shares of the other kinds
        // stay as they are.
        if (chosen && m_options.skipPanelRestarts &&
            (chosen->run == &Monkey::restartPanel || chosen->run == &Monkey::expireSessions))
            chosen = nullptr;
        if (chosen) {
            ++m_counts[QLatin1String(chosen->name)];
            (this->*chosen->run)();
        } else {
            ++m_counts[QStringLiteral("wait")];
            note(QStringLiteral("wait"));
            // Replaces the short delay set at the top of this step with 300 to 999 ms.
            m_next.start(300 + pick(700));
        }
    }
    --m_depth;
}

// On the sign-in page (or the PPanel subscription picker after it), the demo account's sign-in:
// random typing alone would seldom get past it.
bool Monkey::signIn() {
    const auto shown = [this](const QString& name) -> QWidget* {
        const QList<QWidget*> all = m_window.findChildren<QWidget*>(name);
        // Searched from the end, so that of several widgets with the same name the one added last
        // is preferred.
        for (auto it = all.crbegin(); it != all.crend(); ++it)
            if ((*it)->isVisible() && (*it)->isEnabled())
                return *it;
        return nullptr;
    };
    if (QWidget* option = shown(QStringLiteral("ppanelPicker.option.0"))) {
        note(QStringLiteral("pick the first subscription"));
        QTest::mouseClick(option, Qt::LeftButton, {}, option->rect().center());
        // Looked up only after the click on the option, because that click may be what shows or
        // enables the button.
        if (QWidget* confirm = shown(QStringLiteral("ppanelPicker.confirm"))) {
            note(QStringLiteral("confirm the subscription"));
            QTest::mouseClick(confirm, Qt::LeftButton, {}, confirm->rect().center());
        }
        return true;
    }
    auto* email = qobject_cast<TextField*>(shown(QStringLiteral("login.email")));
    auto* password = qobject_cast<TextField*>(shown(QStringLiteral("login.password")));
    QWidget* submit = shown(QStringLiteral("login.submit"));
    if (!email || !password || !submit || QApplication::activeModalWidget())
        return false;
    note(QStringLiteral("sign in"));
    email->setText(m_options.email);
    password->setText(m_options.password);
    QTest::mouseClick(submit, Qt::LeftButton, {}, submit->rect().center());
    return true;
}

void Monkey::click() {
    // The random draws and the note all come before the press: the press may open a dialog whose
    // loop runs further steps, and these draw from the same generator.
    const QList<QWidget*> all = candidates(chance(85));
    if (all.isEmpty()) {
        note(QStringLiteral("click: nothing shown"));
        return;
    }
    QPointer<QWidget> w = all.at(pick(int(all.size())));
    const QRect area = w->visibleRegion().boundingRect();
    const QPoint at(area.left() + pick(area.width()), area.top() + pick(area.height()));
    const bool twice = chance(5);
    note(QStringLiteral("%1 %2 at %3,%4")
             .arg(twice ? QStringLiteral("double-click") : QStringLiteral("click"), describe(w))
             .arg(at.x())
             .arg(at.y()));
    // Press and release one at a time: the press may take the widget away.
    QTest::mousePress(w, Qt::LeftButton, {}, at);
    if (w)
        QTest::mouseRelease(w, Qt::LeftButton, {}, at);
    if (twice && w)
        QTest::mouseDClick(w, Qt::LeftButton, {}, at);
}

void Monkey::key() {
    static const QList<std::pair<Qt::Key, const char*>> keys = {{Qt::Key_Escape, "Escape"},
                                                                {Qt::Key_Return, "Return"},
                                                                {Qt::Key_Tab, "Tab"},
                                                                {Qt::Key_Backtab, "Backtab"},
                                                                {Qt::Key_Space, "Space"},
                                                                {Qt::Key_Up, "Up"},
                                                                {Qt::Key_Down, "Down"},
                                                                {Qt::Key_Left, "Left"},
                                                                {Qt::Key_Right, "Right"},
                                                                {Qt::Key_Backspace, "Backspace"},
                                                                {Qt::Key_PageDown, "PageDown"},
                                                                {Qt::Key_Home, "Home"},
                                                                {Qt::Key_End, "End"},
                                                                {Qt::Key_A, "A"},
                                                                {Qt::Key_1, "1"}};
    // Without a focused widget the key goes to the modal window, or else to the main window. The
    // guard is needed because a key such as Escape may delete the target between press and
    // release.
    QWidget* target = QApplication::focusWidget();
    if (!target)
        target = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : &m_window;
    const auto& [code, name] = keys.at(pick(int(keys.size())));
    QPointer<QWidget> guard = target;
    note(QStringLiteral("key %1 on %2").arg(QLatin1String(name), describe(target)));
    QTest::keyPress(target, code);
    if (guard)
        QTest::keyRelease(target, code);
}

void Monkey::typeText() {
    static const QStringList texts = {QStringLiteral("demo"),      QStringLiteral("123456"),
                                      QStringLiteral("测试 عربي"), QStringLiteral("<b>&amp;</b>'\"%s"),
                                      QStringLiteral("a@b.c"),     QString(300, QLatin1Char('x'))};
    auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    if (!edit) {
        note(QStringLiteral("type: no text field in focus"));
        return;
    }
    const QString text = texts.at(pick(int(texts.size())));
    note(QStringLiteral("type %1 chars into %2").arg(text.size()).arg(describe(edit)));
    QPointer<QLineEdit> guard = edit;
    for (const QChar c : text) {
        if (!guard)
            return;
        // A character outside Latin-1 converts to 0 and is typed as "x", so "测试 عربي" arrives as
        // "xx xxxx". The insert() below is what puts the real characters into the field.
        QTest::keyClick(edit, c.toLatin1() ? c.toLatin1() : 'x');
    }
    if (guard && chance(30))
        edit->insert(text);
}

// Escape goes to the modal window if there is one, otherwise to the navigator. With neither,
// nothing is sent or noted.
void Monkey::back() {
    RootView* root = RootView::current();
    if (QWidget* modal = QApplication::activeModalWidget()) {
        note(QStringLiteral("Escape on the window %1").arg(describe(modal)));
        QTest::keyClick(modal, Qt::Key_Escape);
    } else if (root) {
        note(QStringLiteral("back"));
        QTest::keyClick(&root->navigator(), Qt::Key_Escape);
    }
}

// An entry of the tray's menu, through its real QAction as the desktop triggers it; Quit is left
// alone (it ends the run).
void Monkey::tray() {
    // Collected for all the locales, not just the current one, so that Quit is recognised
    // whichever of these languages its text is in.
    QSet<QString> quitTexts;
    for (const QString& tag : kLocales)
        quitTexts.insert(lookupLocalizations(AppLocale::fromTag(tag)).quit());
    QList<QAction*> actions;
    std::function<void(QMenu*)> walk = [&](QMenu* menu) {
        for (QAction* a : menu->actions()) {
            if (a->menu())
                walk(a->menu());
            else if (!a->isSeparator() && a->isEnabled() && !quitTexts.contains(a->text()) &&
                     !(m_options.skipTrayTicks && a->isCheckable()))
                actions << a;
        }
    };
    // The tray's menu is found by its traits: a top-level menu with no parent widget that is not
    // open. Submenus are reached through walk().
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* menu = qobject_cast<QMenu*>(top); menu && !menu->parentWidget() && !menu->isVisible())
            walk(menu);
    if (actions.isEmpty()) {
        note(QStringLiteral("tray: no entry"));
        return;
    }
    QAction* action = actions.at(pick(int(actions.size())));
    // Both texts go into a single arg() call, so a "%2" inside an entry's text is not taken for a
    // placeholder.
    note(QStringLiteral("tray entry \"%1\"%2")
             .arg(action->text(), action->isCheckable() ? QStringLiteral(" (tick box)") : QString()));
    action->trigger();
}

void Monkey::language() {
    const QString tag = kLocales.at(pick(int(kLocales.size())));
    note(QStringLiteral("language %1").arg(tag));
    // The tag is captured by value, so the lambda does not depend on this method still running.
    startDetached(QStringLiteral("[Monkey] language: "),
                  [tag] { return LocaleProvider::instance()->setLocale(tag); });
}

void Monkey::theme() {
    ThemeProvider* provider = startupServices().theme;
    if (!provider) {
        note(QStringLiteral("theme: no provider"));
        return;
    }
    const QList<ThemePreset> presets = provider->presets();
    // The draw comes first, so it is made whether or not there are presets. With none, the mode is
    // changed instead, which keeps the pick below off an empty list.
    if (chance(50) || presets.isEmpty()) {
        const ThemeMode mode =
            std::array{ThemeMode::system, ThemeMode::light, ThemeMode::dark}[std::size_t(pick(3))];
        note(QStringLiteral("theme mode %1").arg(int(mode)));
        provider->setThemeMode(mode);
    } else {
        const ThemePreset preset = presets.at(pick(int(presets.size())));
        note(QStringLiteral("theme preset %1").arg(preset.id));
        provider->selectPreset(preset);
    }
}

// DemoPanelProcess::restart() returns silently when the panel is not serving; the check here makes
// the log say so. The call does not wait for the new panel, so the next steps may run while
// nothing answers on the port.
void Monkey::restartPanel() {
    if (!m_panel.serving()) {
        note(QStringLiteral("panel restart: still restarting"));
        return;
    }
    note(QStringLiteral("panel restart (its sessions dropped)"));
    m_panel.restart();
}

void Monkey::expireSessions() {
    note(QStringLiteral("the panel expires its sessions"));
    m_panel.expireSessions();
}
