#pragma once

#include "base/AppLog.h"
#include "base/PendingEvent.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

// The coroutine guard: a coroutine that works for an owner (a screen state, a service) awaits
// through the guard, which checks the owner again after every await and ends the coroutine when
// the owner is gone; errors are caught and logged. Results are handed out as copies (QCoro 0.8
// moves from an lvalue given to co_return, which would empty the owner's members); a body that
// returns a member returns a copy of it too, as below.
//
//     return runForOwner<int>(this, "[Foo] 刷新失败: ", [this](OwnerGuard& guard) -> QCoro::Task<int> {
//         const Reply reply = co_await guard(fetch());   // ends here when `this` is gone
//         m_count = reply.count;                         // safe: the owner still exists
//         co_return int(m_count);
//     });
class OwnerGone : public std::exception {
public:
    const char* what() const noexcept override { return "owner gone"; }
};

class OwnerGuard {
public:
    explicit OwnerGuard(const QObject* owner) : m_owner(owner) {}
    bool alive() const { return !m_owner.isNull(); }

    // A failure that comes back after the owner went ends the coroutine as the owner's going does,
    // so the caller's error handling never runs for an owner that is gone.
    template <typename T> QCoro::Task<T> operator()(QCoro::Task<T> task) {
        std::optional<T> value;
        try {
            value.emplace(co_await std::move(task));
        } catch (...) {
            if (!alive())
                throw OwnerGone();
            throw;
        }
        if (!alive())
            throw OwnerGone();
        co_return T(*value);
    }
    QCoro::Task<> operator()(QCoro::Task<> task) {
        try {
            co_await std::move(task);
        } catch (...) {
            if (!alive())
                throw OwnerGone();
            throw;
        }
        if (!alive())
            throw OwnerGone();
    }

private:
    QPointer<const QObject> m_owner;
};

// Runs `body` for `owner`: none when the owner went away or the body failed (logged with
// `errorPrefix`), else a copy of its result.
template <typename T>
QCoro::Task<std::optional<T>> runForOwner(const QObject* owner, QString errorPrefix,
                                          std::function<QCoro::Task<T>(OwnerGuard&)> body) {
    OwnerGuard guard(owner);
    QString error;
    try {
        const T result = co_await body(guard);
        if (!guard.alive())
            co_return std::nullopt;
        co_return std::optional<T>(result);
    } catch (const OwnerGone&) {
        co_return std::nullopt;
    } catch (const WaitAbandoned&) {
        // What it waited for went with its owner: an end, not a fault.
        co_return std::nullopt;
    } catch (const std::exception& e) {
        error = errorText(e);
    } catch (...) {
        error = QStringLiteral("unknown error");
    }
    appLog(errorPrefix + error);
    co_return std::nullopt;
}

// The same for a body without a result: true when it ran to its end for a living owner.
inline QCoro::Task<bool> runForOwner(const QObject* owner, QString errorPrefix,
                                     std::function<QCoro::Task<>(OwnerGuard&)> body) {
    // The wrapper and the task are named locals: g++ 12 destroys a temporary that lives across a
    // co_await twice.
    std::function<QCoro::Task<bool>(OwnerGuard&)> wrapped =
        [body = std::move(body)](OwnerGuard& guard) -> QCoro::Task<bool> {
        co_await body(guard);
        co_return true;
    };
    QCoro::Task<std::optional<bool>> run = runForOwner<bool>(owner, std::move(errorPrefix), wrapped);
    const std::optional<bool> done = co_await std::move(run);
    co_return done.value_or(false);
}
