#pragma once

#include "config/ThemeConfig.h"

#include <QColor>
#include <QFont>
#include <QPalette>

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

    static const TextStyle& style(TextRole role);
    QFont font(TextRole role) const;
    QColor textColor(TextRole role) const;
    // A configuration colour of the current theme with the view's own opaque fallback.
    QColor pick(Colour ThemeConfig::*field, QRgb fallback) const;
    QColor pickDark(Colour ThemeConfig::*darkField, QRgb darkFallback, Colour ThemeConfig::*lightField,
                    QRgb lightFallback) const;
    QPalette palette() const;
};

// A font of `size` points and CSS `weight` in the app's family.
QFont appFont(qreal size, int weight);
