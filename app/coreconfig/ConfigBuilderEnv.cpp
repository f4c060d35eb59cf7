#include "ConfigBuilderEnv.h"

#include "config/AppConfigService.h"
#include "shell/AppPaths.h"

#include <BuildSettings.h>

#include <QCoroNetworkReply>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <stdexcept>

namespace {
ConfigBuilderEnv* g_override = nullptr;
}

BuilderConfig ConfigBuilderEnv::config() const {
    const AppConfigService* service = AppConfigService::instance();
    BuilderConfig c;
    c.dns = service->dnsConfig();
    c.preProxy = service->preProxyConfig();
    c.campusMappings = service->campusNetwork().mappings;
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
    QFile file(AppPaths::assetPath(relativePath));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("asset missing: %1").arg(relativePath).toStdString());
    co_return QString::fromUtf8(file.readAll());
}

QCoro::Task<HttpTextReply> ConfigBuilderEnv::httpGet(QString url, int timeoutMs) {
    static QNetworkAccessManager* http = new QNetworkAccessManager();
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(timeoutMs);
    std::unique_ptr<QNetworkReply> reply(co_await http->get(request));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0)
        throw std::runtime_error(reply->errorString().toStdString());
    co_return HttpTextReply{status, QString::fromUtf8(reply->readAll())};
}

QCoro::Task<QList<CampusNetworkMapping>> ConfigBuilderEnv::loadRemoteCampus() {
    co_return config().campusMappings;
}

QCoro::Task<std::optional<QString>> ConfigBuilderEnv::probeCampus(CampusNetworkMapping, QString, int) {
    co_return std::nullopt;
}

ConfigBuilderEnv* ConfigBuilderEnv::instance() {
    static ConfigBuilderEnv env;
    return g_override ? g_override : &env;
}

void ConfigBuilderEnv::setInstance(ConfigBuilderEnv* env) {
    g_override = env;
}

QString connectivityCheckUrl() {
    const QString first = QString::fromUtf8(BuildSettings::probeUrls).split(QLatin1Char(';')).value(0);
    return first.isEmpty() ? QStringLiteral("https://www.gstatic.com/generate_204") : first;
}
