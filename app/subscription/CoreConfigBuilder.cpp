/*
 * Connects the CoreConfigBuilder interface to ClashConfigService and the YAML writer. Each
 * generating call moves its arguments into the matching service call and awaits the bytes; the
 * rule sources travel separately, through handOverRuleSources().
 */
#include "subscription/CoreConfigBuilder.h"

#include "coreconfig/ClashConfigService.h"
#include "coreconfig/Yaml.h"

namespace {

// The application's builder: ClashConfigService and the configuration writer.
class ClashConfigBuilder : public CoreConfigBuilder {
public:
    ClashConfigBuilder(ClashConfigService& clash, ConfigBuilderEnv& env) : m_clash(clash), m_env(env) {}
    // The sources are read from the environment at the time of this call, so a later change of
    // clashRulesUrls reaches the service only through another call.
    void handOverRuleSources() override { m_clash.setRuleSources(m_env.config().clashRulesUrls); }
    QCoro::Task<QByteArray> patchClashConfig(QString yaml) override {
        co_return co_await m_clash.patchClashConfig(std::move(yaml));
    }
    QCoro::Task<QByteArray> generateClashConfigWithRawProxies(QList<Json> proxies) override {
        // The service takes one JSON array, so the entries are moved into it in their original
        // order.
        Json list = Json::array();
        for (Json& p : proxies)
            list.push_back(std::move(p));
        co_return co_await m_clash.generateClashConfigWithRawProxies(std::move(list));
    }
    QCoro::Task<QByteArray> generateClashConfigWithProvider(HeaderList headers, QString fetchUrl) override {
        co_return co_await m_clash.generateClashConfigWithProvider(std::move(headers), std::move(fetchUrl));
    }
    QCoro::Task<QByteArray> generateClashConfig(QList<ProxyNode> nodes) override {
        co_return co_await m_clash.generateClashConfig(std::move(nodes));
    }
    QString writeYaml(const Json& map) const override { return Yaml::writeText(map); }

private:
    // Held by reference, not owned: both objects must outlive the builder that systemBackend()
    // returns.
    ClashConfigService& m_clash;
    ConfigBuilderEnv& m_env;
};

} // namespace

std::unique_ptr<CoreConfigBuilder> CoreConfigBuilder::systemBackend(ClashConfigService& clash,
                                                                    ConfigBuilderEnv& env) {
    return std::make_unique<ClashConfigBuilder>(clash, env);
}
