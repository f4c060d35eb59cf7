#include "config/ThemeConfig.h"

#include <QHash>
#include <QSet>

namespace {
struct ColourField {
    const char* flat;
    const char* group; // nested block under "colors", or nullptr for colors.<key> itself
    const char* nested;
    Colour ThemeConfig::*colour;
    Gradient ThemeConfig::*gradient;
    bool bothModes;
};

#define C(flat, group, nested, m)                                                                            \
    { flat, group, nested, &ThemeConfig::m, nullptr, false }
#define G(flat, group, nested, m)                                                                            \
    { flat, group, nested, nullptr, &ThemeConfig::m, false }
const ColourField fields[] = {
    {"primary", nullptr, "primary", &ThemeConfig::primary, nullptr, true},
    {"primaryDark", nullptr, "primaryDark", &ThemeConfig::primaryDark, nullptr, true},
    {"primaryLight", nullptr, "primaryLight", &ThemeConfig::primaryLight, nullptr, true},
    C("darkBackground", "dark", "background", darkBackground),
    G("darkBackgroundGradient", "dark", "backgroundGradient", darkBackgroundGradient),
    C("darkSurface", "dark", "surface", darkSurface),
    C("darkSurfaceVariant", "dark", "surfaceVariant", darkSurfaceVariant),
    C("darkTextPrimary", "dark", "textPrimary", darkTextPrimary),
    C("darkTextSecondary", "dark", "textSecondary", darkTextSecondary),
    C("darkTextHint", "dark", "textHint", darkTextHint),
    C("darkBorder", "dark", "border", darkBorder),
    C("lightBackground", "light", "background", lightBackground),
    G("lightBackgroundGradient", "light", "backgroundGradient", lightBackgroundGradient),
    C("lightSurface", "light", "surface", lightSurface),
    C("lightSurfaceVariant", "light", "surfaceVariant", lightSurfaceVariant),
    C("lightTextPrimary", "light", "textPrimary", lightTextPrimary),
    C("lightTextSecondary", "light", "textSecondary", lightTextSecondary),
    C("lightTextHint", "light", "textHint", lightTextHint),
    C("lightBorder", "light", "border", lightBorder),
    C("success", "semantic", "success", success),
    C("warning", "semantic", "warning", warning),
    C("error", "semantic", "error", error),
    C("info", "semantic", "info", info),
    G("modeSmartGradient", "gradient", "modeSmart", modeSmartGradient),
    G("modeGlobalGradient", "gradient", "modeGlobal", modeGlobalGradient),
    G("modeDirectGradient", "gradient", "modeDirect", modeDirectGradient),
    C("decorPurple", "decor", "purple", decorPurple),
    C("decorPurpleLight", "decor", "purpleLight", decorPurpleLight),
    C("decorCyan", "decor", "cyan", decorCyan),
    C("decorPink", "decor", "pink", decorPink),
    C("decorPinkLight", "decor", "pinkLight", decorPinkLight),
    C("decorBlue", "decor", "blue", decorBlue),
    C("decorBlueLight", "decor", "blueLight", decorBlueLight),
    C("lightSecondaryContainer", "light", "secondaryContainer", lightSecondaryContainer),
    C("darkSecondaryContainer", "dark", "secondaryContainer", darkSecondaryContainer),
    C("disabled", nullptr, "disabled", disabled),
    C("disabledLight", nullptr, "disabledLight", disabledLight),
    C("delayExcellent", "delay", "excellent", delayExcellent),
    C("delayGood", "delay", "good", delayGood),
    C("delayMedium", "delay", "medium", delayMedium),
    C("delaySlow", "delay", "slow", delaySlow),
    C("delayTimeout", "delay", "timeout", delayTimeout),
    C("brandTelegram", "brand", "telegram", brandTelegram),
    C("brandCustomerServiceIcon", "brand", "customerServiceIcon", brandCustomerServiceIcon),
};
#undef C
#undef G

// Written for the fingerprint, in this order; gradients of the backgrounds, delay and brand colours
// are left out.
const char* writtenColours[] = {
    "primary",
    "primaryDark",
    "primaryLight",
    "darkBackground",
    "darkSurface",
    "darkSurfaceVariant",
    "darkTextPrimary",
    "darkTextSecondary",
    "darkTextHint",
    "darkBorder",
    "lightBackground",
    "lightSurface",
    "lightSurfaceVariant",
    "lightTextPrimary",
    "lightTextSecondary",
    "lightTextHint",
    "lightBorder",
    "success",
    "warning",
    "error",
    "info",
    "modeSmartGradient",
    "modeGlobalGradient",
    "modeDirectGradient",
    "decorPurple",
    "decorPurpleLight",
    "decorCyan",
    "decorPink",
    "decorPinkLight",
    "decorBlue",
    "decorBlueLight",
    "lightSecondaryContainer",
    "darkSecondaryContainer",
    "disabled",
    "disabledLight",
};

const ColourField& fieldNamed(const char* flat) {
    static const QHash<QByteArray, const ColourField*> byName = [] {
        QHash<QByteArray, const ColourField*> h;
        for (const auto& f : fields)
            h.insert(QByteArray(f.flat), &f);
        return h;
    }();
    return *byName.value(QByteArray(flat));
}

Colour readColour(const Json* v) {
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        throw cfg::ConfigTypeError("colour is " + cfg::typeName(*v).toStdString() + ", expected String");
    return cfg::fromJson(*v);
}
} // namespace

Gradient parseColorList(const Json* v) {
    if (!v || !v->is_array())
        return std::nullopt;
    return cfg::textList(*v);
}

ThemePreset ThemePreset::fromJson(const Json& v) {
    ThemePreset p;
    p.id = cfg::text(v, "id", p.id);
    p.name = cfg::text(v, "name", p.name);
    p.primary = cfg::text(v, "primary", p.primary);
    p.darkBackground = cfg::text(v, "darkBackground");
    p.darkBackgroundGradient = parseColorList(cfg::member(v, "darkBackgroundGradient"));
    p.lightBackground = cfg::text(v, "lightBackground");
    p.lightBackgroundGradient = parseColorList(cfg::member(v, "lightBackgroundGradient"));
    p.customerServiceIcon = cfg::text(v, "customerServiceIcon");
    return p;
}

Json ThemePreset::toJson() const {
    Json o = Json::object();
    o["id"] = id.toStdString();
    o["name"] = name.toStdString();
    o["primary"] = primary.toStdString();
    if (darkBackground)
        o["darkBackground"] = darkBackground->toStdString();
    if (darkBackgroundGradient)
        o["darkBackgroundGradient"] = cfg::toJson(*darkBackgroundGradient);
    if (lightBackground)
        o["lightBackground"] = lightBackground->toStdString();
    if (lightBackgroundGradient)
        o["lightBackgroundGradient"] = cfg::toJson(*lightBackgroundGradient);
    if (customerServiceIcon)
        o["customerServiceIcon"] = customerServiceIcon->toStdString();
    return o;
}

QList<ThemePreset> parseThemePresets(const Json* v) {
    if (!v || !v->is_array())
        return {};
    QList<ThemePreset> presets = cfg::objectsOf<ThemePreset>(*v, ThemePreset::fromJson);
    QSet<QString> seen;
    for (int i = 0; i < presets.size(); ++i) {
        const QString id = presets[i].id;
        if (seen.contains(id))
            presets[i].id = id + QLatin1Char('_') + QString::number(i);
        else
            seen.insert(id);
    }
    return presets;
}

ThemeConfig ThemeConfig::fromJson(const Json& v) {
    ThemeConfig t;
    t.mode = cfg::text(v, "mode", t.mode);
    const bool advanced = t.isAdvanced();
    const Json* colors = cfg::object(v, "colors");
    for (const auto& f : fields) {
        if (!f.bothModes && !advanced)
            continue;
        const Json* value = nullptr;
        if (colors) {
            const Json* block = f.group ? cfg::object(*colors, f.group) : colors;
            if (block)
                value = cfg::member(*block, f.nested);
        }
        if (!value)
            value = cfg::member(v, f.flat);
        if (f.colour)
            t.*f.colour = readColour(value);
        else
            t.*f.gradient = parseColorList(value);
    }
    auto allow = cfg::flag(v, "allowCustomization");
    if (!allow)
        allow = cfg::flag(v, "allowUserCustomTheme");
    t.allowUserCustomTheme = allow.value_or(false);
    t.defaultPresetId = cfg::text(v, "defaultPresetId");
    t.presets = parseThemePresets(cfg::member(v, "presets"));
    return t;
}

Json ThemeConfig::toJson() const {
    Json o = Json::object();
    for (const char* name : writtenColours) {
        const ColourField& f = fieldNamed(name);
        if (f.colour && this->*f.colour)
            o[name] = (this->*f.colour)->toStdString();
        else if (f.gradient && this->*f.gradient)
            o[name] = cfg::toJson(*(this->*f.gradient));
    }
    o["allowUserCustomTheme"] = allowUserCustomTheme;
    return o;
}

bool ThemeConfig::hasColors() const {
    return primary || primaryDark || primaryLight || darkBackground || darkSurface || lightBackground ||
           lightSurface;
}

std::optional<ThemeConfigSource> readThemeSource(const Json* v) {
    return ThemeConfigSource::read(v, false, [](const Json& o) { return ThemeConfig::fromJson(o); });
}

ThemeConfig readThemeSection(const Json* v) {
    if (!v || !v->is_object() || namesSource(*v))
        return ThemeConfig::defaults();
    return ThemeConfig::fromJson(*v);
}
