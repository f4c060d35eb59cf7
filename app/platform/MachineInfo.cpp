/*
 * Collects the architecture and CPU brand for one line of text, using a child process for the
 * first and, on Linux, a file for the second. Each collector turns its own failure into "unknown",
 * so one missing part does not cost the other: "amd64 | unknown" is a possible result.
 */
#include "platform/MachineInfo.h"

#include "base/AppLog.h"
#include "platform/ToolRunner.h"

#include <QFile>
#include <QSysInfo>

namespace MachineInfo {

namespace {
// Returns the whole trimmed output, not just one line. Program and arguments are taken by value so
// that they live in the coroutine's frame across the wait; the runner is a reference and must
// outlive the task.
QCoro::Task<QString> firstLineOf(ToolRunner& runner, QString program, QStringList args) {
    const ToolResult r = co_await runner.run(program, args, 5000);
    const QString out = QString::fromUtf8(r.stdoutData).trimmed();
    co_return (!r.ok() || out.isEmpty()) ? QStringLiteral("unknown") : out;
}
} // namespace

QCoro::Task<QString> architecture(ToolRunner& runner) {
    // (Literals are built outside the co_await expression: g++ 12 miscompiles them inside.)
    const QString program = QString::fromLatin1("uname");
    const QStringList args{QString::fromLatin1("-m")};
    const QString arch = co_await firstLineOf(runner, program, args);
    co_return arch == QLatin1String("x86_64") ? QStringLiteral("amd64") : arch;
}

QCoro::Task<QString> macCpuBrand(ToolRunner& runner) {
    return firstLineOf(runner, QStringLiteral("sysctl"),
                       {QStringLiteral("-n"), QStringLiteral("machdep.cpu.brand_string")});
}

QString linuxCpuBrand(const QString& cpuinfoPath) {
    QFile f(cpuinfoPath);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return QStringLiteral("unknown");
    // /proc files report size 0, so read to the end rather than trusting atEnd().
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("model name"))) {
            // Everything after the first colon counts, so "model name : Chip: X2" gives "Chip:
            // X2". An empty brand lets the search go on to the next matching line.
            const QString brand = line.section(QLatin1Char(':'), 1).trimmed();
            if (!brand.isEmpty())
                return brand;
        }
    }
    return QStringLiteral("unknown");
}

QCoro::Task<QString> describeMachine(ToolRunner& runner) {
    try {
        const QString arch = co_await architecture(runner);
#ifdef Q_OS_MACOS
        const QString brand = co_await macCpuBrand(runner);
#else
        const QString brand = linuxCpuBrand();
#endif
        co_return arch + QStringLiteral(" | ") + brand;
    } catch (const std::exception& e) {
        co_return QStringLiteral("unknown (collect failed: %1)").arg(errorText(e));
    }
}

QString platformName() {
#ifdef Q_OS_MACOS
    return QStringLiteral("macos");
#else
    return QStringLiteral("linux");
#endif
}

QString osVersionText() {
    return QSysInfo::prettyProductName();
}

} // namespace MachineInfo
