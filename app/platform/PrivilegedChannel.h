#pragma once

#include "base/AppWide.h"

#include <StandardMethodCodec.h>

#include <QCoroTask>
#include <QVariantMap>

#include <memory>

class BinaryMessenger;

// The app's end of the host's administrator channel: the system proxy and the route clean-up run
// with administrator rights behind the system's password prompt.
class PrivilegedChannel : public AppWide<PrivilegedChannel> {
public:
    static inline const QString kName = QStringLiteral("io.telvo.app/privileged_proxy");
    // Start-up builds and installs the app-wide one; reaching it before that stops the run.
    static constexpr const char* kInstalledByStartup = "PrivilegedChannel";

    explicit PrivilegedChannel(BinaryMessenger* messenger);
    virtual ~PrivilegedChannel() = default;
    // Without a messenger, or without a handler on the host, the answer is notImplemented.
    virtual QCoro::Task<MethodResponse> invoke(QString method, QVariantMap arguments);

private:
    BinaryMessenger* m_messenger;
};
