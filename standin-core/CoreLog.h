#pragma once

#include <QString>

// Log lines in the real core's form: time="..." level=... msg="...", one per line, flushed at once
// so the client reads them as they happen.
namespace CoreLog {
enum class Level { debug, info, warning, error, fatal };

// Lines below this level are dropped ("silent" drops everything but fatal lines).
void setLevel(const QString& name);
void write(Level level, const QString& message);
inline void debug(const QString& m) {
    write(Level::debug, m);
}
inline void info(const QString& m) {
    write(Level::info, m);
}
inline void warning(const QString& m) {
    write(Level::warning, m);
}
inline void error(const QString& m) {
    write(Level::error, m);
}
inline void fatal(const QString& m) {
    write(Level::fatal, m);
}
} // namespace CoreLog
