#pragma once

// Fills in start-up's desktop steps: the window service with its lifecycle listener, and the tray.
void installDesktopIntegration();

struct StartupRestore;
// The theme holder's restore of the state-holder step: creates the app's ThemeProvider over the
// secure store (in the services record from then on), restores the user's choices, hands it the
// configuration's theme section and follows later theme sections.
StartupRestore themeRestore();
