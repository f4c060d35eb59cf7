#include "shell/AppStartup.h"
#include "ui/kit/Fonts.h"

#include <EngineHandle.h>

extern "C" __attribute__((visibility("default"))) int telvo_app_main(TelvoEngineHandle* engine) {
    if (!engine || engine->abiVersion != kTelvoEngineAbiVersion || !engine->rootView)
        return 1;
    // Before the first view: every later text and icon is shaped with these.
    registerAppFonts();
    return runAppStartup(engine->rootView, engine->messenger);
}
