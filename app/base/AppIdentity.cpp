/*
 * Derives the app's short name, version and fallback User-Agent from the compiled-in build
 * settings, working each out anew per call.
 */
#include "base/AppIdentity.h"

#include <BuildSettings.h>

#include <QStringList>

QString appShortName() {
    const QString id = QString::fromUtf8(BuildSettings::bundleId);
    const QStringList parts = id.split(QLatin1Char('.'));
    return parts.size() >= 2 ? parts.at(1) : id;
}

QString appVersion() {
    return QString::fromUtf8(BuildSettings::appVersion);
}

QString fallbackUserAgent() {
    return appShortName() + QStringLiteral("/1.0.0");
}
