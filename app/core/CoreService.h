#pragma once

#include <MethodChannel.h>

#include <QCoroTask>

#include <functional>
#include <memory>

class BinaryMessenger;

// Receiver of the native core channel: a native side may report the VPN state on it.
class CoreService {
public:
    static inline const QString kChannel = QStringLiteral("io.telvo.app/core");

    explicit CoreService(BinaryMessenger* messenger);
    ~CoreService();

    static CoreService* instance();

    void setCallback(std::function<void(bool running)> callback) { m_callback = std::move(callback); }
    QCoro::Task<MethodResponse> handleNativeCall(MethodCall call);

private:
    std::function<void(bool)> m_callback;
    std::unique_ptr<MethodChannel> m_channel;
};
