#include "base/Async.h"

#include <QCoroTimer>

#include <algorithm>
#include <chrono>

void startDetached(const QString& errorPrefix, std::function<QCoro::Task<>()> work) {
    [](QString prefix, std::function<QCoro::Task<>()> fn) -> QCoro::Task<> {
        try {
            co_await fn();
        } catch (const std::exception& e) {
            appLog(prefix + errorText(e));
        } catch (...) {
            appLog(prefix + QStringLiteral("unknown error"));
        }
    }(errorPrefix, std::move(work));
}

QCoro::Task<> delayMs(int ms) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(std::max(0, ms)));
}
