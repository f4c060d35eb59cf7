#pragma once

// Fills in start-up's desktop steps: the window service with its lifecycle listener, and the tray.
void installDesktopIntegration();
