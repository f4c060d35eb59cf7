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
        if (reply)
            reply(MethodResponse::error("encode_error", QString::fromUtf8(e.what())));
        return;
    }
    m_messenger->send(m_name, message, [reply](const QByteArray& bytes) {
        if (!reply)
            return;
        try {
            reply(StandardMethodCodec::decodeEnvelope(bytes));
        } catch (const CodecError& e) {
            reply(MethodResponse::error("decode_error", QString::fromUtf8(e.what())));
        }
    });
}

QCoro::Task<MethodResponse> MethodChannel::invokeMethod(const QString& method, const QVariant& arguments) const {
    auto promise = std::make_shared<QPromise<MethodResponse>>();
    QFuture<MethodResponse> future = promise->future();
    promise->start();
    invokeMethod(method, arguments, [promise](const MethodResponse& response) {
        promise->addResult(response);
        promise->finish();
    });
    co_return co_await future;
}

void MethodChannel::setMethodCallHandler(CallbackHandler handler) {
    if (!handler) {
        clearMethodCallHandler();
        return;
    }
    m_messenger->setMessageHandler(m_name, [handler](const QByteArray& message, BinaryMessenger::Reply reply) {
        MethodCall call;
        try {
            call = StandardMethodCodec::decodeMethodCall(message);
        } catch (const CodecError& e) {
            reply(StandardMethodCodec::encodeErrorEnvelope("decode_error", QString::fromUtf8(e.what()), {}));
            return;
        }
        handler(call, [reply](const MethodResponse& response) {
            try {
                reply(StandardMethodCodec::encodeResponse(response));
            } catch (const CodecError& e) {
                reply(StandardMethodCodec::encodeErrorEnvelope("encode_error", QString::fromUtf8(e.what()), {}));
            }
        });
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

void MethodChannel::clearMethodCallHandler() { m_messenger->setMessageHandler(m_name, {}); }
