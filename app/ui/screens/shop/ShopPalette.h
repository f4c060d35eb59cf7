#pragma once

#include "ui/common/Colors.h"
#include "ui/theme/AppTheme.h"

// The colours the shop's and the payment pages' painted parts share, read from the current theme.
namespace shoppalette {
inline bool dark() {
    return AppTheme::current().dark;
}
inline QColor primary() {
    return AppTheme::current().colors.primary;
}
inline QColor strongText() {
    return dark() ? QColor(Qt::white) : swatches().grey900;
}
inline QColor greyText(qreal darkAlpha = 0.6) {
    return dark() ? withAlpha(Qt::white, darkAlpha) : swatches().grey600;
}
} // namespace shoppalette
