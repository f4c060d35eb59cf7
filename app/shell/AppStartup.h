#pragma once

class QWidget;
class BinaryMessenger;

// Runs App's start-up inside the root view the host created.
int runAppStartup(QWidget* rootView, BinaryMessenger* messenger);

// The start-up step that connects services to the neighbours they reach through hooks (the panel
// type the session service asks about, the sign-out steps of the services above the
// authentication service). Runs before any of them is used.
void wireServiceHooks();
