#pragma once

#include "config/RemoteConfigSource.h"

#include <optional>

using Colour = std::optional<QString>;
using Gradient = std::optional<QStringList>;

struct ThemePreset {
    QString id = QStringLiteral("default");
    QString name = QStringLiteral("默认");
    QString primary = QStringLiteral("#4ADE80");
    Colour darkBackground;
    Gradient darkBackgroundGradient;
    Colour lightBackground;
    Gradient lightBackgroundGradient;
    Colour customerServiceIcon;

    static ThemePreset fromJson(const Json& v);
    Json toJson() const;
    bool operator==(const ThemePreset& other) const { return id == other.id; }
};
QList<ThemePreset> parseThemePresets(const Json* v);
Gradient parseColorList(const Json* v);

// The provider's look ("theme"). Colours are kept as written; the theme holder validates them.
struct ThemeConfig {
    Colour primary, primaryDark, primaryLight;
    Colour darkBackground;
    Gradient darkBackgroundGradient;
    Colour darkSurface, darkSurfaceVariant, darkTextPrimary, darkTextSecondary, darkTextHint, darkBorder;
    Colour lightBackground;
    Gradient lightBackgroundGradient;
    Colour lightSurface, lightSurfaceVariant, lightTextPrimary, lightTextSecondary, lightTextHint,
        lightBorder;
    Colour success, warning, error, info;
    Gradient modeSmartGradient, modeGlobalGradient, modeDirectGradient;
    Colour decorPurple, decorPurpleLight, decorCyan, decorPink, decorPinkLight, decorBlue, decorBlueLight;
    Colour lightSecondaryContainer, darkSecondaryContainer;
    Colour disabled, disabledLight;
    Colour delayExcellent, delayGood, delayMedium, delaySlow, delayTimeout;
    Colour brandTelegram, brandCustomerServiceIcon;
    bool allowUserCustomTheme = false;
    QString mode = QStringLiteral("simple");
    std::optional<QString> defaultPresetId;
    QList<ThemePreset> presets;

    static ThemeConfig fromJson(const Json& v);
    static ThemeConfig defaults() { return ThemeConfig(); }
    Json toJson() const;
    bool hasColors() const;
    bool isAdvanced() const { return mode == QLatin1String("advanced"); }
};

using ThemeConfigSource = RemoteConfigSource<ThemeConfig>;
std::optional<ThemeConfigSource> readThemeSource(const Json* v);
ThemeConfig readThemeSection(const Json* v);
