#pragma once

#include "config/ThemeConfig.h"

// The one application-wide holder of the effective theme configuration. Only ThemeProvider
// changes it; the app theme and the themed views read it.
class OrvaneTheme {
public:
    static const ThemeConfig& current();
    static void update(const ThemeConfig& config);
};
