#include "AppLog.h"

#include <cstdio>

namespace {
AppLogSink& sink() {
    static AppLogSink s;
    return s;
}
} // namespace

void appLog(const QString& line) {
    const AppLogSink& s = sink();
    if (s)
        s(line);
}

AppLogSink setAppLogSink(AppLogSink next) {
    AppLogSink previous = std::move(sink());
    sink() = std::move(next);
    return previous;
}

void stderrLogSink(const QString& line) {
    const QByteArray utf8 = line.toUtf8();
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}
