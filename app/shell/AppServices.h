#pragma once

class Clock;
class PreferenceStore;
class SecureStorage;
class ThemeProvider;
class UrlOpener;

// What start-up hands the screens: the interfaces they use, never reached through instance().
// The UI's own state holders are declared here only by name; the UI layer defines them.
struct AppServices {
    SecureStorage* secureStorage = nullptr; // theme choices and other text settings
    PreferenceStore* preferences = nullptr;
    Clock* clock = nullptr;
    ThemeProvider* theme = nullptr;
    UrlOpener* urlOpener = nullptr;
};
