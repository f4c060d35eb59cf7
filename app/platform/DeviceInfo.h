#pragma once

#include <QCoroTask>
#include <QString>

// What the platform says about this machine: the OS name the client reports ("macOS", "Linux")
// and the hardware model identifier (for example MacBookPro18,3). Reading it may fail (raises).
class DeviceInfo {
public:
    virtual ~DeviceInfo() = default;
    virtual QString osName() const = 0;
    virtual QCoro::Task<QString> modelIdentifier() = 0;

    static DeviceInfo* instance();
    // Installs an implementation (nullptr restores the platform's). The caller keeps ownership.
    static void setInstance(DeviceInfo* info);
};
