/*
 * Picks LinuxDeviceInfo as the backend and passes its ownership to the caller.
 */
#include "platform/DeviceInfo.h"

#include "platform/linux/LinuxDeviceInfo.h"

std::unique_ptr<DeviceInfo> DeviceInfo::systemBackend() {
    return std::make_unique<LinuxDeviceInfo>();
}
