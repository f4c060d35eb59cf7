#include "panel/ppanel/PpanelUserApi.h"

#include "base/AppLog.h"
#include "base/Clock.h"
#include "base/JsonRead.h"
#include "l10n/Localizations.h"
#include "panel/ppanel/PpanelSiteConfig.h"
#include "panel/ppanel/PpanelSubscriptionState.h"

#include <QCoroFuture>

#include <cmath>

namespace {

const QString kLog = QStringLiteral("[PpanelUserApi] ");
constexpr double kGiB = 1073741824.0;
const char* const kTimeKeys[] = {"start_time", "expire_time", "finished_at",
                                 "reset_time", "created_at",  "updated_at"};

// A JSON number as a whole number (fraction dropped); none when absent or null; another kind throws.
std::optional<qint64> whole(const Json& obj, const char* key) {
    const Json* v = jsonread::member(obj, key);
    if (!v)
        return std::nullopt;
    if (v->is_number_integer())
        return v->get<qint64>();
    if (v->is_number_float())
        return jsonread::wholePart(v->get<double>());
    throw JsonFormatError(std::string("\"") + key + "\" is not a number");
}

bool isTrue(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    return it != obj.end() && it->is_boolean() && it->get<bool>();
}

std::optional<QString> optTextForm(const Json& obj, const char* key) {
    const Json* v = jsonread::member(obj, key);
    if (!v)
        return std::nullopt;
    return jsonread::textForm(v);
}

QString emailOf(const Json& data) {
    const auto it = data.find("auth_methods");
    if (it == data.end() || !it->is_array())
        return QString();
    for (const Json& method : *it) {
        if (!method.is_object())
            continue;
        const auto type = method.find("auth_type");
        const auto id = method.find("auth_identifier");
        if (type != method.end() && type->is_string() && type->get<std::string>() == "email" &&
            id != method.end() && id->is_string() && !id->get<std::string>().empty())
            return QString::fromStdString(id->get<std::string>());
    }
    return QString();
}

Json objectData(const Json& data) {
    if (!data.is_object())
        throw JsonFormatError("\"data\" is not an object");
    return data;
}

} // namespace

PpanelUserApi::PpanelUserApi(NetworkService* network, TokenService* tokens, PpanelSiteConfig& site)
    : PpanelBaseApi(network, tokens), m_site(site) {}

// ---- mappings ----

User PpanelUserApi::parseUser(const Json& data) {
    const Json obj = objectData(data);
    User user;
    user.id = whole(obj, "id");
    user.email = emailOf(obj);
    user.transferEnable = 0;
    user.balance = whole(obj, "balance");
    user.commissionBalance = whole(obj, "commission");
    user.inviteCode = optTextForm(obj, "refer_code");
    user.avatar = jsonread::optText(obj, "avatar");
    if (const Json* created = jsonread::member(obj, "created_at"))
        user.createdAt = toEpochSeconds(*created);
    user.isAdmin = isTrue(obj, "is_admin");
    user.enableBalanceNotify = isTrue(obj, "enable_balance_notify");
    user.enableLoginNotify = isTrue(obj, "enable_login_notify");
    user.enableSubscribeNotify = isTrue(obj, "enable_subscribe_notify");
    user.enableTradeNotify = isTrue(obj, "enable_trade_notify");
    user.giftAmount = whole(obj, "gift_amount");
    return user;
}

std::optional<Plan> PpanelUserApi::parseSubscribePlan(const Json& entry) {
    const auto it = entry.find("subscribe");
    if (it == entry.end() || !it->is_object())
        return std::nullopt;
    const auto id = whole(*it, "id");
    if (!id)
        return std::nullopt;
    Plan plan;
    plan.id = *id;
    plan.name = jsonread::optText(*it, "name").value_or(QString());
    const auto traffic = whole(*it, "traffic").value_or(0);
    plan.transferEnable = traffic > 0 ? qint64(std::llround(double(traffic) / kGiB)) : 0;
    plan.show = true;
    return plan;
}

Json PpanelUserApi::normaliseTimestamps(const Json& entry) {
    Json copy = entry;
    if (!copy.is_object())
        return copy;
    for (const char* key : kTimeKeys) {
        const auto it = copy.find(key);
        if (it != copy.end() && it->is_number()) {
            if (const auto seconds = toEpochSeconds(*it))
                *it = *seconds;
        }
    }
    return copy;
}

SubscribeInfo PpanelUserApi::parseSubscribeInfo(const Json& entry, const PpanelSiteConfig& site) {
    SubscribeInfo info;
    info.plan = parseSubscribePlan(entry);
    if (info.plan)
        info.planName = info.plan->name;
    info.token = jsonread::optText(entry, "token");
    if (info.token)
        info.subscribeUrl = site.subscribeUrl(*info.token);
    // 0 is "never expires": no expiry rather than the start of the epoch.
    const auto expire = whole(entry, "expire_time");
    if (expire && *expire > 0)
        info.expiredAt = expire;
    info.allowNewPeriod = false;
    return info;
}

User PpanelUserApi::mergeSubscriptionUsage(const User& user, const Json& entry) {
    const Json e = normaliseTimestamps(entry);
    User merged;
    merged.transferEnable = whole(e, "traffic").value_or(0);
    merged.u = whole(e, "upload").value_or(0);
    merged.d = whole(e, "download").value_or(0);
    merged.planId = whole(e, "subscribe_id");
    merged.expiredAt = whole(e, "expire_time");
    merged.token = jsonread::optText(e, "token");
    merged.id = user.id;
    merged.email = user.email;
    merged.uuid = user.uuid;
    merged.balance = user.balance;
    merged.commissionBalance = user.commissionBalance;
    merged.discount = user.discount;
    merged.inviteCode = user.inviteCode;
    merged.createdAt = user.createdAt;
    merged.isAdmin = user.isAdmin;
    merged.avatar = user.avatar;
    merged.enableBalanceNotify = user.enableBalanceNotify;
    merged.enableLoginNotify = user.enableLoginNotify;
    merged.enableSubscribeNotify = user.enableSubscribeNotify;
    merged.enableTradeNotify = user.enableTradeNotify;
    merged.giftAmount = user.giftAmount;
    return merged;
}

std::optional<Json> PpanelUserApi::pickBestSubscription(const Json& data, qint64 now) {
    if (!data.is_object())
        return std::nullopt;
    const auto list = data.find("list");
    if (list == data.end() || !list->is_array() || list->empty())
        return std::nullopt;
    QList<Json> entries;
    for (const Json& item : *list) {
        if (!item.is_object())
            throw JsonFormatError("a subscription entry is not an object");
        entries.append(normaliseTimestamps(item));
    }
    return entries[PpanelSubscriptionState::bestIndex(entries, now)];
}

AuthToken PpanelUserApi::parseAuthToken(const Json& data) {
    if (!data.is_object())
        return {};
    return {jsonread::optText(data, "token").value_or(QString())};
}

bool PpanelUserApi::parseSendCodeReply(const Json& data) {
    if (!data.is_object())
        return true;
    const auto it = data.find("status");
    if (it == data.end())
        return false;
    return (it->is_boolean() && it->get<bool>()) || (it->is_number() && it->get<double>() == 1.0);
}

QList<Json> PpanelUserApi::subscriptionEntries(const HttpResponse& reply) {
    QList<Json> entries;
    try {
        const auto& body = reply.json();
        if (!body || !body->is_object())
            return {};
        const auto data = body->find("data");
        if (data == body->end() || !data->is_object())
            return {};
        const auto list = data->find("list");
        if (list == data->end() || !list->is_array())
            return {};
        for (const Json& item : *list) {
            if (!item.is_object())
                return {};
            entries.append(normaliseTimestamps(item));
        }
    } catch (...) {
        return {};
    }
    return entries;
}

// ---- the signed-in user ----

QCoro::Task<ApiResult<User>> PpanelUserApi::getUserInfo() {
    return guarded<User>(kLog + QStringLiteral("getUserInfo error: "), networkFailureText(),
                         [this]() -> QCoro::Task<ApiResult<User>> {
                             const HttpResponse reply = co_await get(QStringLiteral("v1/public/user/info"));
                             co_return parseResponse<User>(reply, &PpanelUserApi::parseUser,
                                                           currentMessages().opUserInfo());
                         });
}

QCoro::Task<ApiResult<SubscribeInfo>> PpanelUserApi::getSubscribe() {
    return guarded<SubscribeInfo>(
        kLog + QStringLiteral("getSubscribe error: "), networkFailureText(),
        [this]() -> QCoro::Task<ApiResult<SubscribeInfo>> {
            const HttpResponse reply = co_await get(QStringLiteral("v1/public/user/subscribe"));
            const qint64 now = Clock::instance()->nowMs() / 1000;
            co_return parseResponse<SubscribeInfo>(
                reply,
                [now, this](const Json& data) {
                    const auto best = pickBestSubscription(data, now);
                    return best ? parseSubscribeInfo(*best, m_site) : SubscribeInfo();
                },
                currentMessages().opSubscribeInfo());
        });
}

QCoro::Task<ApiResult<UserSubscribe>> PpanelUserApi::getSubscribeWithUser() {
    return guarded<UserSubscribe>(
        kLog + QStringLiteral("getSubscribeWithUser error: "), networkFailureText(),
        [this]() -> QCoro::Task<ApiResult<UserSubscribe>> {
            PpanelSiteConfig* site = &m_site;
            co_await site->ensureLoaded();
            const HttpResponse info = co_await get(QStringLiteral("v1/public/user/info"));
            const ApiResult<User> user =
                parseResponse<User>(info, &PpanelUserApi::parseUser, currentMessages().opUserInfo());
            if (!user.isSuccess() || !user.data())
                co_return ApiResult<UserSubscribe>::failure(
                    user.message().value_or(
                        currentMessages().operationFailed(currentMessages().opUserInfo())),
                    user.statusCode());
            const HttpResponse subs = co_await get(QStringLiteral("v1/public/user/subscribe"));
            const QList<Json> entries = subscriptionEntries(subs);
            const qint64 id = user.data()->id.value_or(0);
            std::optional<Json> entry;
            if (id > 0) {
                PpanelSubscriptionState* state = PpanelSubscriptionState::instance();
                co_await state->update(id, entries);
                entry = state->selected();
            } else if (!entries.isEmpty()) {
                entry = entries.first();
            }
            if (!entry)
                co_return ApiResult<UserSubscribe>::success({*user.data(), SubscribeInfo()});
            co_return ApiResult<UserSubscribe>::success(
                {mergeSubscriptionUsage(*user.data(), *entry), parseSubscribeInfo(*entry, m_site)});
        });
}

QCoro::Task<ApiResult<Json>> PpanelUserApi::getSiteConfig() {
    return guarded<Json>(kLog + QStringLiteral("getSiteConfig error: "), networkFailureText(),
                         [this]() -> QCoro::Task<ApiResult<Json>> {
                             const HttpResponse reply =
                                 co_await guestGet(QStringLiteral("v1/common/site/config"));
                             co_return parseResponse<Json>(reply, [](const Json& data) {
                                 return data.is_object() ? data : Json::object();
                             });
                         });
}

// ---- sign-in flows ----

QCoro::Task<ApiResult<AuthToken>> PpanelUserApi::login(QString email, QString password) {
    return guarded<AuthToken>(
        kLog + QStringLiteral("login error: "), networkFailureText(),
        [this, email, password]() -> QCoro::Task<ApiResult<AuthToken>> {
            const Json body = {{"email", email.toStdString()}, {"password", password.toStdString()}};
            const HttpResponse reply = co_await guestPost(QStringLiteral("v1/auth/login"), body);
            co_return parseResponse<AuthToken>(reply, &PpanelUserApi::parseAuthToken,
                                               currentMessages().opSignIn());
        });
}

QCoro::Task<ApiResult<AuthToken>> PpanelUserApi::registerAccount(QString email, QString password,
                                                                 std::optional<QString> code,
                                                                 std::optional<QString> invite) {
    return guarded<AuthToken>(
        kLog + QStringLiteral("register error: "), networkFailureText(),
        [this, email, password, code, invite]() -> QCoro::Task<ApiResult<AuthToken>> {
            Json body = {{"email", email.toStdString()}, {"password", password.toStdString()}};
            if (code && !code->isEmpty())
                body["code"] = code->toStdString();
            if (invite && !invite->isEmpty())
                body["invite"] = invite->toStdString();
            const HttpResponse reply = co_await guestPost(QStringLiteral("v1/auth/register"), body);
            co_return parseResponse<AuthToken>(reply, &PpanelUserApi::parseAuthToken,
                                               currentMessages().opRegister());
        });
}

QCoro::Task<ApiResult<AuthToken>> PpanelUserApi::resetPassword(QString email, QString code,
                                                               QString password) {
    return guarded<AuthToken>(kLog + QStringLiteral("reset error: "), networkFailureText(),
                              [this, email, code, password]() -> QCoro::Task<ApiResult<AuthToken>> {
                                  const Json body = {{"email", email.toStdString()},
                                                     {"password", password.toStdString()},
                                                     {"code", code.toStdString()}};
                                  const HttpResponse reply =
                                      co_await guestPost(QStringLiteral("v1/auth/reset"), body);
                                  co_return parseResponse<AuthToken>(reply, &PpanelUserApi::parseAuthToken,
                                                                     currentMessages().opResetPassword());
                              });
}

QCoro::Task<ApiResult<bool>> PpanelUserApi::sendEmailCode(QString email, int type) {
    return guarded<bool>(
        kLog + QStringLiteral("sendEmailCode error: "), networkFailureText(),
        [this, email, type]() -> QCoro::Task<ApiResult<bool>> {
            const Json body = {{"email", email.toStdString()}, {"type", type}};
            const HttpResponse reply = co_await guestPost(QStringLiteral("v1/common/send_code"), body);
            const ApiResult<bool> sent = parseResponse<bool>(reply, &PpanelUserApi::parseSendCodeReply);
            // A reply that says the code was not sent must not tell the user to look for it.
            if (sent.isSuccess() && !*sent.data())
                co_return ApiResult<bool>::failure(
                    currentMessages().operationFailed(currentMessages().opSendCode()), reply.statusCode);
            co_return sent;
        });
}

// ---- settings ----

QCoro::Task<ApiResult<bool>> PpanelUserApi::changePassword(QString newPassword) {
    return guarded<bool>(
        kLog + QStringLiteral("changePassword 异常: "), networkFailureText(),
        [this, newPassword]() -> QCoro::Task<ApiResult<bool>> {
            appLog(kLog + QStringLiteral("changePassword 开始（PUT /v1/public/user/password，长度=%1）")
                              .arg(newPassword.size()));
            const Json body = {{"password", newPassword.toStdString()}};
            const HttpResponse reply = co_await put(QStringLiteral("v1/public/user/password"), body);
            const ApiResult<bool> result = parseBoolResponse(reply);
            if (result.isSuccess())
                appLog(kLog + QStringLiteral("✅ changePassword 成功"));
            else
                appLog(kLog + QStringLiteral("❌ changePassword 失败 (status=%1, msg=%2)")
                                  .arg(result.statusCode() ? QString::number(*result.statusCode())
                                                           : QStringLiteral("null"),
                                       result.message().value_or(QStringLiteral("null"))));
            co_return result;
        });
}

QCoro::Task<ApiResult<bool>> PpanelUserApi::updateNotifySettings(bool balance, bool login, bool subscribe,
                                                                 bool trade) {
    return guarded<bool>(kLog + QStringLiteral("updateNotifySettings error: "), networkFailureText(),
                         [this, balance, login, subscribe, trade]() -> QCoro::Task<ApiResult<bool>> {
                             const Json body = {{"enable_balance_notify", balance},
                                                {"enable_login_notify", login},
                                                {"enable_subscribe_notify", subscribe},
                                                {"enable_trade_notify", trade}};
                             const HttpResponse reply =
                                 co_await put(QStringLiteral("v1/public/user/notify"), body);
                             co_return parseBoolResponse(reply);
                         });
}
