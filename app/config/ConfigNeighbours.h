#pragma once

#include "base/AppWide.h"

#include <QCoroTask>
#include <QString>

// What the configuration service needs of the session and of the PPanel state when the panel URL
// changes between runs. The defaults reach TokenService; the PPanel subscription and site state
// install their own clean-up when they exist (until then there is nothing of theirs to clear).
class PanelStatePort : public AppWide<PanelStatePort> {
public:
    virtual ~PanelStatePort() = default;
    virtual QCoro::Task<> clearToken();
    // Forgets the PPanel subscription list, user id, selection and prompted mark.
    virtual QCoro::Task<> clearPpanelSubscriptionState() { co_return; }
    virtual void clearPpanelSiteConfig() {}
    // The site host of the PPanel site configuration as loaded now (empty before it is loaded).
    virtual QString ppanelSiteHost() const { return QString(); }
};
