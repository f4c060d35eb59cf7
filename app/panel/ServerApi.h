#pragma once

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
    explicit ServerApi(NetworkService* network = nullptr, TokenService* tokens = nullptr);
    // Never throws: a failure is a reply of kind failed.
    QCoro::Task<ServerRateList> fetchServers(std::optional<QString> tag);
    // The rates of the list's "data" (names with a numeric or numeric-text rate).
    static QMap<QString, double> ratesOf(const Json& data);
};
