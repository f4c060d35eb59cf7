#include "Async.h"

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
