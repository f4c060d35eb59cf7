#pragma once

#include <QString>

// A byte count for people: B, KB, MB, GB, TB or PB by steps of 1024; whole values without
// decimals, others with two; number and unit separated by a blank.
QString formatBytes(qint64 bytes);
