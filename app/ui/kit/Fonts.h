#pragma once

// Registers the app's fonts once at start: Noto Sans with the CJK, Arabic and colour emoji faces
// as its fallbacks, and the Material Icons font. False when the icon font is missing.
bool registerAppFonts();

// Loads the faces and sizes of the type scale and the icon font for the scripts a first page shows
// (Latin, digits, CJK; Arabic for a right-to-left layout), so that the page built after the start
// gate paints without opening font files. Run while the gate stands idle.
void warmAppFonts(bool rightToLeft);
