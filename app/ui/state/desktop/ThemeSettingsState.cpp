/*
 * Backs a theme sheet with a list model of tiles, and a colour page with one colour and its text.
 * rebuild() turns the provider's state into tiles, once at construction and again on each change
 * signal, and activate() turns a tapped row back into a call on the provider. The custom tile
 * takes a longer path: activate() pushes the picker route with a start colour and waits for its
 * result. confirm() pops with the edited colour, which is then applied, while back() pops without
 * one and the theme stays as it was.
 */
#include "ui/state/desktop/ThemeSettingsState.h"

#include "ui/common/Colors.h"
#include "ui/theme/OrvaneTheme.h"

#include "base/Async.h"
#include "base/OwnerGuard.h"

ThemeSettingsState::ThemeSettingsState(ThemeProvider& theme, NavigatorPort& navigator, QObject* parent)
    : QAbstractListModel(parent), m_theme(theme), m_navigator(navigator) {
    connect(&m_theme, &ThemeProvider::changed, this, &ThemeSettingsState::rebuild);
    rebuild();
}

// Replaces the whole list, so a row number or a reference into m_tiles holds only until the
// provider's next change.
void ThemeSettingsState::rebuild() {
    const bool isAdvanced = advanced();
    const bool custom = m_theme.isCustomColorSelected();
    const std::optional<ThemePreset> current = m_theme.currentPreset();
    QList<Tile> tiles;
    if (isAdvanced) {
        // The reset tile counts as chosen only while neither a preset id nor a custom colour is
        // stored.
        const bool nothingChosen = !m_theme.selectedPresetId() && !m_theme.customColor();
        tiles.append({TileKind::reset, {}, {}, std::nullopt, nothingChosen});
    }
    for (const ThemePreset& p : m_theme.presets()) {
        // In advanced mode the reset tile stands in the place of the "default" preset.
        if (isAdvanced && p.id == QLatin1String("default"))
            continue;
        // A selected custom colour wins over the current preset, so the two are never marked
        // together.
        const bool selected = !custom && current && current->id == p.id;
        tiles.append({TileKind::preset, p.id, p.name, parseHexColor(p.primary), selected});
    }
    std::optional<QColor> customFill;
    // The fill depends on the stored colour alone: the custom tile keeps it while a preset is
    // selected.
    if (const auto c = m_theme.customColor())
        customFill = QColor::fromRgba(*c);
    tiles.append({TileKind::custom, QString::fromLatin1(ThemeProvider::customId), {}, customFill, custom});
    // The swap must lie between these two calls, or views would keep indexes into the old list;
    // changed() follows once the new tiles can be read.
    beginResetModel();
    m_tiles = std::move(tiles);
    endResetModel();
    emit changed();
}

int ThemeSettingsState::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_tiles.size());
}

QVariant ThemeSettingsState::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_tiles.size())
        return {};
    const Tile& t = m_tiles.at(index.row());
    switch (role) {
    case kindRole:
        return int(t.kind);
    case idRole:
        return t.id;
    case nameRole:
    case Qt::DisplayRole:
        return t.name;
    case fillRole:
        return t.fill ? QVariant(*t.fill) : QVariant();
    case selectedRole:
        return t.selected;
    default:
        return {};
    }
}

QHash<int, QByteArray> ThemeSettingsState::roleNames() const {
    return {{kindRole, "kind"},
            {idRole, "id"},
            {nameRole, "name"},
            {fillRole, "fill"},
            {selectedRole, "selected"}};
}

QColor ThemeSettingsState::pickerInitialColor() const {
    if (const auto c = m_theme.customColor())
        return QColor::fromRgba(*c);
    return colorOr(OrvaneTheme::current().primary, 0xFF4ADE80);
}

void ThemeSettingsState::close() {
    m_navigator.pop();
}

void ThemeSettingsState::activate(int row) {
    if (row < 0 || row >= m_tiles.size())
        return;
    // A copy, because the provider calls below can lead to rebuild(), which replaces m_tiles.
    const Tile tile = m_tiles.at(row);
    if (tile.kind == TileKind::reset) {
        m_theme.resetToConfigColors();
        m_navigator.pop();
        return;
    }
    if (tile.kind == TileKind::preset) {
        // The tile holds only the preset's id, so the preset is looked up again; if it is gone,
        // the sheet closes with nothing applied.
        for (const ThemePreset& p : m_theme.presets())
            if (p.id == tile.id) {
                m_theme.selectPreset(p);
                break;
            }
        m_navigator.pop();
        return;
    }
    const QColor initial = pickerInitialColor();
    // Named, not a temporary inside the co_await: g++ 12 frees such a temporary twice.
    std::function<QCoro::Task<>(OwnerGuard&)> body = [this, initial](OwnerGuard& guard) -> QCoro::Task<> {
        QCoro::Task<QVariant> picking = m_navigator.push(QString::fromLatin1(colorPickerRoute), initial);
        const QVariant picked = co_await guard(std::move(picking));
        if (!picked.canConvert<QColor>())
            co_return; // back without a change
        m_theme.selectCustomColor(picked.value<QColor>());
        m_navigator.pop(); // the sheet, once the picker is gone
    };
    QPointer<ThemeSettingsState> self(this);
    startDetached(QStringLiteral("[ThemeSettings] 取色失败: "), [self, body]() -> QCoro::Task<> {
        QCoro::Task<bool> run = runForOwner(self.data(), QStringLiteral("[ThemeSettings] 取色失败: "), body);
        co_await std::move(run);
    });
}

ColorPickerState::ColorPickerState(QColor initial, NavigatorPort& navigator, QObject* parent)
    : QObject(parent), m_navigator(navigator), m_color(initial), m_hexText(rgbHexText(initial)) {}

void ColorPickerState::pickColor(const QColor& color) {
    // An equal colour ends here, so a half-typed HEX text is not overwritten.
    if (color == m_color)
        return;
    m_color = color;
    // Both fields are set before either signal, so a slot reading the two finds a matching pair.
    m_hexText = rgbHexText(color);
    emit colorChanged();
    emit hexTextChanged();
}

void ColorPickerState::setHexText(const QString& text) {
    if (text != m_hexText) {
        m_hexText = text;
        emit hexTextChanged();
    }
    QString digits = text;
    digits.remove(QLatin1Char('#'));
    digits = digits.toUpper();
    // "#4ade80" becomes "4ADE80" and goes on; "#4ad" leaves three digits and stops here, with the
    // colour unchanged.
    if (digits.size() != 6)
        return;
    const std::optional<QColor> parsed = parseHexColor(digits);
    if (!parsed || *parsed == m_color)
        return;
    // m_hexText is not rewritten from the colour, so the user's own spelling stays in the field.
    m_color = *parsed;
    emit colorChanged();
}

void ColorPickerState::confirm() {
    m_navigator.pop(m_color);
}

void ColorPickerState::back() {
    m_navigator.pop();
}
