#pragma once

#include "base/AppWide.h"

#include "net/HttpTransport.h"

#include <QCoroTask>

#include <functional>

// What a download adds to a plain GET.
struct HttpGetOptions {
    int receiveTimeoutMs = 0; // silence before the reply or inside the body; 0 = no limit
    std::function<void(qint64 received, qint64 total)> onProgress; // total -1 when unknown
};

// Plain GET for documents that are not panel calls (remote rule templates). One route per request
// from the pre-proxy settings and the cores' state; each request has a pool of its own. Every
// status is an answer; transport failures end in NetworkUnavailableError.
class AppHttpClient : public AppWide<AppHttpClient> {
public:
    QCoro::Task<HttpResponse> get(QString url, HttpGetOptions extra = {});

    int connectTimeoutMs = 60000;
    int preProxyPollMs = 500; // ten polls for a starting pre-proxy

private:
    void logRouteState() const;
    QCoro::Task<> ensurePreProxy();
    QCoro::Task<HttpTransport::Outcome> send(const QString& url, std::optional<int> port,
                                             const QString& statusLabel, const HttpGetOptions& extra);
};

// The answer as this client hands it on: a content-type that always names a charset (utf-8 unless
// the server named another).
HttpResponse completeCharset(HttpResponse response);
