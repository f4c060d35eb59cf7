#pragma once

#include "models/StatRecords.h"
#include "panel/tokenstyle/TokenStyleApi.h"

#include <QMap>

#include <optional>

// The panel's server list as the rate lookup reads it.
struct ServerRateList {
    enum class Kind { failed, notModified, list };
    Kind kind = Kind::failed;
    QMap<QString, double> rates; // node name -> rate, entries without a rate left out
    std::optional<QString> tag;  // the reply's entity tag
};

// The token-style panel's server list, read for the nodes' traffic rates. The entity tag of the
// last reply comes back as "If-None-Match", so an unchanged list costs a 304.
class ServerApi : public TokenStyleApi {
public:
    explicit ServerApi(NetworkService* network, TokenService* tokens);
    // Never throws. Only the status and the body decide: no panel message, no data unwrapping.
    QCoro::Task<ApiResult<ServerFetchResult>> fetchServers(std::optional<QString> etag);
    // The entries of a list reply ("data" elements with a name, in reply order).
    static QList<ServerRateEntry> entriesOf(const Json& data);
    // The rate table of a fetch (names with a rate).
    static ServerRateList rateListOf(const ApiResult<ServerFetchResult>& fetched);
};
