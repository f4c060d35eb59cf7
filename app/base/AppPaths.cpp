#include "base/AppPaths.h"

#include <BuildSettings.h>

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace AppPaths {

QString supportDir() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString dir = base + QLatin1Char('/') + QString::fromLatin1(BuildSettings::bundleId);
    QDir().mkpath(dir);
    return dir;
}

QString supportSubdir(const QString& name) {
    const QString dir = supportDir() + QLatin1Char('/') + name;
    QDir().mkpath(dir);
    return dir;
}

namespace {
QString g_assetsOverride;
}

void setAssetsDirOverride(const QString& dir) {
    g_assetsOverride = dir;
}

QString assetsDir() {
    if (!g_assetsOverride.isEmpty())
        return g_assetsOverride;
    // Packaged beside the binaries, as inside the bundle; never the source tree.
    const QString dir =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return dir + QStringLiteral("/assets");
}

QString assetPath(const QString& relative) {
    QString rel = relative;
    if (rel.startsWith(QStringLiteral("assets/")))
        rel = rel.mid(7);
    return assetsDir() + QLatin1Char('/') + rel;
}

} // namespace AppPaths
