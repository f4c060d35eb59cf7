#include "platform/DeviceInfo.h"

#include "platform/linux/LinuxDeviceInfo.h"

namespace {
DeviceInfo* g_override = nullptr;
}

DeviceInfo* DeviceInfo::instance() {
    if (g_override)
        return g_override;
    static LinuxDeviceInfo platformInfo;
    return &platformInfo;
}

void DeviceInfo::setInstance(DeviceInfo* info) {
    g_override = info;
}
