#include "shell/AppStartup.h"
#include "ui/desktop/DesktopIntegration.h"

#include <EngineHandle.h>

extern "C" __attribute__((visibility("default"))) int telvo_app_main(TelvoEngineHandle* engine) {
    if (!engine || engine->abiVersion != kTelvoEngineAbiVersion || !engine->rootView)
        return 1;
    installDesktopIntegration();
    return runAppStartup(engine->rootView, engine->messenger);
}
