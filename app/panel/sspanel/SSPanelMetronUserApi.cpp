#include "panel/sspanel/SSPanelMetronUserApi.h"

#include "base/AppLog.h"
#include "base/Redaction.h"
#include "l10n/Localizations.h"
#include "net/HttpErrorTexts.h"
#include "panel/sspanel/SspanelJson.h"

#include <QDateTime>

using namespace sspaneljson;

namespace {

const QString kUser = QStringLiteral("[SSPanelMetronUserApi] ");
const QString kTrafficLogPath =
    QStringLiteral("/user/ajax_data/table/traffic_log?pagination[page]=1&pagination[pages]=1&pagination["
                   "perpage]=100&pagination[total]=100&sort[sort]=desc&sort[field]=id");

std::optional<qint64> epochOf(const QString& text) {
    QDateTime when = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!when.isValid())
        when = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!when.isValid())
        throw std::runtime_error("unreadable date-time: " + text.toStdString());
    return when.toSecsSinceEpoch();
}

} // namespace

SspanelUserInfo SspanelUserInfo::fromJson(const Json* payload) {
    if (!payload || !payload->is_object())
        throw JsonFormatError("Missing user field in response");
    const Json* user = jsonread::member(*payload, "user");
    if (!user)
        throw JsonFormatError("Missing user field in response");
    if (!user->is_object())
        throw JsonFormatError("\"user\" is not an object");
    SspanelUserInfo info;
    info.id = looseInt(*user, "id");
    info.email = jsonread::optText(*user, "email").value_or(QString());
    info.userName = jsonread::optText(*user, "user_name");
    info.userClass = looseInt(*user, "class");
    info.classExpire = jsonread::optText(*user, "class_expire");
    info.money = looseReal(*user, "money");
    info.transferEnable = looseInt(*user, "transfer_enable");
    info.u = looseInt(*user, "u");
    info.d = looseInt(*user, "d");
    info.uuid = jsonread::optText(*user, "uuid");
    info.telegramId = jsonread::optInt(*user, "telegram_id");
    info.isAbleToCheckin = optBool(*user, "isAbleToCheckin").value_or(false);
    for (const char* key : {"plan", "expire_in", "passwd", "invite_code"})
        requireText(*user, key);
    requireInt(*user, "ref_by");
    info.gravatar = jsonread::optText(*payload, "gravatar");
    info.links = SSPanelMetronUserApi::subscribeLinks(*payload);
    info.ssrSubToken = jsonread::optText(*payload, "ssrSubToken");
    return info;
}

std::optional<SspanelSubscribeLinks> SSPanelMetronUserApi::subscribeLinks(const Json& payload) {
    if (const Json* sub = jsonread::member(payload, "subInfo"); sub && sub->is_object()) {
        const auto link = jsonread::optText(*sub, "link");
        const auto clash = jsonread::optText(*sub, "clash");
        requireText(*sub, "surge");
        return SspanelSubscribeLinks{link.value_or(clash.value_or(QString())), clash};
    }
    const auto token = jsonread::optText(payload, "ssrSubToken");
    if (!token || token->isEmpty())
        return std::nullopt;
    QString base = jsonread::optText(payload, "subUrl").value_or(QString());
    if (base.isEmpty()) {
        const QString baseUrl = jsonread::member(payload, "baseUrl") && payload["baseUrl"].is_string()
                                    ? QString::fromStdString(payload["baseUrl"].get<std::string>())
                                    : QString();
        if (!baseUrl.isEmpty()) {
            base = baseUrl +
                   (baseUrl.endsWith(QLatin1Char('/')) ? QStringLiteral("link/") : QStringLiteral("/link/"));
            appLog(kUser + QStringLiteral("Malio 兼容：subUrl 为空，从 baseUrl 推导: ") + base);
        }
    }
    if (base.isEmpty())
        return std::nullopt;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    appLog(kUser + QStringLiteral("Malio 兼容：订阅链接 ") + base + redaction::kRedacted);
    const QString link = base + token->toLower();
    return SspanelSubscribeLinks{link, link + QStringLiteral("?clash=1")};
}

User SSPanelMetronUserApi::toUser(const SspanelUserInfo& info) {
    User user;
    user.id = info.id;
    user.email = info.email;
    user.uuid = info.uuid;
    user.transferEnable = info.transferEnable;
    user.u = info.u;
    user.d = info.d;
    if (info.userClass >= 1)
        user.planId = info.userClass;
    if (info.classExpire && !info.classExpire->isEmpty()) {
        try {
            user.expiredAt = epochOf(*info.classExpire);
        } catch (const std::exception& e) {
            appLog(kUser + QStringLiteral("Error: ") + errorText(e));
        }
    }
    if (info.links)
        user.subscribeUrl = info.links->link;
    user.balance = cents(info.money);
    user.username = info.userName;
    user.avatar = info.gravatar;
    user.telegramId = info.telegramId;
    return user;
}

SspanelInviteInfo SspanelInviteInfo::fromJson(const Json* payload) {
    if (!payload || !payload->is_object())
        throw JsonFormatError("Missing inviteInfo field in response");
    SspanelInviteInfo info;
    if (const Json* code = jsonread::member(*payload, "code"); code && code->is_object())
        info.code = jsonread::optText(*code, "code");
    info.inviteNum = looseInt(*payload, "invite_num");
    info.inviteGift = looseInt(*payload, "invite_gift");
    info.inviteGetMoney = looseInt(*payload, "invite_get_money");
    info.codePayback = looseInt(*payload, "code_payback");
    info.paybacksSum = looseReal(*payload, "paybacks_sum");
    return info;
}

SspanelTrafficLog SspanelTrafficLog::fromJson(const Json& row) {
    if (!row.is_object())
        throw JsonFormatError("traffic log row is not an object");
    SspanelTrafficLog log;
    log.nodeName = jsonread::optText(row, "node_name").value_or(QString());
    log.traffic = jsonread::optText(row, "traffic").value_or(QStringLiteral("0B"));
    log.logTime = jsonread::optInt(row, "log_time").value_or(0);
    requireInt(row, "id");
    requireInt(row, "node_id");
    requireNumber(row, "rate");
    return log;
}

QCoro::Task<SspanelResult<SspanelUserInfo>> SSPanelMetronUserApi::getUserInfo() {
    try {
        const HttpResponse reply = co_await get(QStringLiteral("/getuserinfo"));
        appLog(kUser + QStringLiteral("Response body: %1").arg(reply.text().size()));
        co_return parseResponse<SspanelUserInfo>(reply, &SspanelUserInfo::fromJson, QStringLiteral("info"),
                                                 true);
    } catch (const std::exception& e) {
        appLog(kUser + QStringLiteral("Get user info error: ") + errorText(e));
    }
    co_return SspanelResult<SspanelUserInfo>::failure(operationFailedText(currentMessages().opUserInfo()));
}

QCoro::Task<SspanelResult<SspanelInviteInfo>> SSPanelMetronUserApi::getInviteInfo() {
    try {
        const HttpResponse reply = co_await post(QStringLiteral("/getuserinviteinfo"));
        appLog(kUser + QStringLiteral("Invite info response: ") + redactedReplyBody(reply, 300));
        co_return parseResponse<SspanelInviteInfo>(reply, &SspanelInviteInfo::fromJson,
                                                   QStringLiteral("inviteInfo"));
    } catch (const std::exception& e) {
        appLog(kUser + QStringLiteral("Get invite info error: ") + errorText(e));
    }
    co_return SspanelResult<SspanelInviteInfo>::failure(
        operationFailedText(currentMessages().opInviteInfo()));
}

QCoro::Task<SspanelResult<QList<SspanelTrafficLog>>> SSPanelMetronUserApi::getTrafficLogs() {
    using Result = SspanelResult<QList<SspanelTrafficLog>>;
    try {
        const HttpHeaders ajax{{QStringLiteral("X-Requested-With"), QStringLiteral("XMLHttpRequest")}};
        const HttpResponse reply = co_await get(kTrafficLogPath, ajax);
        bool hadData = false;
        Result result =
            readTableReply<SspanelTrafficLog>(reply, currentMessages().serverSentWebPage(), &hadData);
        if (result.success)
            appLog(kUser + (hadData ? QStringLiteral("成功解析 %1 条流量日志").arg(result.data->size())
                                    : QStringLiteral("No data field in traffic log response")));
        co_return result;
    } catch (const std::exception& e) {
        appLog(kUser + QStringLiteral("Get traffic logs error: ") + errorText(e));
    }
    co_return Result::failure(operationFailedText(currentMessages().opTrafficLog()));
}

QCoro::Task<SspanelResult<bool>> SSPanelMetronUserApi::changePassword(QString newPassword,
                                                                      QString oldPassword) {
    try {
        const Json form = {{"oldpwd", oldPassword.toStdString()},
                           {"pwd", newPassword.toStdString()},
                           {"repwd", newPassword.toStdString()}};
        const HttpResponse reply = co_await post(QStringLiteral("/user/password"), form);
        appLog(kUser + QStringLiteral("Change password response: ") + redactedReplyBody(reply));
        if (checkSession(reply))
            co_return SspanelResult<bool>::sessionExpired();
        if (reply.statusCode != 200)
            co_return SspanelResult<bool>::failure(httpStatusMessage(reply.statusCode));
        const QString body = reply.text();
        if (body.isEmpty())
            co_return SspanelResult<bool>::failure(sspanelEmptyReplyText());
        if (isHtmlPage(body))
            co_return SspanelResult<bool>::failure(sessionExpiredText());
        const Json doc = decodeObject(reply);
        const qint64 ret = jsonread::optInt(doc, "ret").value_or(0);
        const auto msg = jsonread::optText(doc, "msg");
        if (ret == 1)
            co_return SspanelResult<bool>::ok(true, msg);
        co_return SspanelResult<bool>::failure(
            msg.value_or(currentMessages().operationFailed(currentMessages().opChangePassword())));
    } catch (const std::exception& e) {
        appLog(kUser + QStringLiteral("Change password error: ") + errorText(e));
    }
    co_return SspanelResult<bool>::failure(operationFailedText(currentMessages().opChangePassword()));
}

QCoro::Task<SspanelResult<CheckinResult>> SSPanelMetronUserApi::checkin() {
    using Result = SspanelResult<CheckinResult>;
    try {
        const HttpResponse reply = co_await post(QStringLiteral("/user/checkin"));
        appLog(kUser + QStringLiteral("Checkin response: ") + redactedReplyBody(reply));
        const Result parsed = parseResponse<CheckinResult>(reply, [](const Json* payload) {
            CheckinResult r;
            r.checkedIn = true;
            // "traffic" is the panel's formatted amount; only a number counts as bytes.
            if (payload && payload->is_object()) {
                const auto it = payload->find("traffic");
                if (it != payload->end() && it->is_number_integer())
                    r.traffic = it->get<qint64>();
            }
            return r;
        });
        if (!parsed.success)
            co_return parsed.message == currentMessages().requestFailedPlain()
                ? Result::failure(currentMessages().operationFailed(currentMessages().opCheckin()))
                : parsed;
        CheckinResult result = *parsed.data;
        result.message = parsed.message.value_or(QString());
        co_return Result::ok(result, parsed.message);
    } catch (const std::exception& e) {
        appLog(kUser + QStringLiteral("Checkin error: ") + errorText(e));
    }
    co_return Result::failure(operationFailedText(currentMessages().opCheckin()));
}
