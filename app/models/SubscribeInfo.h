#pragma once

#include "models/AccountRecords.h"

#include <optional>

// The panel's subscription information: plan, link, expiry and renewal flag.
struct SubscribeInfo {
    std::optional<Plan> plan;
    std::optional<QString> planName;
    std::optional<QString> subscribeUrl;
    std::optional<QString> token;
    std::optional<qint64> expiredAt;
    std::optional<qint64> resetDay;
    bool allowNewPeriod = false;

    // From the token-style subscription data; a member of the wrong kind under a text or integer
    // key raises JsonFormatError, an unreadable "plan" only leaves the plan out (logged).
    static SubscribeInfo fromJson(const Json& obj);
    bool operator==(const SubscribeInfo&) const = default;
};
