#pragma once

#include "ui/theme/AppTheme.h"

#include <QColor>

// What the support pages' files share.
namespace supportparts {
inline QColor primaryColor() {
    return AppTheme::current().configured(&ThemeConfig::primary);
}
} // namespace supportparts
