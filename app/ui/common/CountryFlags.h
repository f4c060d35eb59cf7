#pragma once

#include <QString>

#include <optional>

// A node name to its country: the code of the first country row one of whose names it carries
// (Chinese and English names, codes, cities, the flag emoji), the round icon among the assets, and
// the name without its leading flags for display. Results are cached by node name for the run, so a
// repeated row build costs two look-ups.
class CountryFlagResolver {
public:
    static std::optional<QString> countryCode(const QString& name);
    // "assets/images/icon/svg/country/<code>.svg", relative to the assets' folder.
    static std::optional<QString> iconPath(const QString& name);
    // The first pair of regional-indicator symbols in the name.
    static std::optional<QString> flagEmoji(const QString& name);
    static QString stripFlag(const QString& name);
    // Forgets the codes and icons (not the compiled patterns), after a subscription refresh.
    static void clearCaches();
    // The codes of the table, in its order (one icon file each).
    static QStringList codes();
};
