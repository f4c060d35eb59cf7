#include "panel/UserApi.h"

#include "base/AppLog.h"
#include "base/FormatBytes.h"
#include "base/JsonRead.h"
#include "base/Redaction.h"
#include "config/AppConfigService.h"
#include "l10n/Localizations.h"
#include "panel/DialectPorts.h"
#include "panel/ppanel/PpanelUserApi.h"
#include "panel/sspanel/SSPanelMetronUserApi.h"

#include <QCoroFuture>

#include <cmath>

namespace {

const QString kLog = QStringLiteral("[UserApi] ");

// A gift card's balance reward, in cents. The table's texts carry the default mark; the panel may
// name its own.
QString balanceAddedLine(double cents) {
    return currentMessages()
        .giftCardBalanceAdded(QString::number(cents / 100.0, 'f', 2))
        .replace(QStringLiteral("¥"), currencySymbol());
}

Json decodeBody(const HttpResponse& reply) {
    const auto& body = reply.json();
    if (!body)
        throw JsonFormatError("Invalid JSON response");
    return *body;
}

// Whole amounts without decimals, others with two.
QString plainAmount(double value) {
    return value == std::floor(value) ? QString::number(qint64(value)) : QString::number(value, 'f', 2);
}

User userFrom(const Json& data) {
    return User::fromJson(data);
}
SubscribeInfo subscribeFrom(const Json& data) {
    return SubscribeInfo::fromJson(data);
}

} // namespace

UserApi::UserApi(NetworkService* network, TokenService* tokens, const AppConfigService& config,
                 PpanelSiteConfig* ppanelSite)
    : TokenStyleApi(network, tokens, config, ppanelSite) {}

// ---- guest operations ----

QCoro::Task<ApiResult<AuthToken>> UserApi::login(QString email, QString password) {
    return guarded<AuthToken>(
        kLog + QStringLiteral("登录异常: "), [this, email, password]() -> QCoro::Task<ApiResult<AuthToken>> {
            const Json body = {{"email", email.toStdString()}, {"password", password.toStdString()}};
            const HttpResponse reply =
                co_await post(QStringLiteral("api/v1/passport/auth/login"), body, false, Repeatable::yes);
            co_return parseResponse<AuthToken>(reply, &AuthToken::fromJson, currentMessages().opSignIn());
        });
}

QCoro::Task<ApiResult<AuthToken>> UserApi::registerAccount(QString email, std::optional<QString> emailCode,
                                                           std::optional<QString> inviteCode,
                                                           QString password) {
    return guarded<AuthToken>(
        kLog + QStringLiteral("注册异常: "),
        [this, email, emailCode, inviteCode, password]() -> QCoro::Task<ApiResult<AuthToken>> {
            Json body = {{"email", email.toStdString()}, {"password", password.toStdString()}};
            if (inviteCode && !inviteCode->isEmpty())
                body["invite_code"] = inviteCode->toStdString();
            if (emailCode && !emailCode->isEmpty())
                body["email_code"] = emailCode->toStdString();
            const HttpResponse reply =
                co_await post(QStringLiteral("api/v1/passport/auth/register"), body, false, Repeatable::yes);
            co_return parseResponse<AuthToken>(reply, &AuthToken::fromJson, currentMessages().opRegister());
        });
}

QCoro::Task<ApiResult<bool>> UserApi::resetPassword(QString email, QString emailCode, QString password) {
    return guarded<bool>(kLog + QStringLiteral("重置密码异常: "),
                         [this, email, emailCode, password]() -> QCoro::Task<ApiResult<bool>> {
                             const Json body = {{"email", email.toStdString()},
                                                {"password", password.toStdString()},
                                                {"email_code", emailCode.toStdString()}};
                             const HttpResponse reply = co_await post(
                                 QStringLiteral("api/v1/passport/auth/forget"), body, false, Repeatable::yes);
                             co_return parseActionResponse(reply, currentMessages().opResetPassword());
                         });
}

// ---- the signed-in user ----

QCoro::Task<ApiResult<User>> UserApi::getUserInfo() {
    return guarded<User>(
        kLog + QStringLiteral("获取用户信息异常: "), [this]() -> QCoro::Task<ApiResult<User>> {
            if (config().isPpanel()) {
                auto ppanel = dialects::ppanelUser(network(), tokens(), ppanelSite());
                co_return co_await ppanel->getUserInfo();
            }
            const HttpResponse reply = co_await authedGet(QStringLiteral("api/v1/user/info"));
            co_return parseResponse<User>(reply, &userFrom, currentMessages().opUserInfo());
        });
}

QCoro::Task<HttpResponse> UserApi::fetchSubscribeRaw() {
    QFuture<HttpResponse> pending = m_pendingSubscribe.run([this]() -> QCoro::Task<HttpResponse> {
        co_return co_await authedGet(QStringLiteral("api/v1/user/getSubscribe"));
    });
    co_return co_await pending;
}

QCoro::Task<ApiResult<SubscribeInfo>> UserApi::getSubscribe() {
    return guarded<SubscribeInfo>(
        kLog + QStringLiteral("获取订阅信息异常: "), [this]() -> QCoro::Task<ApiResult<SubscribeInfo>> {
            if (config().isPpanel()) {
                auto ppanel = dialects::ppanelUser(network(), tokens(), ppanelSite());
                co_return co_await ppanel->getSubscribe();
            }
            const HttpResponse reply = co_await fetchSubscribeRaw();
            co_return parseResponse<SubscribeInfo>(reply, &subscribeFrom,
                                                   currentMessages().opSubscribeInfo());
        });
}

QCoro::Task<ApiResult<UserSubscribe>> UserApi::getUserWithSubscribe() {
    return guarded<UserSubscribe>(
        kLog + QStringLiteral("获取订阅信息异常: "), [this]() -> QCoro::Task<ApiResult<UserSubscribe>> {
            if (config().isPpanel()) {
                auto ppanel = dialects::ppanelUser(network(), tokens(), ppanelSite());
                const ApiResult<UserSubscribe> r = co_await ppanel->getSubscribeWithUser();
                if (r.isSuccess() && r.data())
                    co_return r;
                co_return ApiResult<UserSubscribe>::failure(
                    r.message().value_or(
                        currentMessages().operationFailed(currentMessages().opSubscribeInfo())),
                    r.statusCode());
            }
            const HttpResponse reply = co_await fetchSubscribeRaw();
            co_return parseResponse<UserSubscribe>(
                reply,
                [](const Json& data) {
                    return UserSubscribe{User::fromJson(data), SubscribeInfo::fromJson(data)};
                },
                currentMessages().opSubscribeInfo());
        });
}

QCoro::Task<ApiResult<UserCommConfig>> UserApi::getCommConfig() {
    if (config().isPpanel() || config().isSspanelMetron())
        co_return ApiResult<UserCommConfig>::success(UserCommConfig::defaults());
    try {
        const HttpResponse reply = co_await authedGet(QStringLiteral("api/v1/user/comm/config"));
        co_return parseResponse<UserCommConfig>(reply, &UserCommConfig::fromJson);
    } catch (const std::exception& e) {
        appLog(kLog + QStringLiteral("获取用户配置失败: ") + errorText(e));
    }
    co_return ApiResult<UserCommConfig>::success(UserCommConfig::defaults());
}

// ---- account settings ----

QCoro::Task<ApiResult<bool>> UserApi::changePassword(QString newPassword, QString oldPassword) {
    return guarded<bool>(
        kLog + QStringLiteral("修改密码异常: "),
        [this, newPassword, oldPassword]() -> QCoro::Task<ApiResult<bool>> {
            appLog(kLog +
                   QStringLiteral("修改密码开始（panel=%1）").arg(panelTypeName(config().panelType())));
            if (config().isSspanelMetron()) {
                auto sspanel = dialects::sspanelAccount(network(), tokens());
                const SspanelAuthOutcome r = co_await sspanel->changePassword(newPassword, oldPassword);
                if (r.success) {
                    appLog(kLog + QStringLiteral("✅ 修改密码成功（sspanel）"));
                    co_return ApiResult<bool>::success(true);
                }
                appLog(kLog + QStringLiteral("❌ 修改密码失败（sspanel）: ") + r.message.value_or(QString()));
                co_return ApiResult<bool>::failure(r.message.value_or(
                    currentMessages().operationFailed(currentMessages().opChangePassword())));
            }
            if (config().isPpanel()) {
                auto ppanel = dialects::ppanelUser(network(), tokens(), ppanelSite());
                co_return co_await ppanel->changePassword(newPassword);
            }
            const Json body = {{"old_password", oldPassword.toStdString()},
                               {"new_password", newPassword.toStdString()}};
            const HttpResponse reply =
                co_await authedPost(QStringLiteral("api/v1/user/changePassword"), body);
            const ApiResult<bool> result = parseActionResponse(reply);
            if (result.isSuccess()) {
                appLog(kLog + QStringLiteral("✅ 修改密码成功（v2board）"));
            } else {
                appLog(kLog + QStringLiteral("❌ 修改密码失败（v2board, status=%1, msg=%2）")
                                  .arg(result.statusCode() ? QString::number(*result.statusCode())
                                                           : QStringLiteral("null"),
                                       result.message().value_or(QStringLiteral("null"))));
            }
            co_return result;
        });
}

QCoro::Task<ApiResult<bool>> UserApi::updateSettings(Json settings) {
    return guarded<bool>(
        kLog + QStringLiteral("更新设置异常: "), [this, settings]() -> QCoro::Task<ApiResult<bool>> {
            const HttpResponse reply = co_await authedPost(QStringLiteral("api/v1/user/update"), settings);
            co_return parseActionResponse(reply);
        });
}

QCoro::Task<ApiResult<bool>> UserApi::updateNotifySettings(bool balance, bool login, bool subscribe,
                                                           bool trade) {
    if (!config().isPpanel())
        co_return ApiResult<bool>::failure(dialectUnavailableText());
    if (!ppanelSite())
        co_return ApiResult<bool>::failure(dialectUnavailableText());
    PpanelUserApi ppanel(network(), tokens(), *ppanelSite());
    const ApiResult<bool> result = co_await ppanel.updateNotifySettings(balance, login, subscribe, trade);
    co_return result;
}

QCoro::Task<ApiResult<Json>> UserApi::getTelegramBotInfo() {
    return guarded<Json>(
        kLog + QStringLiteral("获取Bot信息异常: "), [this]() -> QCoro::Task<ApiResult<Json>> {
            const HttpResponse reply = co_await authedGet(QStringLiteral("api/v1/user/telegram/getBotInfo"));
            co_return parseResponse<Json>(reply, [](const Json& data) {
                if (!data.is_object())
                    throw JsonFormatError("bot info is not an object");
                return data;
            });
        });
}

QCoro::Task<ApiResult<bool>> UserApi::unbindTelegram() {
    return guarded<bool>(kLog + QStringLiteral("解绑异常: "), [this]() -> QCoro::Task<ApiResult<bool>> {
        // Xboard has no such route: say so instead of asking for a 404.
        if (config().isXboard())
            co_return ApiResult<bool>::failure(currentMessages().telegramUnbindUnavailable());
        const HttpResponse reply = co_await authedGet(QStringLiteral("api/v1/user/unbindTelegram"));
        co_return parseActionResponse(reply);
    });
}

QCoro::Task<ApiResult<bool>> UserApi::deleteAccount() {
    return guarded<bool>(kLog + QStringLiteral("删除账户异常: "), [this]() -> QCoro::Task<ApiResult<bool>> {
        const HttpResponse reply =
            co_await authedPost(QStringLiteral("api/v1/user/deleteAccount"), Json::object());
        co_return parseActionResponse(reply);
    });
}

QCoro::Task<ApiResult<bool>> UserApi::newPeriod() {
    return guarded<bool>(kLog + QStringLiteral("流量续期异常: "), [this]() -> QCoro::Task<ApiResult<bool>> {
        const HttpResponse reply =
            co_await authedPost(QStringLiteral("api/v1/user/newPeriod"), Json::object());
        co_return parseActionResponse(reply);
    });
}

// ---- check-in and gift cards ----

QString UserApi::stakeText(QString unit, double value) {
    return plainAmount(value) + unit;
}

QCoro::Task<ApiResult<CheckinResult>> UserApi::sendCheckin(Json body, QString failText) {
    const HttpResponse reply = co_await authedPost(QStringLiteral("api/v1/user/checkin"), std::move(body));
    const Json decoded = decodeJson(reply);
    if (!decoded.is_object())
        throw JsonFormatError("check-in reply is not an object");
    if (reply.statusCode == 200) {
        CheckinResult result;
        const auto data = decoded.find("data");
        result.checkedIn = data != decoded.end() && data->is_boolean() && data->get<bool>();
        result.message = jsonread::optText(decoded, "message").value_or(QString());
        result.traffic = jsonread::optInt(decoded, "traffic").value_or(0);
        co_return ApiResult<CheckinResult>::success(result);
    }
    co_return ApiResult<CheckinResult>::failure(messageOf(decoded).value_or(failText));
}

QCoro::Task<ApiResult<CheckinResult>> UserApi::checkin() {
    if (config().isSspanelMetron()) {
        // The site's own check-in form, answered with ret, msg and traffic.
        SSPanelMetronUserApi sspanel(network(), tokens());
        const SspanelResult<CheckinResult> r = co_await sspanel.checkin();
        if (r.success)
            co_return ApiResult<CheckinResult>::success(*r.data);
        co_return ApiResult<CheckinResult>::failure(
            r.message.value_or(currentMessages().operationFailed(currentMessages().opCheckin())),
            r.sessionInvalid && !r.softFailure ? std::optional<int>(401) : std::nullopt);
    }
    co_return co_await guarded<CheckinResult>(kLog + QStringLiteral("签到异常: "), [this]() {
        return sendCheckin(Json{{"type", 1}},
                           currentMessages().operationFailed(currentMessages().opCheckin()));
    });
}

QCoro::Task<ApiResult<CheckinResult>> UserApi::luckyCheckin(QString unit, double value) {
    return guarded<CheckinResult>(kLog + QStringLiteral("运气签到异常: "), [this, unit, value]() {
        return sendCheckin(Json{{"type", 2}, {"input", stakeText(unit, value).toStdString()}},
                           currentMessages().operationFailed(currentMessages().opLuckyCheckin()));
    });
}

QString UserApi::giftCardResultMessage(PanelType panel, qint64 type, const Json& value) {
    const QString text = jsonread::textForm(&value);
    const S& s = currentMessages();
    if (panel == PanelType::xboard) {
        switch (type) {
        case 1:
            return s.giftCardGeneralReward(text);
        case 2:
            return s.giftCardPlanOpened();
        case 3:
            return s.giftCardMysteryReward(text);
        default:
            return s.giftCardRedeemedMark();
        }
    }
    switch (type) {
    case 1:
        if (!value.is_number())
            throw JsonFormatError("balance reward is not a number");
        return balanceAddedLine(value.get<double>());
    case 2:
        return s.giftCardDaysAdded(text);
    case 3:
        return s.giftCardTrafficAdded(text);
    case 4:
        return s.giftCardTrafficReset();
    case 5:
        return s.giftCardPlanActivated();
    default:
        return s.giftCardRedeemedMark();
    }
}

QCoro::Task<ApiResult<GiftCardRedeemResult>> UserApi::redeemGiftcard(QString code) {
    return guarded<GiftCardRedeemResult>(
        kLog + QStringLiteral("礼品卡兑换异常: "),
        [this, code]() -> QCoro::Task<ApiResult<GiftCardRedeemResult>> {
            const Json request = {{"giftcard", code.toStdString()}};
            const HttpResponse reply =
                co_await authedPost(QStringLiteral("api/v1/user/redeemgiftcard"), request);
            appLog(kLog + QStringLiteral("redeemGiftcard Response: ") + redactBodyText(reply.text()));
            const Json body = decodeBody(reply);
            const QString fallback = currentMessages().operationFailed(currentMessages().opRedeemGiftCard());
            if (reply.statusCode != 200)
                co_return ApiResult<GiftCardRedeemResult>::failure(
                    jsonread::optText(body, "message").value_or(fallback));
            const Json* data = jsonread::member(body, "data");
            const auto message = jsonread::optText(body, "message");
            const auto type = jsonread::optInt(body, "type");
            const Json* value = jsonread::member(body, "value");
            const bool redeemed = data && ((data->is_boolean() && data->get<bool>()) ||
                                           (data->is_number() && data->get<double>() == 1.0));
            if (!redeemed)
                co_return ApiResult<GiftCardRedeemResult>::failure(message.value_or(fallback));
            QString text = message.value_or(currentMessages().giftCardRedeemed());
            if (type && value)
                text = giftCardResultMessage(config().panelType(), *type, *value);
            co_return ApiResult<GiftCardRedeemResult>::success({true, text});
        });
}

QStringList UserApi::xboardRewardLines(const Json& rewards) {
    QStringList lines;
    if (!rewards.is_object())
        return lines;
    const S& s = currentMessages();
    auto number = [&](const char* key) -> std::optional<double> {
        const auto it = rewards.find(key);
        if (it == rewards.end() || !it->is_number())
            return std::nullopt;
        return it->get<double>();
    };
    if (auto v = number("balance"); v && *v != 0)
        lines << balanceAddedLine(*v);
    if (auto v = number("transfer_enable"); v && *v != 0)
        lines << s.giftCardTrafficAddedAmount(formatBytes(qint64(*v)));
    if (auto v = number("device_limit"); v && *v != 0)
        lines << s.giftCardDevicesAdded(plainAmount(*v));
    const auto reset = rewards.find("reset_package");
    if (reset != rewards.end() &&
        ((reset->is_boolean() && reset->get<bool>()) || (reset->is_number() && reset->get<double>() != 0)))
        lines << s.giftCardTrafficReset();
    if (auto v = number("plan_id"); v && *v != 0) {
        const auto days = number("plan_validity_days");
        lines << (days && *days != 0 ? s.giftCardPlanActivatedForDays(plainAmount(*days))
                                     : s.giftCardPlanActivated());
    }
    if (auto v = number("expire_days"); v && *v != 0)
        lines << s.giftCardDaysAdded(plainAmount(*v));
    return lines;
}

QCoro::Task<ApiResult<GiftCardRedeemResult>> UserApi::redeemGiftcardCode(QString code) {
    return guarded<GiftCardRedeemResult>(
        kLog + QStringLiteral("礼品卡兑换异常: "),
        [this, code]() -> QCoro::Task<ApiResult<GiftCardRedeemResult>> {
            // Xboard serves this under "gift-card"; the form without the hyphen does not exist there.
            const Json request = {{"code", code.toStdString()}};
            const HttpResponse reply =
                co_await authedPost(QStringLiteral("api/v1/user/gift-card/redeem"), request);
            const Json body = decodeJson(reply);
            if (reply.statusCode != 200)
                co_return ApiResult<GiftCardRedeemResult>::failure(messageOf(body).value_or(
                    currentMessages().operationFailed(currentMessages().opRedeemGiftCard())));
            const Json* data = body.is_object() ? jsonread::member(body, "data") : nullptr;
            if (!data || !data->is_object())
                co_return ApiResult<GiftCardRedeemResult>::failure(
                    currentMessages().giftCardReplyUnreadable());
            QString text =
                jsonread::optText(*data, "message").value_or(currentMessages().redeemedSuccessfully());
            QStringList lines;
            if (const Json* rewards = jsonread::member(*data, "rewards")) {
                if (rewards->is_array()) {
                    for (const auto& reward : *rewards) {
                        if (reward.is_object()) {
                            const QString rewardType = jsonread::optText(reward, "type").value_or(QString());
                            const auto v = reward.find("value");
                            lines << rewardType + QStringLiteral(": ") +
                                         jsonread::textForm(v == reward.end() ? nullptr : &*v);
                        } else {
                            lines << jsonread::textForm(&reward);
                        }
                    }
                } else {
                    lines = xboardRewardLines(*rewards);
                }
            }
            if (!lines.isEmpty())
                text += QLatin1Char('\n') + lines.join(QLatin1Char('\n'));
            co_return ApiResult<GiftCardRedeemResult>::success({true, text});
        });
}
