#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Colour texts of the theme configuration: "#RGB", "#RRGGBB" or "#AARRGGBB" (the "#" optional,
// either letter case, blanks around ignored). Anything else gives none, never an error.
std::optional<QColor> parseHexColor(const std::optional<QString>& text);
// Every entry through parseHexColor, invalid ones dropped; fewer than two colours give none.
std::optional<QList<QColor>> parseGradientColors(const std::optional<QStringList>& texts);

// The colour of a theme field, or the opaque fallback when the field is unset or invalid.
QColor colorOr(const std::optional<QString>& text, QRgb fallback);
// `color` with its alpha set to `fraction` (0..1) of full.
QColor withAlpha(QColor color, double fraction);
// The colour `t` (0..1) of the way from `a` to `b`, alpha included.
QColor blendColors(const QColor& a, const QColor& b, qreal t);
// Six upper-case hexadecimal digits RRGGBB, without alpha.
QString rgbHexText(const QColor& color);
