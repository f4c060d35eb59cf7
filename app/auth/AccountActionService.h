#pragma once

#include "base/AppWide.h"
#include "models/PanelRecords.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

class UserApi;

// The actions that change the account itself: deletion, a new traffic period, gift-card redemption.
// It keeps no state; the caller hands it where an error text goes and what runs after a success.
class AccountActionService : public AppWide<AccountActionService> {
public:
    using ErrorSetter = std::function<void(QString)>;
    using Action = std::function<QCoro::Task<>()>;

    // The user API is required; start-up installs the app's one over the registry's.
    explicit AccountActionService(UserApi* api);
    static constexpr const char* kInstalledByStartup = "AccountActionService";

    // False without a request when the feature is off (the error setter is not called then).
    QCoro::Task<bool> deleteAccount(ErrorSetter setError, Action onSuccess);
    QCoro::Task<bool> renewTraffic(ErrorSetter setError, Action refresh);
    // The code goes as given; the gift-card screen trims it.
    QCoro::Task<GiftCardRedeemResult> redeemGiftCard(QString code, Action refresh);

private:
    UserApi& api() const;
    UserApi* m_api;
};
