#pragma once

#include "config/ThemeConfig.h"
#include "ui/theme/AccountStyle.h"
#include "ui/theme/DesktopStyle.h"
#include "ui/theme/HomeStyle.h"
#include "ui/theme/NoticeStyle.h"
#include "ui/theme/RootStyle.h"
#include "ui/theme/ShopStyle.h"
#include "ui/theme/SupportStyle.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QPalette>
#include <QSizeF>

#include <array>
#include <optional>

// The colour roles of one theme (dark or light), each from its configuration field or a fallback.
struct ColorRoles {
    QColor primary, onPrimary, primaryContainer;
    QColor secondary, onSecondary, secondaryContainer;
    QColor error, onError;
    QColor surface, onSurface, surfaceHighest, onSurfaceVariant, outline;
    QColor background, onBackground;
    QColor scaffold, divider, icon;
    QColor textA, textB; // most text styles; the small ones
    QColor card, cardBorder;
    QColor fieldFill;
    std::optional<QColor> fieldBorder; // none: the field draws no line
    QColor buttonBackground, buttonText;
};

enum class TextRole {
    displayLarge,
    displayMedium,
    displaySmall,
    headlineLarge,
    headlineMedium,
    headlineSmall,
    titleLarge,
    titleMedium,
    titleSmall,
    bodyLarge,
    bodyMedium,
    bodySmall,
    labelLarge,
    labelMedium,
    labelSmall,
};
struct TextStyle {
    qreal size;
    int weight;
    bool secondary; // text colour B
};

struct ComponentDefaults {
    qreal cardRadius = 16, cardBorderWidth = 1;
    qreal buttonRadius = 14, buttonPadH = 24, buttonPadV = 14;
    qreal fieldRadius = 14, fieldPadding = 16, fieldLabelGap = 4, fieldBorderWidth = 1;
};

// The fixed hues beside the roles, the same in both themes and not configurable by the provider:
// statuses, accents and greys. Screens name them here instead of writing their values.
struct Swatches {
    QColor white{0xFFFFFFFF}, black{0xFF000000};
    QColor ink{0xFF000000}; // strong text on a light page
    // Greys from light to dark.
    QColor grey50{0xFFF5F5F5}, grey100{0xFFEEEEEE}, grey200{0xFFE0E0E0}, grey400{0xFFBDBDBD};
    QColor grey450{0xFFB3B3B3}, grey500{0xFF9E9E9E}, grey550{0xFF808080}, grey600{0xFF757575};
    QColor grey700{0xFF616161};
    QColor grey800{0xFF424242}, grey900{0xFF212121};
    // Cool greys of the slate family.
    QColor slate50{0xFFF8FAFC}, slate100{0xFFF1F5F9}, slate200{0xFFE5E7EB}, slate400{0xFF9CA3AF};
    QColor slate500{0xFF64748B}, slate550{0xFF6B7280}, slate600{0xFF475569}, slate800{0xFF1F2937};
    QColor slate900{0xFF0F172A};
    // Statuses.
    QColor danger{0xFFF44336}, dangerSoft{0xFFEF5350}, dangerBright{0xFFEF4444};
    QColor warning{0xFFFF9800}, warningDeep{0xFFFF5722}, amber{0xFFF59E0B}, amberDeep{0xFFD97706};
    QColor success{0xFF4CAF50}, emerald{0xFF10B981};
    QColor info{0xFF2196F3}, infoDeep{0xFF1565C0};
    // Accents.
    QColor gold{0xFFFFD700}, yellow{0xFFFFEB3B}, amberLight{0xFFFFC107}, orange{0xFFF97316};
    QColor indigo{0xFF6366F1}, indigoDeep{0xFF4F46E5}, indigoPale{0xFFEEF2FF}, violet{0xFF8B5CF6};
    QColor purple{0xFFA855F7}, mint{0xFF4ADE80}, brandBlue{0xFF0052D9};
    QColor magenta{0xFF9C27B0}, pink{0xFFEC4899}, cyan{0xFF06B6D4}, blue{0xFF3B82F6};
    // Dark surfaces that sit below the configured ones.
    QColor night{0xFF1A1A1A}, nightRaised{0xFF1E1E1E}, nightPanel{0xFF1E1E2A}, nightIndigo{0xFF1A1A2E};
    QColor telegramDeep{0xFF1565C0};
    QColor scrollHandle = QColor::fromRgba(0x6E808080); // a thin scroll bar's handle on any page
    // The custom-colour tile's spectrum.
    std::array<QColor, 6> rainbow{{0xFFF44336, 0xFFFF9800, 0xFFFFEB3B, 0xFF4CAF50, 0xFF2196F3, 0xFF9C27B0}};
};

// The point size of a step of the type scale.
qreal scaleSize(TextRole role);

// The sizes the screens set their text in. In points, the ramp of steps: the type scale's own
// steps under their scale names, and between them the steps the screens' compact layouts need
// (these are used in every area, so they are steps of one ramp rather than roles of one screen).
// Then the fonts off the ramp: monospace codes, the crash log and the emoji grid.
struct FontSizes {
    qreal tiny = 10;                                            // badges, a node's rate lines, chart axes
    qreal labelSmall = scaleSize(TextRole::labelSmall);         // 11
    qreal bodySmall = scaleSize(TextRole::bodySmall);           // 12
    qreal footnote = 13;                                        // hints, subtitles, secondary lines
    qreal bodyMedium = scaleSize(TextRole::bodyMedium);         // 14
    qreal callout = 15;                                         // rows' titles, buttons, messages
    qreal bodyLarge = scaleSize(TextRole::bodyLarge);           // 16
    qreal subheadline = 17;                                     // plan names, small cards' titles
    qreal heading = 18;                                         // dialogs' and sections' titles
    qreal headingLarge = 20;                                    // sheets' titles, large amounts
    qreal titleLarge = scaleSize(TextRole::titleLarge);         // 22
    qreal headlineSmall = scaleSize(TextRole::headlineSmall);   // 24
    qreal headlineCompact = 26;                                 // the deposit page's balance
    qreal headlineMedium = scaleSize(TextRole::headlineMedium); // 28
    qreal display = 40;                                         // the notices' empty-page sign

    // Below the ramp, where a text that shrinks to fit stops (points).
    qreal captionFloor = 9;   // a caption sharing a card
    qreal chartAxisFloor = 7; // a chart's axis labels

    qreal couponCode = 12; // points
    qreal colourHex = 18;  // points
    int copyValue = 13;    // pixels
    int coreLog = 11;      // pixels
    int emoji = 24;        // pixels
    int noticeChip = 12;   // pixels
};

// The corner radii shapes are rounded with (pixels), one ramp for every area. A shape that is
// a role of one screen names its radius in that area's style instead.
struct Radii {
    qreal hairline = 3; // thin bars' and progress tracks' ends
    qreal chip = 4;     // small tags and markers
    qreal badge = 6;    // badges and small pills
    qreal small = 8;    // icon tiles, small buttons
    qreal control = 10; // fields and controls inside a card
    qreal tile = 12;    // rows, tiles and inner cards
    qreal button = 14;  // buttons and fields (the components' default)
    qreal card = 16;    // cards (the components' default)
    qreal panel = 20;   // large cards and dialogs
    qreal sheet = 24;   // sheets and full panels
};

// The gaps and paddings of layouts (pixels), one ramp for every area.
struct Spacing {
    int hair = 2;
    int tight = 4;
    int snug = 6;
    int small = 8;
    int compact = 10;
    int regular = 12;
    int roomy = 14;
    int wide = 16;
    int page = 20; // a page's side margins
    int section = 24;
};

// The check-in pages: the lucky wheel's sectors (a light and a deeper tone each), its lamps,
// pointer and hub, and the card behind it.
struct CheckinStyle {
    std::array<std::array<QColor, 2>, 6> sectors;
    std::array<QColor, 4> lamps{{0xFFFFD700, 0xFFFF6B6B, 0xFF6366F1, 0xFF10B981}};
    QColor pointer{0xFFFF4757};
    QColor hub;
    QColor cardTop, cardBottom;
    // The wheel's white lines and glows, as a fraction of their alpha.
    qreal sectorStroke = 0.2; // between the sectors (stronger in the light theme)
    qreal labelShadow = 0.3;  // black, under the sectors' amounts
    qreal innerRing = 0.5;
    qreal hubRing = 0.6;
    qreal wheelGlow = 0.3;
    qreal lampGlow = 0.4;
    qreal lampOff = 0.3;
    qreal lampRingLit = 0.8, lampRingOff = 0.3;
    // The unit selector's track: white in the dark theme, black in the light one.
    qreal segmentTrackDark = 20 / 255.0, segmentTrackLight = 12 / 255.0;
    qreal iconBoxTint = 0.12; // the square behind a card's icon or sign
    qreal wheelCardRadius = 30;
    int bannerIconInset = 40; // a banner's text clears its icon
    int amountChipPadH = 18;
};

// A bottom sheet's surface and drag handle.
struct SheetStyle {
    qreal radius = 24;
    qreal handleTop = 24;
    QSizeF handleSize{40, 4};
    QColor fill, handle;
    qreal scrim = 0.54; // the black over the page behind a sheet or a dialog
};

// One theme built from a theme configuration: colour roles, type scale and component defaults as
// data. Views paint from AppTheme::current() at paint time and keep no colour of their own.
class AppTheme {
public:
    static AppTheme build(const ThemeConfig& config, bool dark);
    static const AppTheme& current();
    // Makes `theme` current and hands its palette to the stock widgets.
    static void install(const AppTheme& theme);
    // Whether the platform looks dark, taken before the app sets a palette of its own.
    static bool systemPrefersDark();

    bool dark = true;
    ThemeConfig config;
    ColorRoles colors;
    ComponentDefaults components;
    SheetStyle sheet;
    Swatches swatches;
    FontSizes fontSizes;
    Radii radii;
    Spacing spacing;
    HomeStyle home;
    DesktopStyle desktop;
    RootStyle root;
    CheckinStyle checkin;
    SupportStyle support;
    AccountStyle account;
    ShopStyle shop;
    NoticeStyle notice;

    static const TextStyle& style(TextRole role);
    QFont font(TextRole role) const;
    QColor textColor(TextRole role) const;
    // A configuration colour of the current theme, or its default when the provider sets none.
    QColor configured(Colour ThemeConfig::*field) const;
    // The dark field in the dark theme, the light one in the light theme.
    QColor configuredDark(Colour ThemeConfig::*darkField, Colour ThemeConfig::*lightField) const;
    static QRgb defaultOf(Colour ThemeConfig::*field);
    QPalette palette() const;
};

// `color` as a style sheet colour, with its alpha.
QString cssColor(const QColor& color);

// A colour of the provider's effective theme configuration, or its default.
QColor providerColor(Colour ThemeConfig::*field);

// A font of `size` points and CSS `weight` in the app's family.
QFont appFont(qreal size, int weight);

// The text sizes of the current theme.
inline const FontSizes& textSize() {
    return AppTheme::current().fontSizes;
}

// The corner radii of the current theme.
inline const Radii& radii() {
    return AppTheme::current().radii;
}

// The gaps and paddings of the current theme.
inline const Spacing& spacing() {
    return AppTheme::current().spacing;
}

// The account pages' tints, gaps and radii of the current theme.
inline const AccountStyle& accountStyle() {
    return AppTheme::current().account;
}

// The fixed hues of the current theme.
inline const Swatches& swatches() {
    return AppTheme::current().swatches;
}

// The shop's, the support pages' and the notices' own roles of the current theme.
inline const ShopStyle& shopStyle() {
    return AppTheme::current().shop;
}
inline const SupportStyle& supportStyle() {
    return AppTheme::current().support;
}
inline const NoticeStyle& noticeStyle() {
    return AppTheme::current().notice;
}
