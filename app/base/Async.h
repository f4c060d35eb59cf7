#pragma once

#include "base/AppLog.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QPromise>

#include <exception>
#include <functional>
#include <memory>

// Waits on the event loop for the given time (negative counts as zero).
QCoro::Task<> delayMs(int ms);

// "Start without waiting": runs the task detached; an error is caught and logged with the
// given prefix, so an exception never leaves a detached task.
void startDetached(const QString& errorPrefix, std::function<QCoro::Task<>()> work);

// Where an error caught in a detached task goes after it is logged: start-up points it at the
// crash reporter, which sits above this helper. An empty hook (the default) only logs.
using DetachedErrorHook = std::function<void(std::exception_ptr)>;
void setDetachedErrorHook(DetachedErrorHook hook);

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
