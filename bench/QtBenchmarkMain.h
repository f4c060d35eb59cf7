#pragma once

#include "shell/ServiceWiring.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

// A benchmark main with a QCoreApplication, for code that uses Qt's file and timer classes.
#define TELVO_QT_BENCHMARK_MAIN()                                                                            \
    int main(int argc, char** argv) {                                                                        \
        QCoreApplication app(argc, argv);                                                                    \
        installBaseServices();                                                                               \
        benchmark::Initialize(&argc, argv);                                                                  \
        benchmark::RunSpecifiedBenchmarks();                                                                 \
        benchmark::Shutdown();                                                                               \
        return 0;                                                                                            \
    }
