#include "base/Async.h"
#include "base/Slices.h"

#include "base/PendingEvent.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>

#include <QCoroTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
DetachedErrorHook& detachedErrorHook() {
    static DetachedErrorHook hook;
    return hook;
}

void reportDetachedError(std::exception_ptr error) {
    const DetachedErrorHook& hook = detachedErrorHook();
    if (!hook)
        return;
    try {
        hook(error);
    } catch (...) {
        // The report of an error must not become a second one.
    }
}
} // namespace

void setDetachedErrorHook(DetachedErrorHook hook) {
    detachedErrorHook() = std::move(hook);
}

void startDetached(const QString& errorPrefix, std::function<QCoro::Task<>()> work) {
    [](QString prefix, std::function<QCoro::Task<>()> fn) -> QCoro::Task<> {
        std::exception_ptr error;
        try {
            co_await fn();
        } catch (const WaitAbandoned&) {
            // What it waited for went with its owner: an end, not a fault.
            co_return;
        } catch (...) {
            error = std::current_exception();
        }
        if (!error)
            co_return;
        appLog(prefix + errorText(error));
        reportDetachedError(error);
    }(errorPrefix, std::move(work));
}

namespace {
Q_GLOBAL_STATIC(QThreadPool, g_workerPool)
bool g_workersInline = false;
} // namespace

void setWorkersInline(bool inlineForTests) {
    g_workersInline = inlineForTests;
}

bool workersInline() {
    return g_workersInline;
}

QThreadPool* workerPool() {
    if (g_workerPool.isDestroyed())
        return nullptr;
    // Joined when the application object goes, as Qt joins its global pool: a worker thread still
    // alive when the libraries' exit handlers run (OpenSSL's among them) would leave its per-thread
    // state behind.
    static const bool joinedAtExit = [] {
        qAddPostRoutine([] {
            if (!g_workerPool.isDestroyed())
                g_workerPool()->waitForDone();
        });
        return true;
    }();
    Q_UNUSED(joinedAtExit);
    return g_workerPool();
}

QThreadPool* slicePool() {
    QThreadPool* pool = workerPool();
    return pool ? pool : QThreadPool::globalInstance();
}

namespace {
std::atomic_int g_freedMemoryIdleMs{0};
std::atomic<quint64> g_freedMemoryTrims{0};

void trimFreedMemory() {
#ifdef __GLIBC__
    // One at a time: a second walk while one runs would find nothing more.
    static std::atomic_bool running{false};
    if (running.exchange(true))
        return;
    ::malloc_trim(0);
    running = false;
#endif
    ++g_freedMemoryTrims;
}

// The one pending trim, on the application's thread: each request pushes it back by the idle
// time, but never past the longest wait after the request that armed it.
class IdleTrim : public QObject {
public:
    explicit IdleTrim(QObject* parent) : QObject(parent) {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_armed.invalidate();
            QThreadPool* pool = workerPool();
            if (workersInline() || !pool)
                trimFreedMemory();
            else
                (void)QtConcurrent::run(pool, trimFreedMemory);
        });
    }
    void request() {
        const int idle = g_freedMemoryIdleMs.load() > 0 ? g_freedMemoryIdleMs.load() : kFreedMemoryIdleMs;
        const int longest = std::max(idle, idle * kFreedMemoryLongestWaitMs / kFreedMemoryIdleMs);
        if (!m_armed.isValid())
            m_armed.start();
        m_timer.start(int(std::min<qint64>(idle, std::max<qint64>(0, longest - m_armed.elapsed()))));
    }

private:
    QTimer m_timer;
    QElapsedTimer m_armed;
};
} // namespace

void returnFreedMemory() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        trimFreedMemory();
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [app] {
            static QPointer<IdleTrim> trim;
            if (!trim)
                trim = new IdleTrim(app);
            trim->request();
        },
        Qt::QueuedConnection);
}

void setFreedMemoryIdleMs(int ms) {
    g_freedMemoryIdleMs = ms;
}

quint64 freedMemoryTrims() {
    return g_freedMemoryTrims.load();
}

QCoro::Task<> writeCollectedLines(LogLines lines) {
    const quint64 end = appLogLinesBehind(std::move(lines));
    while (!appLogWrittenUpTo(end))
        co_await delayMs(0);
}

QCoro::Task<> delayMs(int ms) {
    // Waits here enforce minimums (the start gate, the pause between passes): a coarse timer may
    // fire up to 5% early.
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(std::max(0, ms));
    // The timer's own awaiter, not a signal wait: timeout() carries a private tag argument that
    // a signal awaiter binds as a null reference.
    co_await timer;
}
