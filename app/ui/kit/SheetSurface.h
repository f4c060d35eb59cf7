#pragma once

#include "ui/kit/View.h"

// The surface of a bottom sheet: the theme's sheet colour with its top corners rounded, and a drag
// handle centred near the top unless turned off. Sheets derive from it and lay out their content.
class SheetSurface : public View {
    Q_OBJECT
public:
    explicit SheetSurface(QWidget* parent = nullptr);
    void setHandleShown(bool shown);
    void setCornerRadius(qreal radius);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool m_handle = true;
    qreal m_radius = -1; // the theme's
};
