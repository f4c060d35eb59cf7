#pragma once

// Fills in start-up's desktop steps: the window service with its lifecycle listener, the UI's
// members of the services record, the root view (following the theme and the locale), and the tray.
void installDesktopIntegration();

struct AppServices;
// The UI's members of the services record: the app's theme holder and the desktop's URL opener
// (behind the external-link allow-list), one of each for every screen. Members already set stay.
void completeDesktopServices(AppServices& services);

struct StartupRestore;
// The theme holder's restore of the state-holder step: creates the app's ThemeProvider over the
// secure store (in the services record from then on), restores the user's choices, hands it the
// configuration's theme section and follows later theme sections.
StartupRestore themeRestore();
