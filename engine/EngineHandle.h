#pragma once

class QWidget;
class BinaryMessenger;

// What the host hands to App's entry point: the view App fills and the messenger to the host.
extern "C" {
struct TelvoEngineHandle {
    int abiVersion;
    QWidget* rootView;
    BinaryMessenger* messenger;
};
// Returns 0 when App took over the root view.
typedef int (*TelvoAppMainFn)(TelvoEngineHandle* engine);
}

inline constexpr int kTelvoEngineAbiVersion = 1;
inline constexpr const char* kTelvoAppEntryPoint = "telvo_app_main";
