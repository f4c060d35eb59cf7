#pragma once

#include "BenchSupport.h"
#include "shell/ServiceWiring.h"

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QLabel>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>

// The peer the start benchmarks measure beside the app: a plain 400x700 Qt window with one label,
// started as a child process of the benchmark with "--peer-window".
namespace peerwindow {

// Prints "first-frame" (and, asked to, "rss <KiB>") at its first paint, then quits.
class Window : public QLabel {
public:
    explicit Window(bool reportMemory) : QLabel(QStringLiteral("Telvo")), m_reportMemory(reportMemory) {
        setAlignment(Qt::AlignCenter);
        resize(400, 700);
    }

protected:
    void paintEvent(QPaintEvent* e) override {
        QLabel::paintEvent(e);
        if (m_reported)
            return;
        m_reported = true;
        // Queued, as the app reports it: the frame reaches the screen when this paint returns.
        const bool reportMemory = m_reportMemory;
        QTimer::singleShot(0, qApp, [reportMemory] {
            std::fputs("first-frame\n", stdout);
            if (reportMemory)
                std::printf("rss %lld\n", static_cast<long long>(bench::residentKb()));
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    }

private:
    bool m_reportMemory;
    bool m_reported = false;
};

// The benchmark's main: the peer window when started as one, else the benchmarks.
inline int main(int argc, char** argv, bool reportMemory) {
    if (argc > 1 && QByteArray(argv[1]) == "--peer-window") {
        QApplication app(argc, argv);
        Window window(reportMemory);
        window.show();
        // Offscreen windows paint on a grab; the real platforms paint on expose.
        QTimer::singleShot(0, &window, [&window] { window.grab(); });
        return app.exec();
    }
    QCoreApplication app(argc, argv);
    // The objects the app's start-up installs first (the peer window above is bare).
    installBaseServices();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace peerwindow
