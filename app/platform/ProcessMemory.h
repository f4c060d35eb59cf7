#pragma once

#include <QtGlobal>

// The process's resident-set sizes in bytes; 0 when they cannot be read.
namespace ProcessMemory {
qint64 residentSetSize();
qint64 peakResidentSetSize();
} // namespace ProcessMemory
