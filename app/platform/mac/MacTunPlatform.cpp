#include "platform/mac/MacTunPlatform.h"

#include <QRegularExpression>

bool MacTunPlatform::hasLeftoverMulticastRoute(const QString& output) const {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        const QStringList fields = line.trimmed().split(blanks, Qt::SkipEmptyParts);
        if (fields.size() < 4)
            continue;
        if ((fields[0] == QLatin1String("224.0.0/4") || fields[0] == QLatin1String("224.0.0.0/4")) &&
            fields[3].startsWith(QLatin1String("utun")))
            return true;
    }
    return false;
}

QStringList MacTunPlatform::pppoeInterfaces(const QString& output) const {
    static const QRegularExpression header(QStringLiteral("^(ppp\\d+):"),
                                           QRegularExpression::MultilineOption);
    QStringList names;
    for (auto it = header.globalMatch(output); it.hasNext();)
        names.append(it.next().captured(1));
    return names;
}
