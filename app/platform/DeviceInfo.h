#pragma once

#include "base/AppWide.h"

#include <memory>

#include <QCoroTask>
#include <QString>

// What the platform says about this machine: the OS name the client reports ("macOS", "Linux")
// and the hardware model identifier (for example MacBookPro18,3). Reading it may fail (raises).
class DeviceInfo : public AppWide<DeviceInfo> {
public:
    // This system's backend, which start-up installs.
    static std::unique_ptr<DeviceInfo> systemBackend();
    // Start-up builds and installs the app-wide one; reaching it before that stops the run.
    static constexpr const char* kInstalledByStartup = "DeviceInfo";
    virtual ~DeviceInfo() = default;
    virtual QString osName() const = 0;
    virtual QCoro::Task<QString> modelIdentifier() = 0;
};
