#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <optional>
#include <stdexcept>

// Runs a task to completion on a nested event loop, for test bodies. A task that does not finish
// within the guard time fails the test rather than hanging it.
template <typename T> T runTask(QCoro::Task<T> task, int guardMs = 30000) {
    QEventLoop loop;
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    [](QCoro::Task<T> t, std::optional<T>& out, std::exception_ptr& err, bool& fin,
       QEventLoop& l) -> QCoro::Task<> {
        try {
            out.emplace(co_await std::move(t));
        } catch (...) {
            err = std::current_exception();
        }
        fin = true;
        l.quit();
    }(std::move(task), result, error, done, loop);
    if (!done) {
        QTimer::singleShot(guardMs, &loop, [&loop]() { loop.exit(1); });
        if (loop.exec() != 0 && !done)
            throw std::runtime_error("task did not finish in time");
    }
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void runTask(QCoro::Task<> task, int guardMs = 30000) {
    runTask(
        [](QCoro::Task<> t) -> QCoro::Task<bool> {
            co_await std::move(t);
            co_return true;
        }(std::move(task)),
        guardMs);
}
