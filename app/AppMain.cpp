#include "config/AppConfigService.h"
#include "shell/AppStartup.h"
#include "ui/desktop/DesktopIntegration.h"
#include "ui/kit/Fonts.h"
#include "ui/state/LocaleProvider.h"
#include "ui/web/SupportWebPages.h"

#include <EngineHandle.h>

extern "C" __attribute__((visibility("default"))) int telvo_app_main(TelvoEngineHandle* engine) {
    if (!engine || engine->abiVersion != kTelvoEngineAbiVersion || !engine->rootView)
        return 1;
    // Before the first view: every later text and icon is shaped with these.
    registerAppFonts();
    // The UI's holders restore with the user's, in start-up's state-holder step.
    startupRestores().push_back(themeRestore());
    startupRestores().push_back({QStringLiteral("[Main] 语言 Provider 初始化失败: "), [] {
                                     LocaleProvider* locale = LocaleProvider::instance();
                                     AppConfigService* config = startupServices().config;
                                     locale->i18nConfig = [config] { return config->i18nConfig(); };
                                     return locale->init();
                                 }});
    installDesktopIntegration();
    registerSupportWebPages();
    return runAppStartup(engine->rootView, engine->messenger);
}
