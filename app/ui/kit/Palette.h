#pragma once

#include "ui/common/Colors.h"
#include "ui/theme/AppTheme.h"

// The colours painted parts read of the current theme at paint time: the mode, the primary colour,
// strong and secondary text.
namespace palette {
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
} // namespace palette
