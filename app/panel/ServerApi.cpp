#include "panel/ServerApi.h"

#include "base/JsonRead.h"
#include "l10n/Localizations.h"

ServerApi::ServerApi(NetworkService* network, TokenService* tokens) : TokenStyleApi(network, tokens) {}

QList<ServerRateEntry> ServerApi::entriesOf(const Json& data) {
    QList<ServerRateEntry> entries;
    for (const Json& server : data) {
        if (!server.is_object())
            continue;
        ServerRateEntry entry;
        if (const auto name = server.find("name"); name != server.end())
            entry.name = name->is_null() ? QString() : jsonread::textForm(&*name);
        if (entry.name.isEmpty())
            continue;
        if (const auto rate = server.find("rate"); rate != server.end())
            entry.rate = numberOrNumericText(*rate);
        entries.append(entry);
    }
    return entries;
}

ServerRateList ServerApi::rateListOf(const ApiResult<ServerFetchResult>& fetched) {
    ServerRateList out;
    if (!fetched.isSuccess() || !fetched.data())
        return out;
    if (fetched.data()->notModified) {
        out.kind = ServerRateList::Kind::notModified;
        return out;
    }
    out.kind = ServerRateList::Kind::list;
    out.tag = fetched.data()->etag;
    for (const ServerRateEntry& entry : fetched.data()->entries) {
        if (entry.rate)
            out.rates.insert(entry.name, *entry.rate);
    }
    return out;
}

QCoro::Task<ApiResult<ServerFetchResult>> ServerApi::fetchServers(std::optional<QString> etag) {
    using Result = ApiResult<ServerFetchResult>;
    QString error;
    try {
        HttpHeaders extra;
        if (etag && !etag->isEmpty())
            extra.set(QStringLiteral("If-None-Match"), *etag);
        const HttpResponse reply = co_await get(QStringLiteral("api/v1/user/server/fetch"), extra);
        if (reply.statusCode == 304) {
            ServerFetchResult unchanged;
            unchanged.notModified = true;
            unchanged.etag = etag;
            co_return Result::success(unchanged);
        }
        if (reply.statusCode != 200)
            co_return Result::failure(QStringLiteral("server/fetch HTTP %1").arg(reply.statusCode));
        ServerFetchResult list;
        if (reply.hasHeader(QStringLiteral("etag")))
            list.etag = reply.header(QStringLiteral("etag"));
        const Json body = decodeJson(reply);
        if (!body.is_object())
            co_return Result::failure(currentMessages().serverListNotObject());
        const auto data = body.find("data");
        if (data == body.end() || !data->is_array())
            co_return Result::failure(currentMessages().serverListDataNotList());
        list.entries = entriesOf(*data);
        co_return Result::success(list);
    } catch (const std::exception& e) {
        error = errorText(e);
    } catch (...) {
        error = QStringLiteral("unknown error");
    }
    appLog(QStringLiteral("[ServerApi] fetch 失败: ") + error);
    co_return Result::failure(currentMessages().serverListFailed(error));
}
