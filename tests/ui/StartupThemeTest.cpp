#include "support/AsyncTest.h"
#include "support/LogCapture.h"
#include "support/ScopedAppConfig.h"
#include "support/ScopedInstance.h"
#include "support/TestMain.h"

#include "shell/AppStartup.h"
#include "storage/SecureStorage.h"
#include "ui/desktop/DesktopIntegration.h"
#include "ui/theme/ThemeProvider.h"

#include <QTemporaryDir>
#include <QTest>

// The theme holder's start-up: created over the secure store, its stored choice restored, the
// configuration's theme handed over, and later theme sections followed.
class StartupThemeTest : public QObject {
    Q_OBJECT

private slots:
    void themeHolderStartsAndFollowsTheConfiguration() {
        QTemporaryDir dir;
        SecureStorage store(dir.filePath("secure.dat"));
        ScopedInstance<SecureStorage> secureStorageScope{&store};
        QVERIFY(runTask(store.set(ThemeProvider::keyPreset, "blue")));
        AppConfig simple = AppConfig::defaults();
        simple.theme.defaultPresetId = "green";
        ScopedAppConfig config(simple);
        SecureThemeStore themeStore(store);
        ThemeProvider holder(themeStore);
        startupServices() = AppServices{};
        startupServices().config = &config.service();
        startupServices().theme = &holder;

        LogCapture log;
        runTask(themeRestore().run());
        ThemeProvider* theme = &holder;
        // The user's earlier choice wins over the configuration's default in the simple mode.
        QCOMPARE(theme->selectedPresetId(), std::optional<QString>("blue"));
        QVERIFY(log.contains(
            "[ThemeProvider] 主题配置已更新: allowUserCustom=false, presets=0, selectedPreset=blue"));

        // A later advanced section that allows no customisation overrides it.
        AppConfig advanced = simple;
        advanced.theme.mode = "advanced";
        config.set(advanced);
        config.service().notifyThemeChanged();
        QCOMPARE(theme->selectedPresetId(), std::nullopt);
        QVERIFY(log.contains("[ThemeProvider] 高级模式 + 禁用自定义：忽略缓存，使用配置文件颜色"));
        // The stored choice stays for a later run that allows it again.
        QCOMPARE(runTask(store.get(ThemeProvider::keyPreset)), std::optional<QString>("blue"));
        config.service().onThemeChanged = {};
        startupServices() = AppServices{};
    }
};

TELVO_TEST(StartupThemeTest)
#include "StartupThemeTest.moc"
