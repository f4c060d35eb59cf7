/*
 * Picks the TUN backend at compile time and holds the regular-expression tests that read the
 * tools' output.
 */
#include "platform/TunPlatform.h"

#include "platform/linux/LinuxTunPlatform.h"
#include "platform/mac/MacTunPlatform.h"

#include <QRegularExpression>

std::unique_ptr<TunPlatform> TunPlatform::systemBackend() {
#ifdef Q_OS_MACOS
    return std::make_unique<MacTunPlatform>();
#else
    return std::make_unique<LinuxTunPlatform>();
#endif
}

bool TunPlatform::showsIpv4(const QString& output) {
    static const QRegularExpression inet(QStringLiteral("\\binet\\s"));
    return inet.match(output).hasMatch();
}

bool mentionsDevice(const QString& output, const QString& lead, const QString& device) {
    // Only the device name is escaped; `lead` stays a pattern. The lookahead keeps utun1 from
    // matching in "dev utun10".
    const QRegularExpression re(lead + QRegularExpression::escape(device) + QStringLiteral("(?=\\s|$)"));
    return re.match(output).hasMatch();
}
