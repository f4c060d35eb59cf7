#pragma once

#include "base/AppLog.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QStringList>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

// Waits on the event loop for the given time (negative counts as zero).
QCoro::Task<> delayMs(int ms);

// "Start without waiting": runs the task detached; an error is caught and logged with the
// given prefix, so an exception never leaves a detached task.
void startDetached(const QString& errorPrefix, std::function<QCoro::Task<>()> work);

// Where an error caught in a detached task goes after it is logged: start-up points it at the
// crash reporter, which sits above this helper. An empty hook (the default) only logs.
using DetachedErrorHook = std::function<void(std::exception_ptr)>;
void setDetachedErrorHook(DetachedErrorHook hook);

// Writes lines collected off the UI thread, in order behind any that still wait, in slices with
// the event loop turning between them, so a long list does not hold the UI thread (appLogLinesBehind).
QCoro::Task<> writeCollectedLines(LogLines lines);

// Tests run the worker steps on the calling thread, to compare them with the same steps on a worker.
void setWorkersInline(bool inlineForTests);
bool workersInline();

// The threads our workers run on. Qt's raster engine splits large fills across the global pool and
// waits for them in the middle of a paint, so a paint must never queue behind a parse or a free.
// Null once the process is tearing it down.
QThreadPool* workerPool();
// Hands the memory freed so far back to the system once the app has been idle a while. Until then
// the allocator keeps what was freed for the next allocations, so the buffers of the next parse or
// generation reuse pages already in place instead of faulting in fresh ones; and since the workers
// that parse and generate take turns, without the trim each refresh of a large subscription would
// leave its pages behind. Each call (from any thread) restarts the wait, up to
// kFreedMemoryLongestWaitMs after the first one; the trim walks the whole heap, on a worker.
void returnFreedMemory();

// A pure function of its inputs run on a worker thread (QtConcurrent), its result handed back to the
// awaiting (UI) thread. The function must reach no service and no object of the UI thread; the lines
// it logs are collected and written here, in order, once it has ended, and then its error (of
// whatever type) is raised here. Capture inputs by value (moved), never by reference to the caller.
template <typename F> auto runOnWorker(QThreadPool* pool, F work) -> QCoro::Task<std::invoke_result_t<F&>>;
template <typename F> auto runOnWorker(F work) -> QCoro::Task<std::invoke_result_t<F&>> {
    return runOnWorker(workerPool(), std::move(work));
}
namespace workerdetail {
template <typename F>
auto run(QThreadPool* pool, F work, bool linesBehind) -> QCoro::Task<std::invoke_result_t<F&>>;
}
// The same in a pool of the caller's: one with a single thread runs its work in call order.
template <typename F> auto runOnWorker(QThreadPool* pool, F work) -> QCoro::Task<std::invoke_result_t<F&>> {
    return workerdetail::run(pool, std::move(work), false);
}
// As runOnWorker, but the result comes back as soon as the work has ended, its lines still being
// written behind: the caller's next step runs meanwhile, and a later worker step's lines follow
// them in order. For a step whose long log would otherwise hold up the next one.
template <typename F> auto runOnWorkerLogBehind(F work) -> QCoro::Task<std::invoke_result_t<F&>> {
    return workerdetail::run(workerPool(), std::move(work), true);
}
template <typename F>
auto workerdetail::run(QThreadPool* pool, F work, bool linesBehind) -> QCoro::Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    struct Outcome {
        std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
        std::exception_ptr error;
        LogLines lines;
    };
    auto outcome = std::make_shared<Outcome>();
    auto body = [outcome, keep = appLogEnabled(), work = std::move(work)]() mutable {
        AppLogCollector collector(keep);
        try {
            if constexpr (std::is_void_v<R>)
                work();
            else
                outcome->value.emplace(work());
        } catch (...) {
            outcome->error = std::current_exception();
        }
        outcome->lines = collector.take();
    };
    if (workersInline()) {
        body();
    } else {
        QFuture<void> done = QtConcurrent::run(pool, std::move(body));
        co_await done;
    }
    // A worker's step frees what it built on the way (texts, buffers, documents): handed back
    // once the app is idle.
    returnFreedMemory();
    if (linesBehind)
        appLogLinesBehind(std::move(outcome->lines));
    else
        co_await writeCollectedLines(std::move(outcome->lines));
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<R>)
        co_return R(std::move(*outcome->value));
}

inline constexpr int kFreedMemoryIdleMs = 1000;
inline constexpr int kFreedMemoryLongestWaitMs = 5000;
// The wait after the last call; tests shorten it (0: the defaults).
void setFreedMemoryIdleMs(int ms);
// How many trims have run, so that a caller can tell when memory was last handed back.
quint64 freedMemoryTrims();

// Drops a value on a worker: tearing down a list of 10,000 nodes takes longer than a frame. A value
// still shared elsewhere only loses one reference there. The freed memory goes back to the system.
template <typename T> void releaseOnWorker(T value) {
    QThreadPool* pool = workerPool();
    if (workersInline() || !pool)
        return;
    (void)QtConcurrent::run(pool, [held = std::move(value)]() mutable {
        { T gone = std::move(held); }
        returnFreedMemory();
    });
}

// Shared pending result: one operation in flight, every concurrent caller receives the same
// result (or the same error). A QCoro::Task can be awaited once only, so callers get a QFuture.
// The pending result is forgotten when it completes, so the next call starts afresh.
template <typename T> class SharedPending {
public:
    QFuture<T> run(std::function<QCoro::Task<T>()> start) {
        if (m_state && !m_state->future.isFinished())
            return m_state->future;
        auto state = std::make_shared<State>();
        state->promise.start();
        state->future = state->promise.future();
        m_state = state;
        drive(this, m_alive, state, std::move(start));
        return state->future;
    }
    bool isPending() const { return m_state && !m_state->future.isFinished(); }
    // The next run starts afresh; whoever already holds the pending future still gets its result.
    void forget() { m_state.reset(); }
    ~SharedPending() { *m_alive = false; }

private:
    struct State {
        QPromise<T> promise;
        QFuture<T> future;
    };
    static QCoro::Task<> drive(SharedPending* self, std::shared_ptr<bool> alive, std::shared_ptr<State> state,
                               std::function<QCoro::Task<T>()> start) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await start();
            } else {
                // The result goes through a local: g++ 12 mishandles co_await inside a call's arguments.
                T result = co_await start();
                state->promise.addResult(std::move(result));
            }
        } catch (...) {
            state->promise.setException(std::current_exception());
        }
        if (*alive && self->m_state == state)
            self->m_state.reset();
        state->promise.finish();
    }

    std::shared_ptr<State> m_state;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
