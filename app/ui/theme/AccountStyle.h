#pragma once

#include <QtGlobal>

#include <array>

// The account pages (sign-in, profile, settings, invitations, traffic, community): the tints they
// lay over a colour, as a fraction of its alpha, and the gaps and radii that are no step of the
// shared ramps. Overlays of white are the dark theme's, of black or a grey the light theme's.
struct AccountStyle {
    // Tints of an accent colour.
    qreal iconTile = 0.15;     // the tile, circle or chip behind an icon or a label in that colour
    qreal pressedRow = 0.06;   // a row held down
    qreal accentOutline = 0.3; // the line round a tinted card or banner
    qreal accentPanel = 0.1;   // a tinted card's fill (less in the light theme)
    qreal linkPanel = 0.08;    // an invite link's panel (less in the light theme)
    qreal buttonShadow = 0.3;  // the shadow under a filled button
    qreal buttonGradientEnd = 0.9;
    qreal selectedOption = 0.08; // a chosen entry of a list of choices
    qreal softTint = 0.1;        // the traffic page's tiles, date boxes and amount chips
    qreal warningOutline = 0.4;  // the traffic warning under the usage bar
    qreal warningFill = 0.1;
    qreal dangerBox = 0.12;   // the phrase to copy before deleting the account
    qreal toggleOn = 0.4;     // a switch's track when on
    qreal sendCodeFill = 0.2; // the send-code button (less in the light theme)
    qreal sendCodeOutline = 0.3;
    qreal renewalHint = 0.7; // the renewal card's second line
    qreal logoutIcon = 0.7;
    qreal logoutText = 0.8;

    // Text in white on the dark page.
    qreal secondaryText = 0.6; // prompts and the language button
    qreal hintText = 0.5;      // placeholders, tags, field icons and a disabled label
    qreal mutedText = 0.7;     // captions and the remember box
    qreal messageText = 0.85;  // a dialog's message
    qreal quickLinkText = 0.8;
    qreal versionDark = 0.3; // the version line (of a grey in the light theme)
    qreal versionLight = 0.5;

    // Lines and fills on the page.
    qreal dividerDark = 0.08; // between rows and round light cards
    qreal dividerLight = 0.06;
    qreal rowDividerLight = 0.08; // between the account rows
    qreal controlFillDark = 0.1;  // a control's fill: check box, copy chip, usage bar, quick link
    qreal controlOutlineDark = 0.3;
    qreal copyChipLight = 0.06;
    qreal usageTrackLight = 0.08;
    qreal quickLinkTileLight = 0.15;
    qreal cardFillDark = 0.05;  // a card row drawn over the page
    qreal groupFillDark = 0.06; // a rounded group of link rows
    qreal cardBorderDark = 0.1;
    qreal cardBorderLight = 0.1; // of a grey
    qreal optionOutlineDark = 0.12;
    qreal optionOutlineLight = 0.1;
    qreal toggleOffDark = 0.15;
    qreal toggleOffLight = 0.25; // of a grey
    qreal chartGridDark = 0.1;
    qreal chartGridLight = 0.2;    // of a grey
    qreal chartTipText = 0.87;     // black, on the light theme's tip
    qreal refreshCoverDark = 0.3;  // black over a section while it refreshes
    qreal refreshCoverLight = 0.5; // white
    qreal guideScrim = 0.75;       // black round the guide's spotlight

    // The sign-in page's glows, centre and edge: three on the dark page, two on the light one.
    std::array<std::array<qreal, 2>, 3> signInGlowsDark{{{0.3, 0.1}, {0.25, 0.1}, {0.2, 0.1}}};
    std::array<std::array<qreal, 2>, 2> signInGlowsLight{{{0.15, 0.05}, {0.1, 0.05}}};

    // Radii off the ramp.
    qreal addButtonRadius = 17; // the invite page's round-ended add button
    qreal toggleRadius = 10.5;

    // Gaps off the ramp (pixels).
    int logoGap = 40;    // under the sign-in page's logo
    int headingGap = 32; // under a form's title or hint, and after a form's button
    int formEnd = 40;    // under the last card of a form
    int forgotTop = 36;  // above the reset page's title
    int forgotSubmitGap = 28;
    int settingsSectionGap = 28;
    int successBadge = 48;     // the success dialog's tinted circle, beside its title
    int centredSideInset = 40; // a centred message's side margins
    int quickLinksPadV = 3;
    int communityEmptyTop = 60;
    // Room left under a page's last part so it scrolls clear of the window's bottom.
    int inviteEnd = 100;
    int profileEnd = 120;
    int trafficEnd = 80;
};
