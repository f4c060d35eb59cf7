/*
 * Gathers what the core configuration builder needs from the running application. config() copies
 * the service's current settings into a plain struct, while the coroutines wrap asset loading,
 * HTTP and campus probing and reduce each result to the fields the builder uses. No state is kept
 * here, so each config() call reads the service afresh.
 */
#include "coreconfig/ConfigBuilderEnv.h"

#include "base/AppPaths.h"
#include "config/AppConfigService.h"
#include "config/CampusNetwork.h"
#include "config/ProtectedContent.h"
#include "net/AppHttpClient.h"

#include <BuildSettings.h>

#include <QFile>

#include <stdexcept>

BuilderConfig ConfigBuilderEnv::config() const {
    const AppConfigService* service = AppConfigService::instance();
    BuilderConfig c;
    c.dns = service->dnsConfig();
    c.preProxy = service->preProxyConfig();
    c.campusMappings = service->campusNetwork().mappings;
    // Without the key, rawCampusNetwork stays a null Json, which tells an absent setting from an
    // empty list.
    if (const auto it = service->rawConfig().find("campusNetwork"); it != service->rawConfig().end())
        c.rawCampusNetwork = *it;
    c.apiUrls = service->apiSettings().urls;
    c.clashRulesUrls = service->clashRulesUrls();
    for (const auto& [platform, url] : service->updateInfo().downloads)
        c.downloads.insert(platform, url);
    c.chatwootBaseUrl = service->customerService().chatwoot.baseUrl.value_or(QString());
    return c;
}

QCoro::Task<QString> ConfigBuilderEnv::loadAsset(QString relativePath) {
    // A packaged asset may ship protected; the decoder gives its plain text either way.
    co_return AssetDecoder::loadText(relativePath);
}

QCoro::Task<HttpTextReply> ConfigBuilderEnv::httpGet(QString url) {
    // The status passes through unchecked: a 404 still gives a reply, and the caller must look at
    // it.
    const HttpResponse response = co_await AppHttpClient::instance()->get(url);
    co_return HttpTextReply{response.statusCode, QString::fromUtf8(response.body)};
}

QCoro::Task<QList<CampusNetworkMapping>> ConfigBuilderEnv::loadRemoteCampus() {
    const CampusNetworkConfig loaded = co_await CampusNetwork::loadConfig();
    co_return loaded.mappings;
}

QCoro::Task<std::optional<QString>> ConfigBuilderEnv::probeCampus(CampusNetworkMapping mapping,
                                                                  QString domain, int port) {
    const std::optional<QString> found =
        co_await CampusProbe::instance()->probe(mapping.targets, domain, port);
    co_return found;
}

QString connectivityCheckUrl() {
    // Only the first entry counts: "a;b" gives "a", while an empty setting or ";b" gives an empty
    // text and so the fallback.
    const QString first = QString::fromUtf8(BuildSettings::probeUrls).split(QLatin1Char(';')).value(0);
    return first.isEmpty() ? QStringLiteral("https://www.gstatic.com/generate_204") : first;
}
