#pragma once

#include "ui/state/Ports.h"
#include "ui/theme/ThemeProvider.h"

#include <QAbstractListModel>
#include <QColor>

// The theme sheet: the tiles ThemeProvider's state gives (reset in advanced mode, the presets, the
// custom colour), rebuilt on every change of the provider.
class ThemeSettingsState : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(bool advanced READ advanced NOTIFY changed)

public:
    static constexpr auto colorPickerRoute = "/theme/color-picker";

    enum class TileKind { reset, preset, custom };
    struct Tile {
        TileKind kind;
        QString id;
        QString name;               // the preset's own name; empty for reset and custom
        std::optional<QColor> fill; // preset primary, custom colour
        bool selected = false;
    };
    enum Role { kindRole = Qt::UserRole + 1, idRole, nameRole, fillRole, selectedRole };

    ThemeSettingsState(ThemeProvider& theme, NavigatorPort& navigator, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Tile>& tiles() const { return m_tiles; }
    bool advanced() const { return m_theme.themeConfig().isAdvanced(); }
    // The colour the picker starts with: the custom colour, else the current primary.
    QColor pickerInitialColor() const;

public slots:
    // A tap on a tile: reset and presets apply and close the sheet; the custom tile opens the picker,
    // and a colour confirmed there is applied and closes the sheet too.
    void activate(int row);
    void close();

signals:
    void changed();

private:
    void rebuild();

    ThemeProvider& m_theme;
    NavigatorPort& m_navigator;
    QList<Tile> m_tiles;
};

// The custom colour page: the colour being edited and the HEX field's text.
class ColorPickerState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QColor color READ color NOTIFY colorChanged)
    Q_PROPERTY(QString hexText READ hexText NOTIFY hexTextChanged)

public:
    ColorPickerState(QColor initial, NavigatorPort& navigator, QObject* parent = nullptr);

    QColor color() const { return m_color; }
    QString hexText() const { return m_hexText; }

public slots:
    // The picker area moved: the colour follows, the field shows its RRGGBB.
    void pickColor(const QColor& color);
    // The field changed or was submitted: six hexadecimal digits (any "#" dropped) set the opaque
    // colour; anything else leaves the colour as it is and the text as typed.
    void setHexText(const QString& text);
    // Closes the page with the edited colour as its result.
    void confirm();
    void back();

signals:
    void colorChanged();
    void hexTextChanged();

private:
    NavigatorPort& m_navigator;
    QColor m_color;
    QString m_hexText;
};
