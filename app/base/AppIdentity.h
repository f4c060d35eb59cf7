#pragma once

#include <QString>

// The application's names and version, from the build settings; every layer reads them here.

// "telvo": the second dot-separated part of the bundle identifier (the whole identifier when it
// has fewer than two parts).
QString appShortName();
// The application version of this build ("2.1.0").
QString appVersion();
// What a request carries before the full User-Agent is known: "<short name>/1.0.0".
QString fallbackUserAgent();
