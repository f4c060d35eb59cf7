#pragma once

#include <QtGlobal>

// The desktop area: settings, the theme and colour pages, about and the update dialog. Alphas are
// the opacity of the named tone over the page.
struct DesktopStyle {
    // The settings rows and tiles: the primary under a pressed row and behind an icon (the launch
    // tile's a little stronger), the text tone of a row's lines below its title and its chevron.
    qreal rowPressed = 0.06, iconSquare = 0.12, launchIconSquare = 0.15;
    qreal rowSubtitle = 0.55, rowChevron = 0.4;

    // About: each ring of the logo's glow (primary, over the last), a pressed link row, a status
    // badge (of its colour) and the geodata box (of the text colour).
    qreal logoGlow = 0.04, linkPressed = 0.08, statusBadge = 0.12, geodataBox = 0.05;

    // The theme page's tiles: a tile's glow when chosen, the reset tile's gradient end, the custom
    // tile's spectrum, ring and icon (grey), the close button (white, dark theme).
    qreal tileGlow = 0.4, resetEnd = 0.7;
    qreal spectrum = 0.3, customRing = 0.5, customIcon = 0.7;
    qreal darkClose = 0.54;
    // The colour picker in the dark theme (white): the HEX box, its label, the "#", the placeholder.
    qreal darkHexBox = 0.08, darkHexLabel = 0.54, darkHash = 0.70, darkHexPlaceholder = 0.24;
    int pickerButtonGap = 32; // between the HEX box and the apply button

    // The update dialog. White tones in the dark theme: secondary text, outlines, the notes' box,
    // the progress ring's track.
    qreal darkSecondaryText = 0.5, darkOutline = 0.2, darkNotesBox = 0.04, darkRingTrack = 0.08;
    qreal versionChip = 0.12;    // of the brand accent
    int versionChipPadV = 3;     // the version chip's top and bottom padding
    qreal outlinedPressed = 0.3; // of the outline
    qreal focusRing = 0.6;       // of the label colour
    // The card: night indigo or white, its edge white or black.
    qreal darkCard = 0.9, lightCard = 0.95, darkCardEdge = 0.08, lightCardEdge = 0.05;
};
