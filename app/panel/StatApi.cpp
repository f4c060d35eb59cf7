#include "panel/StatApi.h"

#include "base/Redaction.h"
#include "config/AppConfigService.h"
#include "l10n/Localizations.h"
#include "net/HttpErrorTexts.h"
#include "panel/ppanel/PpanelStatApi.h"

namespace {
QString failedText() {
    return operationFailedText(currentMessages().opTrafficStats());
}

QString typeName(const Json& v) {
    if (v.is_array())
        return QStringLiteral("list");
    if (v.is_object())
        return QStringLiteral("object");
    if (v.is_string())
        return QStringLiteral("text");
    if (v.is_number())
        return QStringLiteral("number");
    if (v.is_boolean())
        return QStringLiteral("truth value");
    return QStringLiteral("null");
}
} // namespace

StatApi::StatApi(NetworkService* network, TokenService* tokens, const AppConfigService& config)
    : TokenStyleApi(network, tokens, config) {}

QList<TrafficStat> StatApi::parseTrafficLog(const Json& data) {
    appLog(QStringLiteral("[StatApi] Response data type: ") + typeName(data));
    appLog(QStringLiteral("[StatApi] Response data: ") + redactBodyText(QString::fromStdString(data.dump())));
    const Json* list = nullptr;
    if (data.is_array()) {
        list = &data;
    } else if (data.is_object()) {
        const auto stat = data.find("stat");
        if (stat != data.end() && stat->is_array())
            list = &*stat;
    }
    QList<TrafficStat> records;
    if (list) {
        for (const Json& item : *list) {
            if (item.is_object())
                records.append(TrafficStat::fromJson(item));
        }
    }
    const QList<TrafficStat> days = mergeTrafficByLocalDay(records);
    appLog(
        QStringLiteral("[StatApi] Raw records: %1, merged daily: %2").arg(records.size()).arg(days.size()));
    return days;
}

QCoro::Task<ApiResult<QList<TrafficStat>>> StatApi::getTrafficLog() {
    if (config().isPpanel()) {
        PpanelStatApi ppanel;
        ApiResult<QList<TrafficStat>> empty = co_await ppanel.getTrafficLog();
        co_return empty;
    }
    const std::function<QCoro::Task<ApiResult<QList<TrafficStat>>>()> request =
        [this]() -> QCoro::Task<ApiResult<QList<TrafficStat>>> {
        const HttpResponse reply = co_await authedGet(QStringLiteral("api/v1/user/stat/getTrafficLog"));
        co_return parseResponse<QList<TrafficStat>>(reply, &parseTrafficLog);
    };
    // Made before it is awaited: g++ 12 mishandles temporaries inside co_await.
    QCoro::Task<ApiResult<QList<TrafficStat>>> task =
        guarded<QList<TrafficStat>>(QStringLiteral("[StatApi] Error: "), request, failedText());
    ApiResult<QList<TrafficStat>> result = co_await task;
    co_return result;
}
