#pragma once

#include "shell/ServiceWiring.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <vector>

class QWidget;
class BinaryMessenger;

// The desktop steps of start-up live above the shell; App's entry point fills them in. An empty
// hook is skipped.
struct DesktopStartupHooks {
    std::function<QCoro::Task<>(QWidget* rootView)> initWindow; // the window, before the services
    std::function<QCoro::Task<>()> initTray;                    // once the services run
    // The start-up view shown until the real view tree is built; none leaves a plain placeholder.
    // It carries the object name "rootPlaceholder", which the root's hand-over removes.
    std::function<QWidget*(QWidget* rootView)> makeSplash;
    // The real view tree in place of the start-up placeholder, once every awaited step is done.
    std::function<void(QWidget* rootView)> showRoot;
    // The UI's own members of the services record (the theme holder, the desktop's URL opener).
    std::function<void(AppServices& services)> completeServices;
};
DesktopStartupHooks& desktopStartupHooks();

// Runs App's start-up inside the root view the host created.
int runAppStartup(QWidget* rootView, BinaryMessenger* messenger);
// Start-up's first step: the waits' quit watch goes in before any quit handler, then App keeps the
// engine's handles and reaches the host's native channels (the TCP ping) over `messenger`.
void attachToHost(QWidget* rootView, BinaryMessenger* messenger);
// A restore of a state holder above this layer (the locale), awaited with the user's restore.
struct StartupRestore {
    QString failureLine;
    std::function<QCoro::Task<>()> run;
};
// The UI adds its holders' restores here before start-up runs.
std::vector<StartupRestore>& startupRestores();

// The services record the screens are built with; filled once the start-up steps ran.
AppServices& startupServices();
// The whole record as start-up builds it: the services of the layers below the UI, then the UI's
// own members through `completeServices`.
AppServices assembleAppServices();
