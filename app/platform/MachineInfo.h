#pragma once

#include <QCoroTask>
#include <QString>

class ToolRunner;

// What the log banner says about the machine: "<architecture> | <CPU brand>".
namespace MachineInfo {
// "uname -m": "arm64" stays, "x86_64" becomes "amd64", anything else trimmed; "unknown" on failure.
QCoro::Task<QString> architecture(ToolRunner& runner);
// macOS: "sysctl -n machdep.cpu.brand_string"; "unknown" on failure.
QCoro::Task<QString> macCpuBrand(ToolRunner& runner);
// Linux: the first "model name" of /proc/cpuinfo (or of the given file); "unknown" without one.
QString linuxCpuBrand(const QString& cpuinfoPath = QStringLiteral("/proc/cpuinfo"));
// The platform's text; "unknown (collect failed: <error>)" when collecting throws.
QCoro::Task<QString> describeMachine(ToolRunner& runner);

// Platform name and version for logs and reports: "macos <version>" or "linux <distribution>".
QString platformName();
QString osVersionText();
} // namespace MachineInfo
