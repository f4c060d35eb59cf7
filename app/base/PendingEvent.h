#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

// What a wait ends with when its event went away before it happened. Deliberately not a
// std::exception: the owner of the wait is gone, so no handler of ordinary failures may take it for
// one (log it as an error, show a message, or go on with state that went with the owner). It ends
// the coroutine up to the detached task or the coroutine guard, which end quietly.
class WaitAbandoned {
public:
    const char* what() const noexcept { return "wait abandoned"; }
};

// One event that coroutines wait for. fire() resumes every waiter, and later waits pass at once;
// destroying the event before it fired ends every pending wait with WaitAbandoned. Parent it to the
// object whose lifetime bounds the wait: a coroutine frame then never stays suspended, for ever, on
// an event that can no longer come once its owner is gone.
class PendingEvent : public QObject {
public:
    explicit PendingEvent(QObject* parent = nullptr) : QObject(parent) {}
    ~PendingEvent() override;

    void fire();
    bool fired() const { return m_fired; }
    int waiting() const { return int(m_waiters.size()); }
    // Throws WaitAbandoned when the event is destroyed first.
    QCoro::Task<> wait();

private:
    struct Waiter {
        std::coroutine_handle<> handle;
        bool* abandoned;
    };
    struct Suspend {
        PendingEvent* event;
        bool* abandoned;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) {
            event->m_waiters.push_back({handle, abandoned});
        }
        void await_resume() const noexcept {}
    };
    void resumeAll(bool abandoned);

    std::vector<Waiter> m_waiters;
    bool m_fired = false;
};

namespace pendingdetail {
template <typename... Args> struct SignalValue { using type = void; };
template <typename Arg> struct SignalValue<Arg> { using type = std::decay_t<Arg>; };
} // namespace pendingdetail

// Waits for `signal` of `sender`, delivered queued as qCoro delivers it, and hands out its argument
// (nothing for a signal without one). When the sender is destroyed first the wait ends with
// WaitAbandoned, so the waiting frame does not outlive what it waits on. Signals with more than one
// argument, and private ones, are not taken.
template <typename Sender, typename... Args>
QCoro::Task<typename pendingdetail::SignalValue<Args...>::type> awaitSignal(Sender* sender,
                                                                            void (Sender::*signal)(Args...)) {
    static_assert(sizeof...(Args) <= 1, "a signal with one argument at most");
    using Value = typename pendingdetail::SignalValue<Args...>::type;
    // A child of the sender: it goes with the sender, and its queued delivery with it.
    QPointer<PendingEvent> event = new PendingEvent(sender);
    if constexpr (std::is_void_v<Value>) {
        QObject::connect(
            sender, signal, event.data(),
            [event]() {
                if (event && !event->fired())
                    event->fire();
            },
            Qt::QueuedConnection);
        co_await event->wait();
        event->deleteLater();
    } else {
        auto value = std::make_shared<std::optional<Value>>();
        QObject::connect(
            sender, signal, event.data(),
            [event, value](Args... args) {
                if (!event || event->fired())
                    return;
                value->emplace(args...);
                event->fire();
            },
            Qt::QueuedConnection);
        co_await event->wait();
        event->deleteLater();
        co_return Value(**value);
    }
}
