#pragma once

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include <sys/types.h>

class QWidget;

// The demo panel as a child process that can be restarted on its port: a restart drops every
// session it held in memory, as a panel's restart or a session's expiry does to a signed-in user.
class DemoPanelProcess : public QObject {
public:
    DemoPanelProcess(QString program, QStringList familyArguments);
    ~DemoPanelProcess() override;
    // Starts on a port the system picks and waits for it to serve (before the event loop runs).
    bool startAndWait();
    // Ends the panel and starts it again on the same port; the event loop carries it out.
    void restart();
    // Asks the panel to drop every session it holds, as one does whose sessions expire.
    void expireSessions();
    bool serving() const { return m_serving; }
    QString base() const { return m_base; }
    QString lastError() const { return m_error; }

private:
    void launch();
    void readOutput();

    QString m_program;
    QStringList m_familyArguments;
    QProcess* m_process = nullptr;
    QByteArray m_output;
    QString m_base;
    int m_port = 0;
    bool m_serving = false;
    int m_failedStarts = 0;
    QString m_error;
};

// Watches the UI thread from a thread of its own: the UI thread's timer beats every 100 ms; a gap
// of more than `limitMs` during which the UI thread was not merely waiting for a CPU (the kernel
// counts that wait per thread) means the event loop is stuck. Then `onStuck` runs on the watching
// thread.
class UiWatchdog {
public:
    UiWatchdog(int limitMs, std::function<void(qint64 stuckMs)> onStuck);
    ~UiWatchdog();
    // On the UI thread, with its event loop running.
    void start(QObject* uiContext);
    void stop();

private:
    static qint64 nowNs();
    qint64 runQueueWaitNs() const;
    void beat();
    void watch();

    int m_limitMs;
    std::function<void(qint64)> m_onStuck;
    pid_t m_uiThread = 0;
    QTimer* m_beat = nullptr;
    std::atomic<qint64> m_beatNs{0};
    std::atomic<qint64> m_beatWaitNs{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct MonkeyOptions {
    quint64 seed = 1;
    int seconds = 60;
    QString email;
    QString password;
    // Tray entries with a tick box are left alone while they take the app down.
    bool skipTrayTicks = false;
    // Panel restarts and expired sessions (dropping the session) are left out.
    bool skipPanelRestarts = false;
    // A step that holds the UI thread, to show the watchdog catches it.
    bool plantStall = false;
};

// Random steps through the real window, seeded: taps on shown widgets, keys, typed text, back,
// tray entries, language and theme switches, the panel restarting. Each step is printed as it is
// taken, so whoever reads the output of a crashed run sees the last ones.
class Monkey : public QObject {
    Q_OBJECT
public:
    Monkey(QWidget& window, DemoPanelProcess& panel, MonkeyOptions options);
    ~Monkey() override;
    void start();
    int steps() const { return m_steps; }
    // The last steps, newest last.
    QStringList lastSteps() const;
    QString summary() const;

signals:
    void finished();

private:
    void step();
    void scheduleNext();
    void note(const QString& what);
    int pick(int bound);
    bool chance(int percent) { return pick(100) < percent; }
    QList<QWidget*> candidates(bool interactiveOnly) const;
    QString describe(QWidget* w) const;
    QString route() const;

    bool signIn();
    void click();
    void key();
    void typeText();
    void back();
    void tray();
    void language();
    void theme();
    void restartPanel();
    void expireSessions();

    QWidget& m_window;
    DemoPanelProcess& m_panel;
    MonkeyOptions m_options;
    std::mt19937_64 m_random;
    QElapsedTimer m_clock;
    QTimer m_next;
    int m_steps = 0;
    int m_depth = 0;
    QMap<QString, int> m_counts;
    QSet<QString> m_routes;
    mutable std::mutex m_historyLock;
    std::deque<QString> m_history;
};
