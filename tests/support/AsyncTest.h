#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>
#include <stdexcept>

namespace testsupport {
// The test function whose task overran its guard (empty when none did).
inline QByteArray& hungFunction() {
    static QByteArray name;
    return name;
}
// Ends the run of a function whose task overran its guard. The task still holds the function's
// objects and may wake on them, so nothing of this process unwinds: the function is reported as
// failed and the functions after it run in a fresh process in this one's place (the test main).
[[noreturn]] void endHungFunction();
} // namespace testsupport

// Runs a task to completion on a nested event loop, for test bodies. A task that does not finish
// within the guard time fails the test rather than hanging it.
template <typename T> T runTask(QCoro::Task<T> task, int guardMs = 30000) {
    // The outcome lives apart from this frame: a task that overruns the guard may still finish
    // after the test gave up on it, and must then find nothing of ours to write into.
    struct Outcome {
        std::optional<T> result;
        std::exception_ptr error;
        bool done = false;
        QEventLoop* loop = nullptr;
    };
    auto outcome = std::make_shared<Outcome>();
    [](QCoro::Task<T> t, std::shared_ptr<Outcome> o) -> QCoro::Task<> {
        try {
            o->result.emplace(co_await std::move(t));
        } catch (...) {
            o->error = std::current_exception();
        }
        o->done = true;
        if (o->loop)
            o->loop->quit();
    }(std::move(task), outcome);
    if (!outcome->done) {
        QEventLoop loop;
        outcome->loop = &loop;
        QTimer::singleShot(guardMs, &loop, [&loop]() { loop.exit(1); });
        loop.exec();
        outcome->loop = nullptr;
        if (!outcome->done) {
            testsupport::hungFunction() = QTest::currentTestFunction();
            testsupport::endHungFunction();
        }
    }
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    return std::move(*outcome->result);
}

inline void runTask(QCoro::Task<> task, int guardMs = 30000) {
    runTask(
        [](QCoro::Task<> t) -> QCoro::Task<bool> {
            co_await std::move(t);
            co_return true;
        }(std::move(task)),
        guardMs);
}
