#pragma once

#include "base/AppLog.h"
#include "base/Async.h"

#include <QFuture>
#include <QStringList>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>
#include <optional>
#include <type_traits>
#include <vector>

// Where the slices of one piece of work run side by side: the workers' pool (never the global one,
// which the raster engine's paint waits on), or Qt's own while the process tears ours down.
QThreadPool* slicePool();

// How many slices of at least `minItems` items each a list of `count` is cut into to run side by
// side: at most one per processor, and one while tests run the worker steps inline.
inline int sliceCount(qsizetype count, qsizetype minItems) {
    if (workersInline() || minItems <= 0)
        return 1;
    return int(std::clamp<qsizetype>(count / minItems, 1, std::max(1, QThread::idealThreadCount())));
}

// Runs `work(k)` for every slice k of `slices`, side by side: the first on the calling thread, the
// others on workers. The results come back in slice order, and the lines the slices log are written
// in that order too, as if they had run one after the other; a slice's error is raised here once
// every slice has ended (the first in slice order). Every slice has ended before this returns, so
// `work` may read what the caller holds.
template <typename F> auto runInSlices(int slices, F&& work) -> std::vector<std::invoke_result_t<F&, int>> {
    using R = std::invoke_result_t<F&, int>;
    struct Part {
        std::optional<R> value;
        std::exception_ptr error;
        LogLines lines;
    };
    const bool keepLines = appLogEnabled();
    std::vector<QFuture<Part>> others;
    others.reserve(size_t(std::max(0, slices - 1)));
    for (int k = 1; k < slices; ++k) {
        others.push_back(QtConcurrent::run(slicePool(), [&work, k, keepLines] {
            AppLogCollector collector(keepLines);
            Part part;
            try {
                part.value.emplace(work(k));
            } catch (...) {
                part.error = std::current_exception();
            }
            part.lines = collector.take();
            return part;
        }));
    }
    std::vector<R> results;
    results.reserve(size_t(std::max(1, slices)));
    std::exception_ptr error;
    try {
        results.push_back(work(0));
    } catch (...) {
        error = std::current_exception();
    }
    // Waiting on a slice no worker has started yet runs it here.
    for (auto& other : others) {
        Part part = other.takeResult();
        if (error)
            continue;
        appLogLines(part.lines);
        if (part.error)
            error = part.error;
        else
            results.push_back(std::move(*part.value));
    }
    if (error)
        std::rethrow_exception(error);
    return results;
}
