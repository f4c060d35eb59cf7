#include "panel/ServerApi.h"

#include "base/JsonRead.h"

ServerApi::ServerApi(NetworkService* network, TokenService* tokens) : TokenStyleApi(network, tokens) {}

QMap<QString, double> ServerApi::ratesOf(const Json& data) {
    QMap<QString, double> rates;
    if (!data.is_array())
        return rates;
    for (const Json& entry : data) {
        if (!entry.is_object())
            continue;
        const std::optional<QString> name = jsonread::optText(entry, "name");
        const auto rate = entry.find("rate");
        if (!name || rate == entry.end())
            continue;
        if (rate->is_number()) {
            rates.insert(*name, rate->get<double>());
        } else if (rate->is_string()) {
            bool ok = false;
            const double value = QString::fromStdString(rate->get<std::string>()).toDouble(&ok);
            if (ok)
                rates.insert(*name, value);
        }
    }
    return rates;
}

QCoro::Task<ServerRateList> ServerApi::fetchServers(std::optional<QString> tag) {
    ServerRateList out;
    try {
        HttpHeaders extra;
        if (tag)
            extra.set(QStringLiteral("If-None-Match"), *tag);
        const HttpResponse reply = co_await get(QStringLiteral("api/v1/user/server/fetch"), extra);
        if (reply.statusCode == 304) {
            out.kind = ServerRateList::Kind::notModified;
            co_return out;
        }
        const ApiResult<Json> parsed = parseResponse<Json>(reply, [](const Json& d) { return d; });
        if (parsed.isSuccess() && parsed.data() && parsed.data()->is_array()) {
            out.kind = ServerRateList::Kind::list;
            out.rates = ratesOf(*parsed.data());
            if (reply.hasHeader(QStringLiteral("etag")))
                out.tag = reply.header(QStringLiteral("etag"));
        }
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[ServerApi] 获取节点列表失败: ") + errorText(e));
    }
    co_return out;
}
