#!/usr/bin/env bash
# Screens take their colours and type sizes from the theme (app/ui/theme). This refuses, anywhere
# under app/ui/screens, a literal colour (0xRRGGBB, QColor(0x...), "#rgb" or #rrggbb in a string,
# rgb( or rgba( in a style sheet) or a literal font size: setPointSize or setPixelSize with a
# number, appFont or textFont with a number, styleLabel with a number for its size, or a number
# handed on before a CSS weight (label(text, 14, 600, ...)). Sizes come from textSize(). The drawn
# country flags keep their own colours; icon glyph sizes (iconFont) are not text sizes.
set -euo pipefail
cd "$(dirname "$0")/.."

folder=app/ui/screens
exempt='/CountryFlagIcon\.(cpp|h):'
colour='0x[0-9A-Fa-f]{6}([0-9A-Fa-f]{2})?\b|#[0-9A-Fa-f]{6}([0-9A-Fa-f]{2})?\b|"#[0-9A-Fa-f]{3}"|rgba?\('
size='set(Point|Pixel)Size(F)?\( *[0-9]|(appFont|textFont)\( *[0-9]|styleLabel\([^,]+, *[0-9]'
# A size of one or two digits, or a choice of two, just before a weight of 100 to 900.
size="$size"'|[(,] *([1-9][0-9]?(\.[0-9]+)?|[^,()]*\? *[0-9.]+ *: *[0-9.]+), *(QFont::)?[1-9]00\b'

found=$(grep -rnE --include='*.cpp' --include='*.h' "$colour|$size" "$folder" | grep -vE "$exempt" || true)
if [[ -n "$found" ]]; then
    echo "check-style: a screen takes its colours and font sizes from the theme (app/ui/theme):" >&2
    echo "$found" >&2
    exit 1
fi
