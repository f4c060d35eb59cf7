#include "platform/CorePlatform.h"

#include "platform/linux/LinuxCorePlatform.h"
#include "platform/mac/MacCorePlatform.h"

std::unique_ptr<CorePlatform> CorePlatform::systemBackend() {
#ifdef Q_OS_MACOS
    return std::make_unique<MacCorePlatform>();
#else
    return std::make_unique<LinuxCorePlatform>();
#endif
}

QString shellQuote(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}
