#include "base/Async.h"

#include <QCoroTimer>

#include <algorithm>
#include <chrono>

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
        } catch (...) {
            error = std::current_exception();
        }
        if (!error)
            co_return;
        appLog(prefix + errorText(error));
        reportDetachedError(error);
    }(errorPrefix, std::move(work));
}

QCoro::Task<> delayMs(int ms) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(std::max(0, ms)));
}
