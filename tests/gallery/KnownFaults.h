#pragma once

#include <QString>

// The layout faults seen and not yet mended, one per shot and variant: the gallery tolerates
// these and fails on any other. Mending one means deleting its line.
bool isKnownLayoutFault(const QString& shot, const QString& fault);
