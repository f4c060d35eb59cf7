#pragma once

#include "ui/common/Colors.h"
#include "ui/theme/AppTheme.h"

// The colours painted parts read of the current theme at paint time: the mode, the primary colour
// and the text tones the screens share.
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
// Body text: white, or black at 87 %; `alpha` dims it further.
inline QColor mainText(qreal alpha = 1) {
    return dark() ? withAlpha(swatches().white, alpha) : withAlpha(swatches().black, 0.87 * alpha);
}
// The settings and usage pages' titles, and their muted lines, on the slate greys.
inline QColor slateText() {
    return dark() ? swatches().white : swatches().slate800;
}
inline QColor slateMutedText() {
    return dark() ? withAlpha(swatches().white, 0.6) : swatches().slate550;
}
} // namespace palette
