#pragma once

#include <QColor>
#include <QList>

// The home area: the home page, the connect button, the connection card, the node list, the
// floating bar and the custom rules. Alphas are the opacity of the named tone over the page.
struct HomeStyle {
    // The mode box's gradients when the provider sets none, the alert card's end.
    QList<QColor> globalMode{0xFF6366F1, 0xFF8B5CF6};
    QList<QColor> directMode{0xFFF59E0B, 0xFFD97706};
    QColor alertEnd{0xFFFF7043};

    // White over the dark page.
    qreal darkCardFill = 0.05;   // cards, tiles and the mode selector's track
    qreal darkCardEdge = 0.10;   // the connection card's edge
    qreal darkRaisedFill = 0.08; // the node card's fill, a tile's edge, a quiet badge
    qreal darkRaisedEdge = 0.15; // the node card's edge, the switch's track when off
    qreal darkIdleIcon = 0.38;   // idle icons, a latency with no colour of its own
    qreal darkIdleText = 0.54;   // idle labels, the node card's detail line
    // Grey, black or white over the light page.
    qreal lightTrack = 0.25;      // grey: the switch's track when off, the connect button's idle ring
    qreal lightQuietBadge = 0.12; // grey: a badge that shows no connection
    qreal lightRaisedEdge = 0.2;  // grey: the node card's edge
    qreal lightRaisedFill = 0.9;  // white: the node card's fill
    qreal lightTileEdge = 0.05;   // black: a tile's edge
    qreal lightTitle = 0.87;      // black: the connection card's title

    // Shadows: black unless said.
    qreal knobShadow = 0.2;
    qreal lightCardShadow = 0.06;                               // the connection card
    qreal darkNodeCardShadow = 0.3, lightNodeCardShadow = 0.08; // the node card
    qreal alertShadow = 0.3;                                    // the danger red under the alert card
    qreal darkBarShadow = 0.5, lightBarShadow = 0.3;            // the floating bar; grey in the light theme

    // The primary colour (or the mode's) over a chosen or active item.
    qreal chosenTint = 0.15;     // the connected badge, the bar's pill, the mode in the light theme
    qreal darkChosenTint = 0.30; // the chosen mode in the dark theme
    qreal chosenEdge = 0.5;      // the chosen mode's and node's edge
    qreal darkChosenTile = 0.14, lightChosenTile = 0.10; // the chosen node's tile
    qreal groupChip = 0.14;                              // a proxy group's current member
    qreal barTint = 0.08;                                // the primary mixed into the floating bar's surface
    qreal scrollHandle = 0.45;                           // grey: the node list's scroll bar

    // The connect button: the idle ring and icon (white, dark theme), the face's shadow, the
    // spinner's track, and the connected glow that breathes (from the base at rest to base +
    // breath at the top of a breath).
    qreal darkIdleRing = 0.12, darkIdleGlyph = 0.35;
    qreal darkFaceShadow = 0.5, lightFaceShadow = 0.1;
    qreal spinnerTrack = 0.12;
    qreal glowBase = 0.15, glowBreath = 0.12; // the glow's centre
    qreal glowFade = 0.4;                     // the glow's middle stop, of its centre
    qreal haloBase = 0.30, haloBreath = 0.30; // the ring's shadow
    qreal ringBase = 0.80, ringBreath = 0.20; // the ring
    qreal rippleStart = 0.5;                  // the ripple as it leaves the ring

    // The custom rules: the page's text tone over its secondary lines and icons.
    qreal rulesSecondary = 0.55;
    qreal rulesDeleteIcon = 0.45;
    qreal rulesBadge = 0.08;      // a rule's type badge, the viewer's copy button
    qreal rulesPolicyChip = 0.12; // of the policy's colour
    qreal rulesRow = 0.04;        // a DNS exception's or a remote set's row
    qreal rulesRowPressed = 0.08;
    qreal rulesTargetBadge = 0.15; // primary: a DNS exception's kind
    qreal rulesModeChip = 0.08;    // primary: the exception mode chip
    qreal rulesAddEnd = 0.8;       // primary: the add button's gradient end
    int rulesPageFoot = 28;        // the room under the last card
};
