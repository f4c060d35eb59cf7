#pragma once

#include "base/AppWide.h"

#include <MethodChannel.h>

#include <QCoroTask>
#include <QMetaObject>

#include <functional>
#include <memory>

class BinaryMessenger;

// Receiver of the native core channel: a native side may report the VPN state on it.
class CoreService : public AppWide<CoreService> {
public:
    // Start-up builds and installs the app-wide one; reaching it before that stops the run.
    static constexpr const char* kInstalledByStartup = "CoreService";
    static inline const QString kChannel = QStringLiteral("io.telvo.app/core");

    explicit CoreService(BinaryMessenger* messenger);
    ~CoreService();

    void setCallback(std::function<void(bool running)> callback) { m_callback = std::move(callback); }
    QCoro::Task<MethodResponse> handleNativeCall(MethodCall call);

private:
    std::function<void(bool)> m_callback;
    void releaseChannel();

    std::unique_ptr<MethodChannel> m_channel;
    QMetaObject::Connection m_quit;
};
