#!/usr/bin/env bash
# Screens take their colours and type sizes from the theme (app/ui/theme). This refuses, anywhere
# under app/ui/screens, a literal colour (0xRRGGBB, QColor(0x...), a colour given as its channels,
# "#rgb" or #rrggbb in a string, rgb( or rgba( in a style sheet) or a literal font size:
# setPointSize or setPixelSize with a number, appFont or textFont with a number, styleLabel with a
# number for its size, a number handed on before a CSS weight (label(text, 14, 600, ...)), or a
# shrink-to-fit loop over numeric sizes. Sizes come from textSize(). The drawn country flags keep
# their own colours; icon glyph sizes (iconFont) are not text sizes. A call whose arguments run
# over several lines is read as one line. It also refuses a screen's own copy of the kit's theme
# readers (a one-line primaryColor() or isDark()) and a read of the theme configuration behind the
# installed theme (providerColor, OrvaneTheme).
# In the areas listed in theme_folders, the radii, gaps and tints come from the theme too: no
# literal radius in drawRoundedRect/addRoundedRect, no literal non-zero number in
# setContentsMargins/setSpacing/addSpacing, and no literal alpha in withAlpha/setAlphaF.
set -euo pipefail
cd "$(dirname "$0")/.."

folder=app/ui/screens
exempt='/CountryFlagIcon\.(cpp|h):'
colour='0x[0-9A-Fa-f]{6}([0-9A-Fa-f]{2})?\b|#[0-9A-Fa-f]{6}([0-9A-Fa-f]{2})?\b|"#[0-9A-Fa-f]{3}"|rgba?\('
# A colour given as its channels (QColor(0xB3, 0xB3, 0xB3), QColor c(255, 255, 255, 20), setRgb(...)):
# a theme colour, or withAlpha of one for a see-through tone.
channel='(0x[0-9A-Fa-f]{1,2}|[0-9]{1,3})'
colour="$colour"'|QColor( +[A-Za-z_][A-Za-z0-9_]*)? *[({] *'"$channel"' *, *'"$channel"' *, *'"$channel"'\b|(setRgb|fromRgb|qRgba?)\( *[0-9]'
size='set(Point|Pixel)Size(F)?\( *[0-9]|(appFont|textFont)\( *[0-9]|styleLabel\([^,]+, *[0-9]'
# A size of one or two digits, or a choice of two, just before a weight of 100 to 900.
size="$size"'|[(,] *([1-9][0-9]?(\.[0-9]+)?|[^,()]*\? *[0-9.]+ *: *[0-9.]+), *(QFont::)?[1-9]00\b'

# A text that shrinks to fit steps between named sizes (fittedTextSize in ui/kit/TextFit.h): no
# loop over numeric sizes (for (int size = 13; ...), while (size > 10 ...)) and no size compared
# with a number.
# Nor a size stepped by a number from the one in force (setPointSizeF(font.pointSizeF() - 1)).
size="$size"'|set(Point|Pixel)Size(F)?\([^;]*(pointSizeF|pointSize|pixelSize)\(\) *[-+] *[0-9]'
size="$size"'|for \((int|qreal|double) +(size|\w+Size) *= *[0-9]|while \([^;]*\b(size|\w+Size|pointSizeF\(\)|pixelSize\(\)) *[<>]=? *[0-9]|\b(size|\w+Size) *(<=?|>=?|==) *[0-9]'

# Each line, with the lines that continue its call when it ends in "(" or "," (a size handed on one
# line and its weight on the next), as file:line:text.
joined() {
    find "$@" -name '*.cpp' -o -name '*.h' | sort | xargs awk '
        function flush(   i, j, line, next_line) {
            for (i = 1; i <= n; ++i) {
                line = text[i]
                for (j = i; j < i + 3 && j < n && text[j] ~ /[(,][ \t]*$/; ++j) {
                    next_line = text[j + 1]
                    sub(/^[ \t]+/, "", next_line)
                    line = line " " next_line
                }
                print file ":" i ":" line
            }
            n = 0
        }
        FNR == 1 { flush(); file = FILENAME }
        { text[++n] = $0 }
        END { flush() }'
}

lines=$(joined "$folder")
found=$(grep -E "$colour|$size" <<<"$lines" | grep -vE "$exempt" || true)
if [[ -n "$found" ]]; then
    echo "check-style: a screen takes its colours and font sizes from the theme (app/ui/theme):" >&2
    echo "$found" >&2
    exit 1
fi

# The areas whose radii, paddings and tints come from the theme (the ramps radii() and spacing(), and
# each area's style in app/ui/theme): no literal corner radius in drawRoundedRect or addRoundedRect,
# no literal non-zero margin or gap in setContentsMargins, setSpacing or addSpacing, and no literal
# alpha in withAlpha or setAlpha(F), nor a radius constant or a literal QMargins. Each area adds its
# folders when its files are done.
theme_folders=(
    app/ui/nav
    app/ui/screens/account
    app/ui/screens/desktop
    app/ui/screens/home
    app/ui/screens/notices
    app/ui/screens/root
    app/ui/screens/shop
    app/ui/screens/support
)
# An argument: text without commas or parentheses, or a group in parentheses (nested three deep).
group1='\([^()]*\)'
group2='\(([^()]|'"$group1"')*\)'
group3='\(([^()]|'"$group2"')*\)'
arg='([^(),;]|'"$group3"')'
number='-?[0-9][0-9.]*'
radius='(drawRoundedRect|addRoundedRect)\('"$arg"'*(, *'"$number"' *, *'"$number"' *\)|,'"$arg"'*[?:] *[0-9]|, *'"$number"' *[-+*/])'
gap='(setContentsMargins|setSpacing|addSpacing|setHorizontalSpacing|setVerticalSpacing)\(([^;]*[^A-Za-z0-9_.])?[0-9]*[1-9]'
# A number other than a bare 0 or 1 (fully clear or fully opaque): 0.08, .5, 15 / 255.0.
fraction='(\.[0-9]|[0-9]+\.[0-9]*|[2-9][0-9]*|1[0-9]+)'
alpha='withAlpha\('"$arg"'*,( *|'"$arg"'*[ (?:/*+-])'"$fraction"'|setAlphaF?\(([^;]*[^A-Za-z0-9_.])?'"$fraction"
# A radius constant, and a literal margin handed as QMargins.
radius="$radius"'|constexpr [^=;]*[Rr]adius[A-Za-z0-9_]* *[={] *[0-9]'
gap="$gap"'|QMargins(F)?\(( *|[^;]*, *)-?[1-9][0-9]*(\.[0-9]+)? *[,)]'
found=$(joined "${theme_folders[@]}" | grep -E "$radius|$gap|$alpha" || true)
if [[ -n "$found" ]]; then
    echo "check-style: a screen takes its radii, paddings and tints from the theme (app/ui/theme):" >&2
    echo "$found" >&2
    exit 1
fi

# The theme's readers are the kit's (ui/kit/Palette.h: palette::primary(), palette::dark(), the text
# tones): a screen does not keep a one-line copy of its own, and it reads the installed theme
# (AppTheme::current()), not the configuration it was built from.
reader='^(static +|inline +)?(QColor|bool) +(primaryColor|primary|accent|isDark|dark)\(\) *(const *)?\{'
reader="$reader"'|providerColor\(|OrvaneTheme::'
found=$(grep -rnE --include='*.cpp' --include='*.h' "$reader" "$folder" || true)
if [[ -n "$found" ]]; then
    echo "check-style: a screen reads the theme through the kit's palette (ui/kit/Palette.h):" >&2
    echo "$found" >&2
    exit 1
fi
