#pragma once

// The main of the benchmarks that run the app's screens: one application with the app's fonts and
// the dark theme, animations driven by hand. Offscreen unless `onDisplay` and a display is set.
#include "base/AllocatorArenas.h"
#include "shell/ServiceWiring.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Fonts.h"
#include "ui/theme/AppTheme.h"

#include <QApplication>

#include <benchmark/benchmark.h>

inline int widgetBenchMain(int argc, char** argv, bool onDisplay) {
    limitAllocatorArenas();
    if (!onDisplay || qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The objects the app's start-up installs first.
    installBaseServices();
    AnimationClock::shared().setManual(true);
    registerAppFonts();
    AppTheme::install(AppTheme::build(ThemeConfig(), true));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
