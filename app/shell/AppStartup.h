#pragma once

#include "shell/ServiceWiring.h"

#include <QCoroTask>

#include <functional>

class QWidget;
class BinaryMessenger;

// The desktop steps of start-up live above the shell; App's entry point fills them in. An empty
// hook is skipped.
struct DesktopStartupHooks {
    std::function<QCoro::Task<>(QWidget* rootView)> initWindow; // the window, before the services
    std::function<QCoro::Task<>()> initTray;                    // once the services run
};
DesktopStartupHooks& desktopStartupHooks();

// Runs App's start-up inside the root view the host created.
int runAppStartup(QWidget* rootView, BinaryMessenger* messenger);
