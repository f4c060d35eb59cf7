#include "CoreConfig.h"

#include <QByteArray>
#include <QDir>

#include <cstddef>
#include <cstdint>

// The stand-in core's configuration reader, with its home in a folder of its own.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QString home = QDir::tempPath() + QStringLiteral("/telvo-fuzz-core-home");
    static const bool made = QDir().mkpath(home);
    (void)made;
    (void)parseCoreConfig(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), home);
    return 0;
}
