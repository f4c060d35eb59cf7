#pragma once

#include <QString>

// Where the application keeps its files: the application-support directory (macOS Application
// Support/io.telvo.app, here the XDG data home) and the directory of the packaged assets.
namespace AppPaths {
QString supportDir();
// Ensures <supportDir>/<name> exists and returns it.
QString supportSubdir(const QString& name);
// Packaged assets: "assets" beside the executable (the build copies them there, tests included).
QString assetsDir();
QString assetPath(const QString& relative);
// Another assets directory, for tests that ship assets of their own; an empty text restores it.
void setAssetsDirOverride(const QString& dir);
} // namespace AppPaths
