#pragma once

// Registers the app's fonts once at start: Noto Sans with the CJK, Arabic and colour emoji faces
// as its fallbacks, and the Material Icons font. False when the icon font is missing.
bool registerAppFonts();
