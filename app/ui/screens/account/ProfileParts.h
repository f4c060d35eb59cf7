#pragma once

#include "auth/AuthService.h"
#include "auth/UserProvider.h"
#include "base/AppIdentity.h"
#include "base/AppLog.h"
#include "base/AppPaths.h"
#include "base/Async.h"
#include "base/FormatBytes.h"
#include "config/AppConfigService.h"
#include "core/ProxyService.h"
#include "l10n/Localizations.h"
#include "panel/ppanel/PpanelSubscriptionState.h"
#include "session/SubscriptionEventBus.h"
#include "session/TokenService.h"
#include "storage/PreferenceStore.h"
#include "subscription/SubscriptionService.h"
#include "ui/common/Colors.h"
#include "ui/common/LocaleText.h"
#include "ui/common/ScreenTasks.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Dialog.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/Layouts.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/Palette.h"
#include "ui/kit/Pill.h"
#include "ui/kit/RefreshList.h"
#include "ui/kit/SheetSurface.h"
#include "ui/kit/Spinner.h"
#include "ui/kit/Surfaces.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/account/AccountRows.h"
#include "ui/screens/account/MoreOptionsViews.h"
#include "ui/state/account/PpanelSwitcherState.h"
#include "ui/state/account/ProfileState.h"
#include "ui/state/account/ProfileText.h"
#include "ui/state/desktop/LaunchAtStartupTileState.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/ThemeProvider.h"

#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

// What the profile page's files share: the detached runner, the elided line and the cards.
namespace profileparts {
using palette::primary;

inline const ScreenTasks run{QStringLiteral("[ProfileScreen]")};

inline QColor delaySlow() {
    return AppTheme::current().configured(&ThemeConfig::delaySlow);
}

inline QColor customerServiceColor() {
    return AppTheme::current().configured(&ThemeConfig::brandCustomerServiceIcon);
}

// A one-line label of `size` and `weight` that ends in an ellipsis when it does not fit; its colour
// is read when it paints.
inline ElidedLabel* elided(const QString& text, qreal size, int weight, std::function<QColor()> color) {
    auto* l = new ElidedLabel(text);
    l->setFont(appFont(size, weight));
    l->setColorFunction(std::move(color));
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    l->setFixedHeight(QFontMetrics(l->font()).height());
    return l;
}

// The user card at the top of the page.
QWidget* headerCard(ProfileState& state);
// The subscription card: plan, usage, expiry and its buttons.
QWidget* subscriptionCard(ProfileState& state);
// The menu card: theme mode, launch at login, the account pages and more.
QWidget* menuCard(ProfileState& state, LaunchAtStartupTileState& launch, ThemeProvider* theme);
} // namespace profileparts
