/*
 * Scans the output of ip line by line for traces of earlier TUN devices and for PPP interfaces;
 * the commands that produce this output are in the class declaration.
 */
#include "platform/linux/LinuxTunPlatform.h"

#include <QRegularExpression>

bool LinuxTunPlatform::hasLeftoverMulticastRoute(const QString& output) const {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        QStringList fields = line.trimmed().split(blanks, Qt::SkipEmptyParts);
        // Routes of the local table begin with their type.
        if (!fields.isEmpty() &&
            (fields[0] == QLatin1String("multicast") || fields[0] == QLatin1String("local")))
            fields.removeFirst();
        if (fields.isEmpty() || fields[0] != QLatin1String("224.0.0.0/4"))
            continue;
        const qsizetype dev = fields.indexOf(QStringLiteral("dev"));
        // indexOf gives -1 when there is no "dev", and the second test guards a line that ends
        // with it.
        if (dev > 0 && dev + 1 < fields.size() && fields[dev + 1].startsWith(QLatin1String("utun")))
            return true;
    }
    return false;
}

QStringList LinuxTunPlatform::pppoeInterfaces(const QString& output) const {
    // "3: ppp0: <POINTOPOINT,...>" one line per interface.
    static const QRegularExpression line(QStringLiteral("^\\d+:\\s+(ppp\\d+)[:@]"),
                                         QRegularExpression::MultilineOption);
    QStringList names;
    for (auto it = line.globalMatch(output); it.hasNext();)
        names.append(it.next().captured(1));
    return names;
}
