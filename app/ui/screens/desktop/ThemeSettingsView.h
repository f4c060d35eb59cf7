#pragma once

#include "ui/kit/View.h"

class ThemeSettingsState;
class ColorPickerState;
class HsvPicker;
class IconButton;
class PageHeader;
class PrimaryButton;
class QLabel;
class QLineEdit;
class QBoxLayout;
class ThemeTile;
class Navigator;
class ThemeProvider;

// The theme sheet: title with a close icon, then the wrapping row of colour tiles.
class ThemeSettingsView : public View {
    Q_OBJECT
public:
    explicit ThemeSettingsView(ThemeSettingsState& state, QWidget* parent = nullptr);
    void retranslate() override;
    void restyle() override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void rebuild();
    void layoutTiles();

    ThemeSettingsState& m_state;
    QLabel* m_title;
    IconButton* m_close;
    QList<ThemeTile*> m_tiles;
};

// The custom colour page: picker, HEX field and the apply button.
class ColorPickerView : public View {
    Q_OBJECT
public:
    explicit ColorPickerView(ColorPickerState& state, QWidget* parent = nullptr);
    void retranslate() override;
    void restyle() override;

private:
    ColorPickerState& m_state;
    PageHeader* m_header;
    HsvPicker* m_picker;
    QWidget* m_hexBox;
    QLabel* m_hexLabel;
    QLabel* m_hash;
    QLineEdit* m_hex;
    PrimaryButton* m_apply;
};

// The theme sheet's route, its picker page and the state behind both.
void registerThemeRoutes(Navigator& navigator, ThemeProvider& theme);
// Opens the theme sheet over the current page.
void openThemeSettings(Navigator& navigator, ThemeProvider& theme);
