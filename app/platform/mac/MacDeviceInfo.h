#pragma once

#include "platform/DeviceInfo.h"

// The model identifier as "sysctl -n hw.model" prints it.
class MacDeviceInfo : public DeviceInfo {
public:
    QString osName() const override { return QStringLiteral("macOS"); }
    QCoro::Task<QString> modelIdentifier() override;
};
