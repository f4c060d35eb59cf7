#pragma once

#include "models/AccountRecords.h"

#include <QtGlobal>

// The tabs of the main screen and what other screens may ask of them. The shop and profile pages
// implement their interface; the main screen finds it on the page it built.
enum class MainTab { home, shop, profile };

class ShopTabPort {
public:
    virtual ~ShopTabPort() = default;
    // The loaded plan with that id, if any, opens its purchase sheet.
    virtual void openPlanById(qint64 planId) = 0;
    virtual void showPlanSheet(const Plan& plan) = 0;
    virtual void showResetTrafficDetail() = 0;
};

class ProfileTabPort {
public:
    virtual ~ProfileTabPort() = default;
    // The profile tab was tapped (also when it was already shown).
    virtual void onPageVisible() = 0;
};

// The main screen's navigation operations, for the screens inside it.
class MainNavigation {
public:
    virtual ~MainNavigation() = default;
    virtual void switchTab(int index) = 0;
    virtual void goHome() = 0;
    virtual void openShopPlanById(qint64 planId) = 0;
    virtual void openShopForPlan(const Plan& plan) = 0;
    virtual void openShopResetTraffic() = 0;
    virtual bool shopEnabled() const = 0;
};
