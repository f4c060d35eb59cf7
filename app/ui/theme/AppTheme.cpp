#include "ui/theme/AppTheme.h"

#include "ui/common/Colors.h"
#include "ui/theme/OrvaneTheme.h"

#include <QGuiApplication>

namespace {
AppTheme& held() {
    static AppTheme theme = AppTheme::build(ThemeConfig(), true);
    return theme;
}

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
    AppTheme t;
    t.dark = dark;
    t.config = c;
    ColorRoles& r = t.colors;
    const auto f = [](const Colour& field, QRgb fallback) { return colorOr(field, fallback); };
    r.primary = f(c.primary, 0xFF4ADE80);
    r.onPrimary = QColor(0xFFFFFFFF);
    r.onSecondary = QColor(0xFFFFFFFF);
    r.error = f(c.error, 0xFFEF4444);
    if (dark) {
        r.primaryContainer = f(c.primaryDark, 0xFF22C55E);
        r.secondary = f(c.decorPurple, 0xFF6366F1);
        r.secondaryContainer = f(c.darkSecondaryContainer, 0xFF312E81);
        r.onError = QColor(0xFF000000);
        r.surface = f(c.darkSurface, 0xFF1A1A2E);
        r.onSurface = f(c.darkTextPrimary, 0xFFFFFFFF);
        r.surfaceHighest = f(c.darkSurfaceVariant, 0xFF16213E);
        r.onSurfaceVariant = f(c.darkTextSecondary, 0xFFB3B3B3);
        r.outline = f(c.darkBorder, 0xFF2D2D3D);
        r.background = QColor(0xFF121212);
        r.onBackground = QColor(0xFFFFFFFF);
        r.scaffold = f(c.darkBackground, 0xFF0F0F1A);
        r.fieldFill = withAlpha(Qt::white, 0.08);
        r.fieldBorder = withAlpha(Qt::white, 0.15);
    } else {
        r.primaryContainer = f(c.primaryLight, 0xFF86EFAC);
        r.secondary = f(c.decorBlue, 0xFF3B82F6);
        r.secondaryContainer = f(c.lightSecondaryContainer, 0xFFDBEAFE);
        r.onError = QColor(0xFFFFFFFF);
        r.surface = f(c.lightSurface, 0xFFFFFFFF);
        r.onSurface = f(c.lightTextPrimary, 0xFF0F172A);
        r.surfaceHighest = f(c.lightSurfaceVariant, 0xFFEEF2FF);
        r.onSurfaceVariant = f(c.lightTextSecondary, 0xFF475569);
        r.outline = f(c.lightBorder, 0xFFE2E8F0);
        r.background = QColor(0xFFFFFFFF);
        r.onBackground = QColor(0xFF000000);
        r.scaffold = f(c.lightBackground, 0xFFF8FAFC);
        // White on the white dialogs and cards the fields sit on: the outline keeps them visible.
        r.fieldFill = r.surface;
        r.fieldBorder = r.outline;
    }
    r.divider = r.outline;
    r.icon = r.onSurfaceVariant;
    r.textA = r.onSurface;
    r.textB = r.onSurfaceVariant;
    r.card = r.surface;
    r.cardBorder = r.outline;
    r.buttonBackground = r.primary;
    r.buttonText = QColor(0xFFFFFFFF);
    return t;
}

const AppTheme& AppTheme::current() {
    return held();
}

bool AppTheme::systemPrefersDark() {
    static const bool dark = [] {
        if (!qGuiApp)
            return false;
        const QPalette p = QGuiApplication::palette();
        return p.color(QPalette::Window).lightness() < p.color(QPalette::WindowText).lightness();
    }();
    return dark;
}

void AppTheme::install(const AppTheme& theme) {
    systemPrefersDark(); // read the platform's look before replacing its palette
    held() = theme;
    if (qGuiApp)
        QGuiApplication::setPalette(theme.palette());
}

const TextStyle& AppTheme::style(TextRole role) {
    return kTypeScale[size_t(role)];
}

QFont appFont(qreal size, int weight) {
    QFont font(QStringLiteral("Noto Sans"));
    font.setPointSizeF(size);
    font.setWeight(QFont::Weight(weight));
    return font;
}

QFont AppTheme::font(TextRole role) const {
    const TextStyle& s = style(role);
    return appFont(s.size, s.weight);
}

QColor AppTheme::textColor(TextRole role) const {
    return style(role).secondary ? colors.textB : colors.textA;
}

QColor AppTheme::pick(Colour ThemeConfig::*field, QRgb fallback) const {
    return colorOr(config.*field, fallback);
}

QColor AppTheme::pickDark(Colour ThemeConfig::*darkField, QRgb darkFallback, Colour ThemeConfig::*lightField,
                          QRgb lightFallback) const {
    return dark ? pick(darkField, darkFallback) : pick(lightField, lightFallback);
}

QPalette AppTheme::palette() const {
    const ColorRoles& r = colors;
    QPalette p;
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
    p.setColor(QPalette::Disabled, QPalette::Text, withAlpha(r.onSurface, 0.38));
    p.setColor(QPalette::Disabled, QPalette::WindowText, withAlpha(r.onSurface, 0.38));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, withAlpha(r.onSurface, 0.38));
    return p;
}
