#include "shell/ServiceWiring.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Fonts.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/desktop/ThemeSettingsView.h"
#include "ui/state/desktop/ThemeSettingsState.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/ThemeProvider.h"

#include <QApplication>

#include <benchmark/benchmark.h>

namespace {
class NullStore : public ThemeStore {
public:
    QCoro::Task<std::optional<QString>> read(QString) override { co_return std::nullopt; }
    QCoro::Task<bool> write(QString, QString) override { co_return true; }
    QCoro::Task<bool> remove(QString) override { co_return true; }
};

struct Window {
    AppServices services;
    NullStore store;
    ThemeProvider theme{store};
    Navigator nav{services};
    Window() {
        theme.applyThemeConfig(ThemeConfig());
        registerThemeRoutes(nav, theme);
        nav.resize(400, 700);
        nav.show();
    }
    void push() {
        auto task = nav.push(QStringLiteral("/theme/color-picker"), QColor(0x3B, 0x82, 0xF6));
        AnimationClock::shared().jumpToEnd();
    }
};
} // namespace

// The first paint of a kit page (background, header, picker, buttons) in the 400x700 window.
static void BM_KitPageFirstPaint(benchmark::State& state) {
    Window w;
    for (auto _ : state) {
        w.push();
        QImage shot = w.nav.grab().toImage();
        benchmark::DoNotOptimize(shot);
        state.PauseTiming();
        w.nav.pop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_KitPageFirstPaint)->Unit(benchmark::kMillisecond);

// A theme switch with ten open pages: each restyles, the visible one repaints.
static void BM_ThemeSwitchTenPages(benchmark::State& state) {
    Window w;
    for (int i = 0; i < 10; ++i)
        w.push();
    bool dark = false;
    for (auto _ : state) {
        AppTheme::install(AppTheme::build(ThemeConfig(), dark));
        restyleAll(&w.nav);
        QImage shot = w.nav.grab().toImage();
        benchmark::DoNotOptimize(shot);
        dark = !dark;
    }
    state.counters["ms/page"] = benchmark::Counter(double(state.iterations()) * 10,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ThemeSwitchTenPages)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The objects the app's start-up installs first.
    installBaseServices();
    AnimationClock::shared().setManual(true);
    registerAppFonts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
