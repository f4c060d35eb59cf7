#include "platform/CorePlatform.h"

#include "platform/linux/LinuxCorePlatform.h"
#include "platform/mac/MacCorePlatform.h"

namespace {
CorePlatform* current = nullptr;

CorePlatform* systemPlatform() {
#ifdef Q_OS_MACOS
    static MacCorePlatform platform;
#else
    static LinuxCorePlatform platform;
#endif
    return &platform;
}
} // namespace

CorePlatform* CorePlatform::instance() {
    return current ? current : systemPlatform();
}
void CorePlatform::setInstance(CorePlatform* platform) {
    current = platform;
}

QString shellQuote(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}
