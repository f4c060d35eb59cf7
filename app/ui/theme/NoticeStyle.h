#pragma once

#include <QtGlobal>

// The notices' panel and detail dialog: the tints laid over a colour (alphas 0..1) and the paddings
// that are roles of these pages rather than steps of the shared ramp.
struct NoticeStyle {
    // The panel.
    int rowIndent = 36;          // a row's start, past the unread dot
    qreal importantBadge = 0.15; // the important badge over the alert colour
    qreal panelBorder = 0.1;     // the panel's outline over the text colour
    qreal divider = 0.1;         // the lines between rows over the text colour
    qreal dotHalo = 0.3;         // the unread dot's halo over the alert colour
    qreal headerTint = 0.08;     // the panel's header over the accent
    qreal loadMoreFill = 0.06;   // the load-more button over the text colour

    // The detail dialog.
    int titleTop = 18;     // above the title
    qreal tagBorder = 0.3; // a tag chip's outline over its colour
    qreal tagFillDark = 0.2, tagFillLight = 0.1;
    qreal titleBarDark = 0.1, titleBarLight = 0.05; // the title bar over the accent
    qreal titleDivider = 0.2;                       // under the title bar, over the hint colour
    qreal scrollHandle = 0.5;                       // the body's scroll bar over the hint colour
};
