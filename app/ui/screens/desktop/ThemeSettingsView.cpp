/*
 * Draws the theme sheet, a wrapping grid of colour tiles, and the page for mixing a custom colour,
 * and registers the routes to both. In the sheet, a tile click activates an entry of the state by
 * index; the state's change signal then replaces all tiles, labels them and lays them out. Tiles
 * are placed by hand, so the height reported for a width and the actual placement must use the
 * same arithmetic. On the colour page the picker and the hex field both edit one state, which
 * sends each change back to them. Each view owns its state through the Qt parent.
 */
#include "ui/screens/desktop/ThemeSettingsView.h"
#include "ui/kit/PaintedText.h"
#include "ui/kit/Palette.h"
#include "ui/kit/TextFit.h"

#include "ui/common/Colors.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/HsvPicker.h"
#include "ui/kit/Shadow.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/View.h"
#include "ui/nav/Navigator.h"
#include "ui/state/desktop/ThemeSettingsState.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/ThemeProvider.h"

#include "l10n/Localizations.h"
#include "l10n/S.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {
constexpr int tileWidth = 72, circle = 48, gap = 12, pad = 20;
// Room for the label under the circle: two lines of its face ("System Preset"), or three of a
// smaller one for a longer translation.
int labelHeight() {
    // The line height of the locale's script: Arabic lines come from a taller fallback face.
    QTextLayout probe(currentMessages().systemPreset(), appFont(textSize().tiny, 600));
    // A QTextLayout measures the real text with its fallback fonts, which QFontMetrics of the font
    // alone would not show.
    probe.beginLayout();
    QTextLine line = probe.createLine();
    // Wide enough to keep the whole text on one line, since only the height of a line is wanted.
    line.setLineWidth(1e6);
    probe.endLayout();
    // The larger need wins. With a 17-pixel bodySmall line and an 11.4-pixel tiny line, two lines
    // take 34 and three take 34.2, rounded up to 35, so the room is 35.
    return std::max(2 * QFontMetrics(appFont(textSize().bodySmall, 600)).height(),
                    int(std::ceil(3 * line.height())));
}
// A built-in preset keeps its Chinese name as data (the configuration's presets are named the same
// way); under that name the user reads it in their own language. A preset of the configuration
// shows the name it was given.
QString presetLabel(const S& s, const ThemeSettingsState::Tile& tile) {
    const QList<ThemePreset>& builtIns = ThemeProvider::builtInPresets();
    // Both id and name must match: a configured preset with the id "green" but a name of its own
    // is not treated as built in.
    const bool builtIn = std::any_of(builtIns.begin(), builtIns.end(), [&](const ThemePreset& p) {
        return p.id == tile.id && p.name == tile.name;
    });
    if (!builtIn)
        return tile.name;
    if (tile.id == QLatin1String("green"))
        return s.themePresetGreen();
    if (tile.id == QLatin1String("blue"))
        return s.themePresetBlue();
    if (tile.id == QLatin1String("purple"))
        return s.themePresetPurple();
    if (tile.id == QLatin1String("orange"))
        return s.themePresetOrange();
    if (tile.id == QLatin1String("pink"))
        return s.themePresetPink();
    // Reached by a built-in preset whose id has no translation above; it shows its stored name.
    return tile.name;
}
} // namespace

// The rounded box behind the HEX row.
class HexBox : public QWidget {
protected:
    // Colours are read at paint time, so a theme change needs no more than a repaint of this box.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::current().dark ? withAlpha(Qt::white, AppTheme::current().desktop.darkHexBox)
                                            : swatches().grey50);
        p.drawRoundedRect(rect(), radii().tile, radii().tile);
    }
};

// One tile: a 48-point circle over its label; selection grows a white ring and a glow.
class ThemeTile : public QAbstractButton {
public:
    ThemeTile(const ThemeSettingsState::Tile& tile, QWidget* parent)
        : QAbstractButton(parent), m_tile(tile), m_select(new Tween(this, 200)) {
        setCursor(Qt::PointingHandCursor);
        // The same sum as tileH in heightForWidth() and layoutTiles(): circle, a 6-pixel space,
        // label. With a label room of 35 that is 48 + 6 + 35 = 89.
        setFixedSize(tileWidth, circle + 6 + labelHeight());
        m_select->setValue(tile.selected ? 1 : 0);
        m_select->onUpdate = [this](qreal) { update(); };
        setObjectName(QStringLiteral("theme.tile.") +
                      (tile.kind == ThemeSettingsState::TileKind::reset ? QStringLiteral("reset") : tile.id));
    }
    // Empty after construction; ThemeSettingsView::retranslate() fills it according to the tile's
    // kind.
    QString label;
    const ThemeSettingsState::Tile& tile() const { return m_tile; }

protected:
    // Paints from back to front: glow, filled circle with ring, icon, label. The kind chooses fill
    // and glow, while selection decides whether the glow, white ring and check mark appear.
    void paintEvent(QPaintEvent*) override {
        using Kind = ThemeSettingsState::TileKind;
        const AppTheme& t = AppTheme::current();
        QPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Centres the circle in the tile: (72 - 48) / 2 leaves 12 pixels on either side.
        const QRectF c((width() - circle) / 2.0, 0, circle, circle);
        const bool sel = m_tile.selected;
        const QColor primary = palette::primary();
        const DesktopStyle& ds = AppTheme::current().desktop;
        QBrush fill;
        QColor glow;
        switch (m_tile.kind) {
        case Kind::preset:
            // A preset without a fill of its own falls back to the theme's default primary colour,
            // for circle and glow alike.
            fill = m_tile.fill.value_or(AppTheme::defaultOf(&ThemeConfig::primary));
            glow = withAlpha(m_tile.fill.value_or(AppTheme::defaultOf(&ThemeConfig::primary)), ds.tileGlow);
            break;
        case Kind::reset: {
            QLinearGradient g(c.topLeft(), c.bottomRight());
            g.setColorAt(0, primary);
            g.setColorAt(1, withAlpha(primary, ds.resetEnd));
            fill = g;
            glow = withAlpha(primary, ds.tileGlow);
            break;
        }
        case Kind::custom:
            // Once selected, the custom tile shows the chosen colour, or grey if there is none.
            // Otherwise it shows a spectrum with six stops at 0, 0.2, 0.4, 0.6, 0.8 and 1.
            if (sel) {
                fill = m_tile.fill.value_or(swatches().grey500);
            } else {
                QLinearGradient g(c.topLeft(), c.bottomRight());
                const auto& rainbow = swatches().rainbow;
                for (int i = 0; i < 6; ++i)
                    g.setColorAt(i / 5.0, withAlpha(rainbow[size_t(i)], ds.spectrum));
                fill = g;
            }
            glow = withAlpha(m_tile.fill.value_or(swatches().grey500), ds.tileGlow);
            break;
        }
        // Must come before the circle, which then covers the middle of the glow and leaves only
        // its rim visible.
        if (sel)
            paintShadow(p, c, circle / 2.0, glow, 12, 2);
        p.setBrush(fill);
        QColor ring = Qt::transparent;
        if (sel)
            ring = Qt::white;
        else if (m_tile.kind == Kind::custom)
            ring = withAlpha(swatches().grey500, ds.customRing);
        // A transparent ring means no pen at all, as on unselected preset and reset tiles.
        p.setPen(ring.alpha() ? QPen(ring, sel ? 3 : 1) : Qt::NoPen);
        // A pen is centred on its outline. Moving the outline in by 1.5, half of the 3-pixel ring,
        // keeps the outer edge of the selected tile at 48 pixels.
        p.drawEllipse(sel ? c.adjusted(1.5, 1.5, -1.5, -1.5) : c);
        // The check mark takes precedence over the icon of the kind. An unselected preset has no
        // icon.
        if (sel)
            paintIcon(p, c, Icon::check, Qt::white, 24);
        else if (m_tile.kind == Kind::reset)
            paintIcon(p, c, Icon::autoAwesome, Qt::white, 22);
        else if (m_tile.kind == Kind::custom)
            paintIcon(p, c, Icon::colorize, withAlpha(swatches().grey500, ds.customIcon), 22);
        const QRect text(0, circle + 6, width(), labelHeight());
        const int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
        // The label's face where it fits the room, else a smaller one.
        const auto fitsAt = [&](qreal size) {
            // Besides measuring, this sets the painter's font, which the drawing below relies on.
            // The weight is part of the measurement because bold text runs wider.
            p.setFont(appFont(size, sel ? 600 : 400));
            QTextLayout layout(label, p.font());
            QTextOption option;
            option.setWrapMode(QTextOption::WordWrap);
            layout.setTextOption(option);
            layout.beginLayout();
            qreal height = 0;
            bool fits = true;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(text.width());
                height += line.height();
                // Wrapping happens only between words, so one long word can stick out of the 72
                // pixels even when the height is fine. Such a line makes the size count as not
                // fitting.
                fits = fits && line.naturalTextWidth() <= text.width();
            }
            layout.endLayout();
            return fits && height <= text.height();
        };
        // The outer fitsAt call repeats the test for the size finally chosen. It tells whether
        // even that size fits, and leaves the painter with that font rather than with the last one
        // tried.
        const bool fits = fitsAt(fittedTextSize(textSize().bodySmall, textSize().captionFloor, fitsAt));
        p.setPen(sel ? primary : t.colors.textB);
        if (!fits)
            texts.noteCut(label);
        // A label that fits at no size is cut to a single line with an ellipsis; the full text has
        // been passed to noteCut above.
        texts.draw(p, text, flags, fits ? label : p.fontMetrics().elidedText(label, Qt::ElideRight, width()));
    }

private:
    ThemeSettingsState::Tile m_tile;
    Tween* m_select;
};

ThemeSettingsView::ThemeSettingsView(ThemeSettingsState& state, QWidget* parent)
    : View(parent), m_state(state), m_title(new QLabel(this)),
      m_close(new IconButton(Icon::close, 24, this)) {
    setObjectName(QStringLiteral("theme.sheet"));
    m_title->setObjectName(QStringLiteral("theme.title"));
    m_close->setObjectName(QStringLiteral("theme.close"));
    m_close->setFixedSize(40, 40);
    // A function rather than a fixed colour, so the icon's colour follows whichever theme is
    // current when it is asked for.
    m_close->setIconColor([] {
        const AppTheme& t = AppTheme::current();
        return t.dark ? withAlpha(Qt::white, t.desktop.darkClose) : swatches().grey500;
    });
    connect(m_close, &QAbstractButton::clicked, &m_state, &ThemeSettingsState::close);
    // Any change replaces the whole set of tiles, since a tile keeps a copy of its entry and would
    // go on showing the old selection.
    connect(&m_state, &ThemeSettingsState::changed, this, &ThemeSettingsView::rebuild);
    rebuild();
    restyle();
}

void ThemeSettingsView::rebuild() {
    // A tile's own click can lead here: it goes once that click is over.
    for (ThemeTile* tile : std::as_const(m_tiles)) {
        // Deletion is deferred, so without hiding them the old tiles would stay visible among the
        // new ones until the event loop gets to them.
        tile->hide();
        tile->deleteLater();
    }
    m_tiles.clear();
    const auto& tiles = m_state.tiles();
    for (int i = 0; i < tiles.size(); ++i) {
        auto* tile = new ThemeTile(tiles[i], this);
        // The index refers to the state's list as it is now. It stays right because tiles are
        // created in list order and replaced on each change signal.
        connect(tile, &QAbstractButton::clicked, &m_state, [this, i] { m_state.activate(i); });
        // A child added to a parent that is already visible stays hidden until it is shown.
        tile->show();
        m_tiles.append(tile);
    }
    // New tiles have neither label nor position yet; both calls work on m_tiles, so they come
    // after the loop.
    retranslate();
    layoutTiles();
}

void ThemeSettingsView::retranslate() {
    const S& s = textsFor(this);
    m_title->setText(s.themeColor());
    for (ThemeTile* tile : std::as_const(m_tiles)) {
        switch (tile->tile().kind) {
        case ThemeSettingsState::TileKind::reset:
            tile->label = s.systemPreset();
            break;
        case ThemeSettingsState::TileKind::custom:
            tile->label = s.custom();
            break;
        case ThemeSettingsState::TileKind::preset:
            tile->label = presetLabel(s, tile->tile());
            break;
        }
        tile->update();
    }
}

void ThemeSettingsView::restyle() {
    styleLabel(m_title, textSize().heading, 600,
               AppTheme::current().dark ? QColor(Qt::white) : swatches().ink);
    update();
}

// Has to agree with layoutTiles(), or the last row is cut off or leaves a gap. Example with 7
// tiles, a width of 400 and tiles 89 high: (400 - 40 + 12) / 84 gives 4 per row, so 2 rows, and
// the height is 20 + 40 + 20 + 178 + 12 + 10 + 20 = 300.
int ThemeSettingsView::heightForWidth(int width) const {
    // n tiles need only n - 1 gaps, hence the extra gap in the dividend. The minimum of 1 prevents
    // a division by zero in a very narrow sheet.
    const int perRow = std::max(1, (width - 2 * pad + gap) / (tileWidth + gap));
    const int rows = (int(m_tiles.size()) + perRow - 1) / perRow;
    const int tileH = circle + 6 + labelHeight();
    return pad + 40 + 20 + rows * tileH + std::max(0, rows - 1) * gap + 10 + pad;
}

void ThemeSettingsView::resizeEvent(QResizeEvent*) {
    layoutTiles();
}

// Places title, close button and tiles by absolute position, mirrored by hand for right-to-left
// languages. Runs on each resize and after each rebuild.
void ThemeSettingsView::layoutTiles() {
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int w = width();
    const int headerH = 40;
    // The title gets the width left beside the 40-pixel button. At a width of 400 it is 320 wide
    // and starts at 20, or at 60 when mirrored, where the button takes 20 to 60.
    m_title->setGeometry(rtl ? w - pad - (w - 2 * pad - 40) : pad, pad, w - 2 * pad - 40, headerH);
    m_title->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    m_close->move(rtl ? pad : w - pad - 40, pad);
    const int perRow = std::max(1, (w - 2 * pad + gap) / (tileWidth + gap));
    const int tileH = circle + 6 + labelHeight();
    for (int i = 0; i < m_tiles.size(); ++i) {
        const int col = i % perRow, row = i / perRow;
        const int x = pad + col * (tileWidth + gap);
        // Tile 5 at a width of 400, with 4 per row and tiles 89 high, is in column 1 of row 1: x =
        // 20 + 84 = 104 and y = 80 + 101 = 181. Mirrored, x becomes 400 - 104 - 72 = 224.
        m_tiles[i]->move(rtl ? w - x - tileWidth : x, pad + headerH + 20 + row * (tileH + gap));
    }
}

void ThemeSettingsView::paintEvent(QPaintEvent*) {
    const AppTheme& t = AppTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(t.dark ? t.configured(&ThemeConfig::darkSurface) : QColor(Qt::white));
    // Top corners rounded, square bottom: the bottom corners fall below the clip.
    const qreal radius = t.radii.panel;
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, radius), radius, radius);
    p.setClipRect(rect());
    p.drawPath(path);
}

ColorPickerView::ColorPickerView(ColorPickerState& state, QWidget* parent)
    : View(parent), m_state(state), m_header(new PageHeader(QStringLiteral("colorPicker"))),
      m_picker(new HsvPicker), m_hexBox(new HexBox), m_hexLabel(new QLabel(QStringLiteral("HEX"))),
      m_hash(new QLabel(QStringLiteral("#"))), m_hex(new QLineEdit),
      m_apply(new PrimaryButton(QString(), 52)) {
    setObjectName(QStringLiteral("colorPicker"));
    auto* background = new ThemedBackground(1, this);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(background);
    QVBoxLayout* page = background->contentLayout();
    page->addSpacing(kTopInset);
    page->addWidget(m_header);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(spacing().page, spacing().page, spacing().page, spacing().page);
    body->setSpacing(0);
    m_picker->setFixedSize(300, 300);
    // The starting colour is set before the signals are connected, so this does not come back to
    // the state as an edit.
    m_picker->setColor(state.color());
    body->addWidget(m_picker, 0, Qt::AlignHCenter);
    body->addSpacing(spacing().wide);
    m_hexBox->setObjectName(QStringLiteral("colorPicker.hexBox"));
    // A colour code reads left to right in every language: "#" stays before its digits.
    m_hexBox->setLayoutDirection(Qt::LeftToRight);
    auto* hexRow = new QHBoxLayout(m_hexBox);
    hexRow->setContentsMargins(spacing().wide, spacing().regular, spacing().wide, spacing().regular);
    hexRow->setSpacing(0);
    hexRow->addStretch();
    hexRow->addWidget(m_hexLabel);
    hexRow->addSpacing(spacing().regular);
    hexRow->addWidget(m_hash);
    hexRow->addSpacing(spacing().tight);
    hexRow->addWidget(m_hex);
    hexRow->addStretch();
    m_hex->setObjectName(QStringLiteral("colorPicker.hex"));
    m_hex->setFixedWidth(100);
    // Room for six digits only; the "#" is a label of its own and not part of the text.
    m_hex->setMaxLength(6);
    m_hex->setFrame(false);
    m_hex->setPlaceholderText(QStringLiteral("FFFFFF"));
    m_hex->setText(state.hexText());
    // Hex digits read left to right in every locale.
    m_hex->setLayoutDirection(Qt::LeftToRight);
    body->addWidget(m_hexBox);
    body->addSpacing(AppTheme::current().desktop.pickerButtonGap);
    m_apply->setObjectName(QStringLiteral("colorPicker.apply"));
    m_apply->setRadius(radii().tile);
    // The button asks for its fill through this function, so it previews the current colour but
    // has to be repainted when that changes.
    m_apply->setFill([this] { return m_state.color(); });
    body->addWidget(m_apply);
    body->addStretch();
    // The widgets in body get their parent here, when the layout joins the page.
    page->addLayout(body, 1);

    connect(m_picker, &HsvPicker::colorPicked, &m_state, &ColorPickerState::pickColor);
    // textEdited is emitted for the user's typing but not for setText(), so text written by the
    // state is not sent back to it.
    connect(m_hex, &QLineEdit::textEdited, &m_state, &ColorPickerState::setHexText);
    connect(m_hex, &QLineEdit::returnPressed, this, [this] { m_state.setHexText(m_hex->text()); });
    connect(&m_state, &ColorPickerState::hexTextChanged, this, [this] {
        // setText() moves the cursor to the end. Skipping it for equal text lets the user go on
        // typing in the middle of the code.
        if (m_hex->text() != m_state.hexText())
            m_hex->setText(m_state.hexText());
    });
    connect(&m_state, &ColorPickerState::colorChanged, this, [this] {
        m_picker->setColor(m_state.color());
        m_apply->update();
    });
    connect(m_apply, &QAbstractButton::clicked, &m_state, &ColorPickerState::confirm);
    m_header->onBack = [this] { m_state.back(); };
    retranslate();
    restyle();
}

void ColorPickerView::retranslate() {
    const S& s = textsFor(this);
    m_header->setTitle(s.customThemeColor());
    m_apply->setText(s.apply());
}

void ColorPickerView::restyle() {
    const bool dark = AppTheme::current().dark;
    const DesktopStyle& ds = AppTheme::current().desktop;
    styleLabel(m_hexLabel, textSize().bodyMedium, 500,
               dark ? withAlpha(Qt::white, ds.darkHexLabel) : swatches().grey600);
    styleLabel(m_hash, textSize().heading, 600, dark ? withAlpha(Qt::white, ds.darkHash) : swatches().ink);
    QFont mono(QStringLiteral("monospace"));
    // The hint lets Qt choose another fixed-width font where no family called "monospace" is
    // installed.
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSizeF(AppTheme::current().fontSizes.colourHex);
    mono.setWeight(QFont::DemiBold);
    m_hex->setFont(mono);
    // Starts from the field's own palette so that other roles keep their colours. The transparent
    // base lets the rounded box behind show through.
    QPalette p = m_hex->palette();
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Text, dark ? QColor(Qt::white) : swatches().ink);
    p.setColor(QPalette::PlaceholderText,
               dark ? withAlpha(Qt::white, ds.darkHexPlaceholder) : swatches().grey400);
    m_hex->setPalette(p);
    m_header->restyle();
    update();
}

void registerThemeRoutes(Navigator& navigator, ThemeProvider& theme) {
    // The factories run later, on navigation, and keep plain pointers, so the navigator and the
    // provider must outlive the routes.
    Navigator* nav = &navigator;
    ThemeProvider* provider = &theme;
    navigator.addRoute(
        QStringLiteral("/theme"),
        [nav, provider](AppServices&, const QVariant&) -> QWidget* {
            auto* state = new ThemeSettingsState(*provider, *nav);
            auto* view = new ThemeSettingsView(*state);
            state->setParent(view);
            return view;
        },
        Navigator::Kind::sheet);
    navigator.addRoute(QString::fromLatin1(ThemeSettingsState::colorPickerRoute),
                       [nav](AppServices&, const QVariant& initial) -> QWidget* {
                           // The picker starts from the colour passed as the route's argument;
                           // without one, value<QColor>() gives an invalid colour.
                           auto* state = new ColorPickerState(initial.value<QColor>(), *nav);
                           auto* view = new ColorPickerView(*state);
                           state->setParent(view);
                           return view;
                       });
}

void openThemeSettings(Navigator& navigator, ThemeProvider& theme) {
    // Routes are added on the first opening only, and "/theme" stands for both of them. They keep
    // the provider from that first call; a different one passed later has no effect.
    if (!navigator.hasRoute(QStringLiteral("/theme")))
        registerThemeRoutes(navigator, theme);
    auto task = navigator.push(QStringLiteral("/theme"));
    Q_UNUSED(task);
}
