#pragma once

#include <QtGlobal>

// The shop, plan, coupon, order and payment pages: the tints laid over a colour (alphas 0..1) and
// the paddings and radii that are roles of these pages rather than steps of the shared ramps.
// The fields marked "per theme" are set in AppTheme::build.
struct ShopStyle {
    // Shared by the shop's tiles, chips and pills.
    qreal neutralFill = 0.06;  // per theme: an unselected tile or track over white / black
    qreal tileBorder = 0.1;    // per theme: an unselected tile's outline over white / black
    qreal selectedTint = 0.15; // a selected tile over the primary colour
    qreal badgeTint = 0.15;    // a chip, pill or icon disc over its own colour
    qreal idleText = 0.6;      // an unselected tab's label over white in the dark theme

    // The plan card's price pill, a gradient over the primary colour.
    qreal pricePillFrom = 0.2, pricePillTo = 0.1;
    // The reset offer: its soft orange shadow, the icon's disc and the usage line over white.
    qreal resetGlow = 0.05;
    qreal resetIconDisc = 0.2;
    qreal resetUsageText = 0.9;
    int resetGlowSteps = 6;
    // The coupons entry pill in the shop's header.
    qreal couponsPill = 0.12;
    int listBottom = 80; // room under the last plan
    int successTop = 28; // above the purchase success dialog's badge

    // The coupon list: the use button's outline (pressed and not) and fill over the primary colour.
    qreal couponButtonBorder = 0.4, couponButtonBorderDown = 0.8, couponButtonFill = 0.08;

    // Payment and deposit options: an unchosen one's outline over the grey text, its fill over the
    // dialog's, and a chosen one's tint over the primary colour.
    qreal optionBorder = 0.35;
    qreal optionFill = 0.4; // per theme
    qreal amountChosenTint = 0.12;
    qreal methodChosenTint = 0.08;
    qreal refundTint = 0.12; // the refunded surplus line over the success colour
    // The deposit page's balance card: a gradient and an outline over the primary colour.
    qreal balanceFrom = 0.18, balanceTo = 0.06, balanceBorder = 0.3;
    qreal featureMissing = 0.7; // a plan feature's cross over the danger colour
    qreal infoTint = 0.1;       // the purchase sheet's info box over the info colour

    // Orders: secondary texts over white in the dark theme, the detail sheet's quiet button, the
    // pay button's gradient end, the cancel label and the shop-closed notice over its colours, the
    // billing tabs and record cards.
    qreal orderKindText = 0.7, orderDateText = 0.5;
    qreal quietButton = 0.10;
    qreal payGradientEnd = 0.9;
    qreal shopClosedHint = 0.8, cancelText = 0.8;
    qreal shopClosedBorder = 0.3, shopClosedFill = 0.1;
    qreal tabsTrack = 0.08;    // per theme: the order tabs' track over white / black
    qreal tabsIdleText = 0.7;  // per theme: over white / black
    qreal recordShadow = 0.05; // over black
    qreal recordFill = 0.08;   // per theme: over white
    qreal recordLabel = 0.6;   // per theme: over white / black
};
