/*
 * Carries method calls over a BinaryMessenger in both directions. An outgoing call is encoded,
 * sent under the channel's name, and its reply bytes are decoded for a callback; the awaitable
 * form wraps that callback in a promise. Incoming messages are decoded, given to the registered
 * handler, and its response is encoded back; coroutine handlers are adapted to the callback form.
 * Codec failures become error responses on either side.
 */
#include "MethodChannel.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>

MethodChannel::MethodChannel(BinaryMessenger* messenger, QString name)
    : m_messenger(messenger), m_name(std::move(name)) {}

void MethodChannel::invokeMethod(const QString& method, const QVariant& arguments, ReplyFn reply) const {
    QByteArray message;
    try {
        message = StandardMethodCodec::encodeMethodCall({method, arguments});
    } catch (const CodecError& e) {
        // The callback runs here before invokeMethod returns, and nothing is sent.
        if (reply)
            reply(MethodResponse::error("encode_error", QString::fromUtf8(e.what())));
        return;
    }
    m_messenger->send(m_name, message, [reply](const QByteArray& bytes) {
        // An empty callback is allowed: the message still goes out and its answer is ignored.
        if (!reply)
            return;
        try {
            reply(StandardMethodCodec::decodeEnvelope(bytes));
        } catch (const CodecError& e) {
            reply(MethodResponse::error("decode_error", QString::fromUtf8(e.what())));
        }
    });
}

namespace {
// The caller's side of one call. A reply that is dropped unanswered (a handler that loses it, a
// messenger that goes away) still resolves the call, as an error, rather than leaving it waiting.
struct PendingResponse {
    QPromise<MethodResponse> promise;
    bool answered = false;

    PendingResponse() { promise.start(); }
    ~PendingResponse() {
        if (!answered)
            answer(MethodResponse::error("no_reply", QStringLiteral("the call was dropped unanswered")));
    }
    void answer(const MethodResponse& response) {
        // The first answer wins. This also lets the destructor tell an answered call from a
        // dropped one, so the promise is finished exactly once.
        if (answered)
            return;
        answered = true;
        promise.addResult(response);
        promise.finish();
    }
};
} // namespace

QCoro::Task<MethodResponse> MethodChannel::invokeMethod(const QString& method,
                                                        const QVariant& arguments) const {
    // Shared because std::function needs a copyable callable, while QPromise can only be moved.
    auto pending = std::make_shared<PendingResponse>();
    QFuture<MethodResponse> future = pending->promise.future();
    invokeMethod(method, arguments, [pending](const MethodResponse& response) { pending->answer(response); });
    // Gives up this coroutine's own reference, leaving the callback copies as the only owners.
    // Without it the coroutine would keep the promise alive while waiting on it, and a dropped
    // callback could never trigger the "no_reply" answer.
    pending.reset();
    co_return co_await future;
}

void MethodChannel::setMethodCallHandler(CallbackHandler handler) {
    if (!handler) {
        clearMethodCallHandler();
        return;
    }
    // Captures the handler but not this, so the registered function doesn't depend on the channel
    // object staying alive.
    m_messenger->setMessageHandler(m_name, [handler](const QByteArray& message,
                                                     BinaryMessenger::Reply reply) {
        MethodCall call;
        try {
            call = StandardMethodCodec::decodeMethodCall(message);
        } catch (const CodecError& e) {
            reply(StandardMethodCodec::encodeErrorEnvelope("decode_error", QString::fromUtf8(e.what()), {}));
            return;
        }
        try {
            handler(call, [reply](const MethodResponse& response) {
                // The handler may answer long after the outer try has been left, so an unencodable
                // result has to be caught here. The replacement envelope holds only strings and a
                // null, which always encode.
                try {
                    reply(StandardMethodCodec::encodeResponse(response));
                } catch (const CodecError& e) {
                    reply(StandardMethodCodec::encodeErrorEnvelope("encode_error",
                                                                   QString::fromUtf8(e.what()), {}));
                }
            });
        } catch (const std::exception& e) {
            // As for coroutine handlers: the caller gets the error, the event loop never sees it.
            reply(StandardMethodCodec::encodeErrorEnvelope("error", QString::fromUtf8(e.what()), {}));
        }
    });
}

void MethodChannel::setMethodCallHandler(TaskHandler handler) {
    if (!handler) {
        clearMethodCallHandler();
        return;
    }
    setMethodCallHandler([handler](const MethodCall& call, ReplyFn reply) {
        // Detached: the handler's answer goes back through the reply callback.
        [](TaskHandler h, MethodCall c, ReplyFn r) -> QCoro::Task<> {
            MethodResponse response;
            try {
                response = co_await h(std::move(c));
            } catch (const std::exception& e) {
                response = MethodResponse::error("error", QString::fromUtf8(e.what()));
            }
            r(response);
        }(handler, call, std::move(reply));
    });
}

void MethodChannel::clearMethodCallHandler() {
    m_messenger->setMessageHandler(m_name, {});
}
