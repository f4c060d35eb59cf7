#include "platform/NetworkSetup.h"

#include "platform/linux/LinuxNetworkSetup.h"
#include "platform/mac/MacNetworkSetup.h"

std::unique_ptr<NetworkSetup> NetworkSetup::makeAppWide() {
#ifdef Q_OS_MACOS
    return std::make_unique<MacNetworkSetup>();
#else
    return std::make_unique<LinuxNetworkSetup>();
#endif
}
