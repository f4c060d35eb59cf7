#pragma once

#include <QColor>

// The support pages: the chat's agent bubbles, date chips, emoji panel and avatar, and the tints
// laid over a colour (alphas 0..1) on the chat, its banner and the tickets. The fields marked
// "per theme" are set in AppTheme::build.
struct SupportStyle {
    QColor incomingBubble, dateChip, emojiPanel;
    QColor agentAvatar{0xFFFFE4D6}, agentIcon{0xFFE07A5F};

    // The chat.
    qreal emojiHover = 20 / 255.0;   // per theme: a pressed emoji over white / black
    qreal dayChipTint = 18 / 255.0;  // per theme: the day above a run of messages over white / black
    qreal bannerShadow = 51 / 255.0; // the new-message banner's shadow over black
    qreal bannerAction = 64 / 255.0; // its action pill over white

    // The tickets.
    qreal cardFill = 0.06;    // a ticket card over white in the dark theme
    qreal cardBorder = 0.08;  // per theme: over white / black
    qreal badgeTint = 0.15;   // a status or reply badge, a chosen chip, an avatar over its colour
    qreal replyFill = 0.10;   // the other side's bubble over white in the dark theme
    qreal replyBorder = 0.06; // its outline over black in the light theme
    qreal messageText = 0.87; // the other side's text over black in the light theme
    qreal chipFill = 0.05;    // an unchosen chip over white in the dark theme
    qreal chipBorder = 0.4;   // its outline over grey
    int listBottom = 96;      // room under the last ticket for the floating new-ticket button
};
