#include "subscription/CoreConfigBuilder.h"

#include "coreconfig/ClashConfigService.h"
#include "coreconfig/Yaml.h"

namespace {

// The application's builder: ClashConfigService and the configuration writer.
class ClashConfigBuilder : public CoreConfigBuilder {
public:
    void handOverRuleSources() override {
        ClashConfigService::instance()->setRuleSources(ConfigBuilderEnv::instance()->config().clashRulesUrls);
    }
    QCoro::Task<QByteArray> patchClashConfig(QString yaml) override {
        co_return co_await ClashConfigService::instance()->patchClashConfig(std::move(yaml));
    }
    QCoro::Task<QByteArray> generateClashConfigWithRawProxies(QList<Json> proxies) override {
        Json list = Json::array();
        for (Json& p : proxies)
            list.push_back(std::move(p));
        co_return co_await ClashConfigService::instance()->generateClashConfigWithRawProxies(std::move(list));
    }
    QCoro::Task<QByteArray> generateClashConfigWithProvider(HeaderList headers, QString fetchUrl) override {
        co_return co_await ClashConfigService::instance()->generateClashConfigWithProvider(
            std::move(headers), std::move(fetchUrl));
    }
    QCoro::Task<QByteArray> generateClashConfig(QList<ProxyNode> nodes) override {
        co_return co_await ClashConfigService::instance()->generateClashConfig(std::move(nodes));
    }
    QString writeYaml(const Json& map) const override { return Yaml::writeText(map); }
};

} // namespace

std::unique_ptr<CoreConfigBuilder> CoreConfigBuilder::systemBackend() {
    return std::make_unique<ClashConfigBuilder>();
}
