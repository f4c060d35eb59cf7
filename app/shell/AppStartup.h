#pragma once

#include "shell/ServiceWiring.h"

class QWidget;
class BinaryMessenger;

// Runs App's start-up inside the root view the host created.
int runAppStartup(QWidget* rootView, BinaryMessenger* messenger);
// The services record the screens are built with; filled once the start-up steps ran.
AppServices& startupServices();
