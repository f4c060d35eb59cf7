#pragma once

#include <QtGlobal>

// The root screens: the core warning dialog and the device block page.
struct RootStyle {
    qreal fatalBox = 15 / 255.0; // black behind the core's own error text
    qreal tipBox = 0.1;          // of the warning's colour, behind its tip
};
