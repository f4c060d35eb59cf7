#pragma once

#include "BinaryMessenger.h"
#include "StandardMethodCodec.h"

#include <QCoroTask>

#include <functional>

// A named channel of method calls over a BinaryMessenger, encoded with the standard method codec.
class MethodChannel {
public:
    using ReplyFn = std::function<void(const MethodResponse&)>;
    using CallbackHandler = std::function<void(const MethodCall& call, ReplyFn reply)>;
    using TaskHandler = std::function<QCoro::Task<MethodResponse>(MethodCall call)>;

    MethodChannel(BinaryMessenger* messenger, QString name);

    const QString& name() const { return m_name; }

    // Resolves with the peer's answer; a missing handler answers notImplemented and an
    // undecodable reply answers an error with code "decode_error".
    QCoro::Task<MethodResponse> invokeMethod(const QString& method, const QVariant& arguments = {}) const;
    void invokeMethod(const QString& method, const QVariant& arguments, ReplyFn reply) const;

    void setMethodCallHandler(CallbackHandler handler);
    void setMethodCallHandler(TaskHandler handler);
    void clearMethodCallHandler();

private:
    BinaryMessenger* m_messenger;
    QString m_name;
};
