/*
 * Turns a provider's colour configuration into one complete theme and keeps the theme the app
 * currently paints with. A build resolves colour roles from the configuration or from a table of
 * defaults, then derives further roles and the per-area tints from them for the dark or the light
 * look. Installing a theme replaces the single shared instance and passes its palette to Qt, so
 * later reads through the current theme see the new values. Text styles come from a fixed table
 * that both looks share.
 */
#include "ui/theme/AppTheme.h"

#include "ui/common/Colors.h"
#include "ui/theme/OrvaneTheme.h"

#include <QGuiApplication>

namespace {
// The static is built on first use from an empty configuration in the dark look, so a caller that
// paints before the first install still gets a full theme.
AppTheme& held() {
    static AppTheme theme = AppTheme::build(ThemeConfig(), true);
    return theme;
}

// Rows are size in points, weight and whether the text takes colour B. They are looked up by the
// numeric value of TextRole, so the order must match the enum: labelSmall is value 14 and reads
// the last row, size 11. A role added to the enum needs its row at the same position.
const std::array<TextStyle, 15> kTypeScale{{
    {57, 400, false},
    {45, 400, false},
    {36, 400, false},
    {32, 700, false},
    {28, 700, false},
    {24, 600, false},
    {22, 600, false},
    {16, 600, false},
    {14, 600, false},
    {16, 400, false},
    {14, 400, false},
    {12, 400, true},
    {14, 500, false},
    {12, 500, true},
    {11, 500, true},
}};
} // namespace

AppTheme AppTheme::build(const ThemeConfig& c, bool dark) {
    // Groups not assigned below, such as swatches, radii and spacing, keep their member
    // initialisers and so are equal in both looks.
    AppTheme t;
    t.dark = dark;
    t.config = c;
    ColorRoles& r = t.colors;
    // Resolves one configuration field, with its table default as the fallback.
    const auto f = [&c](Colour ThemeConfig::*field) { return colorOr(c.*field, defaultOf(field)); };
    r.primary = f(&ThemeConfig::primary);
    // Constructing a QColor from a QRgb ignores the alpha byte and gives an opaque colour.
    // Translucent roles therefore go through withAlpha instead.
    r.onPrimary = QColor(0xFFFFFFFF);
    r.onSecondary = QColor(0xFFFFFFFF);
    r.error = f(&ThemeConfig::error);
    if (dark) {
        r.primaryContainer = f(&ThemeConfig::primaryDark);
        r.secondary = f(&ThemeConfig::decorPurple);
        r.secondaryContainer = f(&ThemeConfig::darkSecondaryContainer);
        r.onError = QColor(0xFF000000);
        r.surface = f(&ThemeConfig::darkSurface);
        r.onSurface = f(&ThemeConfig::darkTextPrimary);
        r.surfaceHighest = f(&ThemeConfig::darkSurfaceVariant);
        r.onSurfaceVariant = f(&ThemeConfig::darkTextSecondary);
        r.outline = f(&ThemeConfig::darkBorder);
        r.background = QColor(0xFF121212);
        r.onBackground = QColor(0xFFFFFFFF);
        r.scaffold = f(&ThemeConfig::darkBackground);
        r.fieldFill = withAlpha(Qt::white, 0.08);
        r.fieldBorder = withAlpha(Qt::white, 0.15);
    } else {
        r.primaryContainer = f(&ThemeConfig::primaryLight);
        r.secondary = f(&ThemeConfig::decorBlue);
        r.secondaryContainer = f(&ThemeConfig::lightSecondaryContainer);
        r.onError = QColor(0xFFFFFFFF);
        r.surface = f(&ThemeConfig::lightSurface);
        r.onSurface = f(&ThemeConfig::lightTextPrimary);
        r.surfaceHighest = f(&ThemeConfig::lightSurfaceVariant);
        r.onSurfaceVariant = f(&ThemeConfig::lightTextSecondary);
        r.outline = f(&ThemeConfig::lightBorder);
        r.background = QColor(0xFFFFFFFF);
        r.onBackground = QColor(0xFF000000);
        r.scaffold = f(&ThemeConfig::lightBackground);
        // White on the white dialogs and cards the fields sit on: the outline keeps them visible.
        r.fieldFill = r.surface;
        r.fieldBorder = r.outline;
    }
    // These roles copy ones resolved in the branches above, so they must stay below them. With no
    // border configured in the dark look, outline, divider and cardBorder all become 0xFF2D2D3D.
    r.divider = r.outline;
    r.icon = r.onSurfaceVariant;
    r.textA = r.onSurface;
    r.textB = r.onSurfaceVariant;
    r.card = r.surface;
    r.cardBorder = r.outline;
    r.buttonBackground = r.primary;
    r.buttonText = QColor(0xFFFFFFFF);
    t.sheet.fill = r.surface;
    const auto pair = [](QRgb a, QRgb b) { return std::array<QColor, 2>{QColor(a), QColor(b)}; };
    // Both lists hold the same six hue families in the same order, so a sector keeps its hue when
    // the look changes.
    if (dark)
        t.checkin.sectors = {pair(0xFF4A2040, 0xFF602850), pair(0xFF204A30, 0xFF286038),
                             pair(0xFF4A4020, 0xFF605028), pair(0xFF203050, 0xFF284060),
                             pair(0xFF4A2020, 0xFF602828), pair(0xFF302050, 0xFF402860)};
    else
        t.checkin.sectors = {pair(0xFFFFE0EC, 0xFFFFB3D0), pair(0xFFD0FFE0, 0xFF90EEB0),
                             pair(0xFFFFF0C0, 0xFFFFE090), pair(0xFFE0E8FF, 0xFFB0C8FF),
                             pair(0xFFFFE0E0, 0xFFFFB0B0), pair(0xFFE8E0FF, 0xFFD0B8FF)};
    t.checkin.hub = dark ? r.surface : QColor(0xFF2D2D3D);
    t.checkin.cardTop = dark ? r.surface : QColor(0xFFF8F9FF);
    t.checkin.cardBottom = dark ? r.surfaceHighest : QColor(0xFFEEF2FF);
    t.checkin.sectorStroke = dark ? 0.2 : 0.8;
    // The dark values repeat the initialisers in AccountStyle; the light ones are the real
    // overrides. Changing a dark value there alone has no effect on a built theme, because this
    // assignment replaces it.
    t.account.accentPanel = dark ? 0.1 : 0.08;
    t.account.linkPanel = dark ? 0.08 : 0.06;
    t.account.sendCodeFill = dark ? 0.2 : 0.1;
    t.account.sendCodeOutline = dark ? 0.3 : 0.2;
    t.support.incomingBubble = QColor(dark ? 0xFF3A3A4A : 0xFFE9E9EE);
    t.support.dateChip = QColor(dark ? 0xFF2E2E3E : 0xFFEDEDF2);
    t.support.emojiPanel = dark ? r.surface : QColor(0xFFF2F2F5);
    t.sheet.handle = dark ? withAlpha(Qt::white, 0.2) : QColor(0xFFE0E0E0);
    // The shop's tints over white in the dark theme, over black (or white) in the light one.
    t.shop.neutralFill = dark ? 0.06 : 0.04;
    t.shop.tileBorder = dark ? 0.1 : 0.08;
    t.shop.optionFill = dark ? 0.4 : 0.7;
    t.shop.tabsTrack = dark ? 0.08 : 0.05;
    t.shop.tabsIdleText = dark ? 0.7 : 0.54;
    t.shop.recordFill = dark ? 0.08 : 0.9;
    t.shop.recordLabel = dark ? 0.6 : 0.54;
    // Alpha steps out of 255 written as fractions: 20 / 255.0 is about 0.078. The divisor must
    // stay floating point, since integer division would give 0.
    t.support.emojiHover = dark ? 20 / 255.0 : 15 / 255.0;
    t.support.dayChipTint = dark ? 18 / 255.0 : 12 / 255.0;
    t.support.cardBorder = dark ? 0.08 : 0.06;
    return t;
}

const AppTheme& AppTheme::current() {
    return held();
}

bool AppTheme::systemPrefersDark() {
    // Evaluated once and kept for the process, including the false returned when no application
    // object exists yet. The first call therefore has to come after QGuiApplication is created and
    // before a palette is set.
    static const bool dark = [] {
        if (!qGuiApp)
            return false;
        const QPalette p = QGuiApplication::palette();
        // A look counts as dark when the window is darker than its text; equal lightness counts as
        // light.
        return p.color(QPalette::Window).lightness() < p.color(QPalette::WindowText).lightness();
    }();
    return dark;
}

void AppTheme::install(const AppTheme& theme) {
    systemPrefersDark(); // read the platform's look before replacing its palette
    // Assigns in place, so references obtained from current() stay valid and show the new theme.
    // Values copied out earlier keep the old one.
    held() = theme;
    if (qGuiApp)
        QGuiApplication::setPalette(theme.palette());
}

qreal scaleSize(TextRole role) {
    // There is no range check, so the role must be a real enumerator. FontSizes calls this in its
    // member initialisers, which means constructing any AppTheme reads the type scale.
    return kTypeScale[size_t(role)].size;
}

const TextStyle& AppTheme::style(TextRole role) {
    return kTypeScale[size_t(role)];
}

QFont appFont(qreal size, int weight) {
    QFont font;
    // The second family supplies glyphs the first one lacks.
    font.setFamilies({QStringLiteral("Noto Sans"), QStringLiteral("Noto Sans Arabic")});
    font.setPointSizeF(size);
    // The cast passes the number through unchanged, which relies on QFont weights using the CSS
    // scale, where 600 is DemiBold.
    font.setWeight(QFont::Weight(weight));
    return font;
}

QFont AppTheme::font(TextRole role) const {
    const TextStyle& s = style(role);
    return appFont(s.size, s.weight);
}

QColor AppTheme::textColor(TextRole role) const {
    // Colour B goes to bodySmall, labelMedium and labelSmall; the other roles take colour A.
    return style(role).secondary ? colors.textB : colors.textA;
}

QRgb AppTheme::defaultOf(Colour ThemeConfig::*field) {
    // The colour each field stands for when the provider's configuration leaves it out.
    using C = ThemeConfig;
    // The size must equal the number of rows: too small does not compile, too large leaves
    // trailing rows with a null field pointer.
    static const std::array<std::pair<Colour C::*, QRgb>, 39> defaults{{
        {&C::primary, 0xFF4ADE80},
        {&C::primaryDark, 0xFF22C55E},
        {&C::primaryLight, 0xFF86EFAC},
        {&C::darkBackground, 0xFF0F0F1A},
        {&C::darkSurface, 0xFF1A1A2E},
        {&C::darkSurfaceVariant, 0xFF16213E},
        {&C::darkTextPrimary, 0xFFFFFFFF},
        {&C::darkTextSecondary, 0xFFB3B3B3},
        {&C::darkTextHint, 0xFF808080},
        {&C::darkBorder, 0xFF2D2D3D},
        {&C::lightBackground, 0xFFF8FAFC},
        {&C::lightSurface, 0xFFFFFFFF},
        {&C::lightSurfaceVariant, 0xFFEEF2FF},
        {&C::lightTextPrimary, 0xFF0F172A},
        {&C::lightTextSecondary, 0xFF475569},
        {&C::lightTextHint, 0xFF64748B},
        {&C::lightBorder, 0xFFE2E8F0},
        {&C::success, 0xFF4ADE80},
        {&C::warning, 0xFFF59E0B},
        {&C::error, 0xFFEF4444},
        {&C::info, 0xFF3B82F6},
        {&C::decorPurple, 0xFF6366F1},
        {&C::decorPurpleLight, 0xFF8B5CF6},
        {&C::decorCyan, 0xFF06B6D4},
        {&C::decorPink, 0xFFEC4899},
        {&C::decorPinkLight, 0xFFF472B6},
        {&C::decorBlue, 0xFF3B82F6},
        {&C::decorBlueLight, 0xFF60A5FA},
        {&C::lightSecondaryContainer, 0xFFDBEAFE},
        {&C::darkSecondaryContainer, 0xFF312E81},
        {&C::disabled, 0xFF9E9E9E},
        {&C::disabledLight, 0xFFBDBDBD},
        {&C::delayExcellent, 0xFF22C55E},
        {&C::delayGood, 0xFF84CC16},
        {&C::delayMedium, 0xFFEAB308},
        {&C::delaySlow, 0xFFF97316},
        {&C::delayTimeout, 0xFFEF4444},
        {&C::brandTelegram, 0xFF2AABEE},
        {&C::brandCustomerServiceIcon, 0xFFFF0000},
    }};
    // Pointers to members can be compared for equality but have no ordering, hence a linear scan
    // rather than a sorted lookup.
    for (const auto& [f, colour] : defaults)
        if (f == field)
            return colour;
    // A field without a row gets this grey, the same value as the disabled default, instead of an
    // error.
    return 0xFF9E9E9E;
}

QString cssColor(const QColor& color) {
    // #AARRGGBB: style sheets and rich text read its alpha; rgba() with a fraction they do not.
    return color.name(QColor::HexArgb);
}

QColor providerColor(Colour ThemeConfig::*field) {
    // Reads the provider's effective configuration directly, so the result can differ from
    // configured(), which uses the copy stored when the theme was built.
    return colorOr(OrvaneTheme::current().*field, AppTheme::defaultOf(field));
}

QColor AppTheme::configured(Colour ThemeConfig::*field) const {
    return colorOr(config.*field, defaultOf(field));
}

QColor AppTheme::configuredDark(Colour ThemeConfig::*darkField, Colour ThemeConfig::*lightField) const {
    return dark ? configured(darkField) : configured(lightField);
}

QPalette AppTheme::palette() const {
    const ColorRoles& r = colors;
    QPalette p;
    // Setting a role without a group writes it to the active, inactive and disabled groups alike.
    p.setColor(QPalette::Window, r.scaffold);
    p.setColor(QPalette::WindowText, r.textA);
    p.setColor(QPalette::Base, r.surface);
    p.setColor(QPalette::AlternateBase, r.surfaceHighest);
    p.setColor(QPalette::Text, r.onSurface);
    p.setColor(QPalette::PlaceholderText, r.textB);
    p.setColor(QPalette::Button, r.surface);
    p.setColor(QPalette::ButtonText, r.onSurface);
    p.setColor(QPalette::Highlight, r.primary);
    p.setColor(QPalette::HighlightedText, r.onPrimary);
    p.setColor(QPalette::Link, r.primary);
    p.setColor(QPalette::ToolTipBase, r.surfaceHighest);
    p.setColor(QPalette::ToolTipText, r.onSurface);
    p.setColor(QPalette::Mid, r.outline);
    p.setColor(QPalette::Dark, r.outline);
    // The disabled overrides must follow the general calls above, which would otherwise overwrite
    // them with full-strength text.
    p.setColor(QPalette::Disabled, QPalette::Text, withAlpha(r.onSurface, 0.38));
    p.setColor(QPalette::Disabled, QPalette::WindowText, withAlpha(r.onSurface, 0.38));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, withAlpha(r.onSurface, 0.38));
    return p;
}
