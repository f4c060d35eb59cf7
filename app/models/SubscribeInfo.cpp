/*
 * Fills the subscription record in one pass: the plan has its own try block, so its failure is
 * logged and reading goes on, while an error in a later field leaves the function.
 */
#include "models/SubscribeInfo.h"

#include "base/AppLog.h"
#include "base/JsonRead.h"

SubscribeInfo SubscribeInfo::fromJson(const Json& obj) {
    using namespace jsonread;
    SubscribeInfo info;
    const Json* plan = member(obj, "plan");
    if (plan && plan->is_object()) {
        try {
            info.plan = Plan::fromJson(*plan);
            // Reached once the plan was read, so a throwing plan leaves both plan and planName
            // unset.
            info.planName = info.plan->name;
        } catch (const std::exception& e) {
            appLog(QStringLiteral("[SubscribeInfo] 套餐解析失败: %1").arg(errorText(e)));
        }
    } else if (plan) {
        appLog(QStringLiteral("[SubscribeInfo] plan 不是对象，已忽略"));
    }
    info.subscribeUrl = optText(obj, "subscribe_url");
    info.token = optText(obj, "token");
    info.expiredAt = optInt(obj, "expired_at");
    info.resetDay = optInt(obj, "reset_day");
    if (const Json* flag = member(obj, "allow_new_period")) {
        // True, the integer 1 and the text "1" set the flag; 2, 1.0 or "true" leave it false
        // without raising.
        info.allowNewPeriod = (flag->is_boolean() && flag->get<bool>()) ||
                              (flag->is_number_integer() && flag->get<qint64>() == 1) ||
                              (flag->is_string() && flag->get<std::string>() == "1");
    }
    return info;
}
