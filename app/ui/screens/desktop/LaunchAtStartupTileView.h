#pragma once

#include "ui/kit/View.h"

class LaunchAtStartupTileState;
class QLabel;
class Toggle;

// The profile menu's launch-at-login row: a tinted icon, the label and the switch, which shows
// what the service answers once a flip has run.
class LaunchAtStartupTileView : public View {
    Q_OBJECT
public:
    // `dark`: the menu's look, handed in by the menu that places the row.
    LaunchAtStartupTileView(LaunchAtStartupTileState& state, bool dark, QWidget* parent = nullptr);
    void retranslate() override;
    void restyle() override;
    QSize sizeHint() const override { return {360, 56}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void sync();

    LaunchAtStartupTileState& m_state;
    bool m_dark;
    QLabel* m_label;
    Toggle* m_toggle;
};
