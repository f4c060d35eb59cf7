// The background loaders of the sections that name a remote source (members of AppConfigService).
#include "config/AppConfigService.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "base/Redaction.h"
#include "config/CampusNetwork.h"
#include "config/ProtectedContent.h"
#include "config/RemoteConfigLoader.h"

#include <QCoroSignal>
#include <QPointer>
#include <QTimer>

namespace {
QString b(bool v) {
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

Json parseObjectText(const QString& text) {
    Json j = json::parseOrThrow(text);
    if (!j.is_object())
        throw std::runtime_error("content is " + cfg::typeName(j).toStdString() + ", expected Map");
    return j;
}

// The shared fetch-and-decode: URL first, then the DNS name; plain JSON before decryption.
// Gives nothing on an empty or undecodable text; raises only when the DNS query raises.
template <typename T, typename Parse>
QCoro::Task<std::optional<T>> fetchRemoteSection(QPointer<AppConfigService> owner, QString tag,
                                                 std::optional<QString> url, std::optional<QString> dns,
                                                 Parse parse) {
    // The loader belongs to the service; a task that outlives the service stops at its next step.
    RemoteConfigLoader* loader = owner->loader();
    std::optional<QString> text;
    if (url && !url->isEmpty()) {
        appLog(QStringLiteral("[%1] 从 URL 加载: %2").arg(tag, redactUrlSecrets(*url)));
        text = co_await loader->fetchSectionText(*url);
        if (!owner)
            co_return std::nullopt;
    }
    if ((!text || text->isEmpty()) && dns && !dns->isEmpty()) {
        appLog(QStringLiteral("[%1] 从 DNS TXT 加载: %2").arg(tag, *dns));
        text = co_await loader->queryDnsTxt(*dns);
        if (!owner)
            co_return std::nullopt;
    }
    if (!text || text->isEmpty()) {
        appLog(QStringLiteral("[%1] ⚠️ 获取内容为空").arg(tag));
        co_return std::nullopt;
    }
    const QString trimmed = text->trimmed();
    if (trimmed.startsWith(QLatin1Char('{'))) {
        try {
            const Json obj = parseObjectText(trimmed);
            appLog(QStringLiteral("[%1] ✓ 检测到明文 JSON，直接解析").arg(tag));
            co_return std::optional<T>(parse(obj));
        } catch (const std::exception& e) {
            appLog(QStringLiteral("[%1] JSON 解析失败: %2，尝试解密...").arg(tag, errorText(e)));
        }
    }
    appLog(QStringLiteral("[%1] 🔐 检测到加密内容，开始解密...").arg(tag));
    const std::optional<QString> plain = decodeProtectedConfig(trimmed);
    if (!plain) {
        appLog(QStringLiteral("[%1] ❌ 解密失败").arg(tag));
        co_return std::nullopt;
    }
    try {
        co_return std::optional<T>(parse(parseObjectText(plain->trimmed())));
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[%1] ❌ JSON 解析失败: %2").arg(tag, errorText(e)));
        co_return std::nullopt;
    }
}
} // namespace

void AppConfigService::runLoadingPass() {
    loadSSPanelConfig();
    loadThemeConfig();
    m_updateInfoSignal = std::make_shared<UpdateInfoSignal>();
    startDetached(QStringLiteral("[UpdateInfo] ❌ 远程配置加载失败: "), [this]() { return loadUpdateInfo(); });
    loadCampusNetwork();
    try {
        loadQuickLinks();
    } catch (const std::exception& e) {
        // A malformed quick-link source must not stop the extra-subscriptions step.
        appLog(QStringLiteral("[QuickLinks] ❌ 配置无效: ") + errorText(e));
    }
    startDetached(QStringLiteral("[ExtraSubs] ❌ 远程配置加载失败: "),
                  [this]() { return loadExtraSubscriptions(); });
}

void AppConfigService::loadSSPanelConfig() {
    if (!m_config)
        return;
    const auto& source = m_config->sspanelMetronConfigSource;
    if (!source || !source->isRemote()) {
        appLog(QStringLiteral("[SSPanelConfig] 无远程配置源，跳过加载"));
        return;
    }
    appLog(QStringLiteral("[SSPanelConfig] 检测到远程配置源，开始异步加载..."));
    QPointer<AppConfigService> self(this);
    const auto url = source->url;
    const auto dns = source->dns;
    startBackground(
        QStringLiteral("[SSPanelConfig] ❌ 远程配置加载失败: "), [self, url, dns]() -> QCoro::Task<> {
            if (!self)
                co_return;
            const auto section = co_await fetchRemoteSection<SSPanelConfig>(
                self, QStringLiteral("SSPanelConfig"), url, dns,
                [](const Json& o) { return SSPanelConfig::fromJson(o); });
            if (!self || !section || section->isEmpty())
                co_return;
            self->replaceSections([&](AppConfig::Changes& ch) { ch.sspanelMetronConfig = *section; });
            appLog(QStringLiteral("[SSPanelConfig] ✅ 远程配置加载成功: %1 支付方式, %2 套餐, emailVerify=%3, "
                                  "inviteForce=%4, emailSuffix=%5")
                       .arg(section->paymentMethods.size())
                       .arg(section->shop.size())
                       .arg(b(section->register_.emailVerify), b(section->register_.inviteForce),
                            cfg::listNotation(section->register_.emailSuffix)));
        });
}

void AppConfigService::loadThemeConfig() {
    if (!m_config)
        return;
    const auto& source = m_config->themeSource;
    if (!source || !source->isRemote()) {
        appLog(QStringLiteral("[ThemeConfig] 无远程配置源，跳过加载"));
        return;
    }
    appLog(QStringLiteral("[ThemeConfig] 检测到远程配置源，开始异步加载..."));
    QPointer<AppConfigService> self(this);
    const auto url = source->url;
    const auto dns = source->dns;
    startBackground(QStringLiteral("[ThemeConfig] ❌ 远程配置加载失败: "),
                    [self, url, dns]() -> QCoro::Task<> {
                        if (!self)
                            co_return;
                        const auto theme = co_await fetchRemoteSection<ThemeConfig>(
                            self, QStringLiteral("ThemeConfig"), url, dns,
                            [](const Json& o) { return ThemeConfig::fromJson(o); });
                        if (!self || !theme || !theme->hasColors())
                            co_return;
                        self->replaceSections([&](AppConfig::Changes& ch) { ch.theme = *theme; });
                        appLog(QStringLiteral("[ThemeConfig] ✅ 远程配置加载成功: primary=%1, mode=%2, "
                                              "presets=%3 个, allowCustomization=%4")
                                   .arg(theme->primary.value_or(QStringLiteral("null")), theme->mode)
                                   .arg(theme->presets.size())
                                   .arg(b(theme->allowUserCustomTheme)));
                        self->notifyThemeChanged();
                    });
}

QCoro::Task<> AppConfigService::loadUpdateInfo() {
    // Each step completes the signal of its own pass, so a later pass is never completed early.
    std::shared_ptr<UpdateInfoSignal> signal = m_updateInfoSignal;
    if (!signal)
        signal = m_updateInfoSignal = std::make_shared<UpdateInfoSignal>();
    if (!m_config) {
        signal->complete();
        co_return;
    }
    const auto source = m_config->updateInfoSource;
    if (!source || !source->isRemote()) {
        appLog(QStringLiteral("[UpdateInfo] 无远程配置源，跳过加载"));
        signal->complete();
        co_return;
    }
    appLog(QStringLiteral("[UpdateInfo] 检测到远程配置源，开始异步加载..."));
    QPointer<AppConfigService> self(this);
    try {
        const auto info = co_await fetchRemoteSection<UpdateInfo>(
            self, QStringLiteral("UpdateInfo"), source->url, source->dns,
            [](const Json& o) { return UpdateInfo::fromJson(o); });
        if (self && info && !info->latestVersion.isEmpty()) {
            replaceSections([&](AppConfig::Changes& ch) { ch.updateInfo = *info; });
            appLog(
                QStringLiteral(
                    "[UpdateInfo] ✅ 远程配置加载成功: latestVersion=%1, isMandatory=%2, downloads=%3")
                    .arg(info->latestVersion, b(info->isMandatory), cfg::listNotation(info->downloadKeys())));
        }
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[UpdateInfo] ❌ 远程配置加载失败: ") + errorText(e));
    }
    signal->complete();
}

QCoro::Task<bool> AppConfigService::waitForUpdateInfo(int timeoutMs) {
    const std::shared_ptr<UpdateInfoSignal> signal = m_updateInfoSignal;
    if (!signal || signal->isCompleted())
        co_return true;
    co_await qCoro(signal.get(), &UpdateInfoSignal::completed, std::chrono::milliseconds(timeoutMs));
    co_return signal->isCompleted();
}

void AppConfigService::loadCampusNetwork() {
    if (!m_config)
        return;
    const auto& source = m_config->campusNetworkSource;
    if (source && source->isRemote()) {
        appLog(QStringLiteral("[CampusNetwork] 检测到远程配置源，开始异步加载..."));
        QPointer<AppConfigService> self(this);
        const CampusNetworkSource src = *source;
        startBackground(
            QStringLiteral("[CampusNetwork] ❌ 远程配置加载失败: "), [self, src]() -> QCoro::Task<> {
                if (!self)
                    co_return;
                const auto loaded = co_await CampusNetwork::loadRemoteFromService(self->loader(), src);
                if (!self || !loaded || !loaded->hasValidMapping())
                    co_return;
                self->replaceSections([&](AppConfig::Changes& ch) { ch.campusNetwork = *loaded; });
                appLog(QStringLiteral("[CampusNetwork] ✅ 远程配置加载成功: %1 条映射")
                           .arg(loaded->mappings.size()));
                CampusNetwork::logMappings(*loaded);
            });
        return;
    }
    if (m_config->campusNetwork.hasValidMapping()) {
        appLog(QStringLiteral("[CampusNetwork] 使用内联配置，%1 条映射")
                   .arg(m_config->campusNetwork.mappings.size()));
        CampusNetwork::logMappings(m_config->campusNetwork);
        return;
    }
    appLog(QStringLiteral("[CampusNetwork] 未配置或无远程配置源"));
}

void AppConfigService::loadQuickLinks() {
    const QuickLinksConfig links = QuickLinksConfig::parse(cfg::member(m_raw, "quickLinks"));
    if (links.hasInlineItems()) {
        m_quickLinks = *links.items;
        appLog(QStringLiteral("[QuickLinks] 使用内联配置，%1 个链接").arg(m_quickLinks.size()));
        return;
    }
    if (!links.isRemote()) {
        appLog(QStringLiteral("[QuickLinks] 未配置"));
        return;
    }
    appLog(QStringLiteral("[QuickLinks] 检测到远程配置源，开始异步加载..."));
    QPointer<AppConfigService> self(this);
    startBackground(QStringLiteral("[QuickLinks] ❌ "), [self, links]() -> QCoro::Task<> {
        if (self)
            co_await self->loadQuickLinksRemote(links);
    });
}

QCoro::Task<> AppConfigService::loadQuickLinksRemote(QuickLinksConfig source) {
    QPointer<AppConfigService> self(this);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        try {
            const auto list = co_await fetchQuickLinks(source);
            if (!self)
                co_return;
            if (list && !list->isEmpty()) {
                m_quickLinks = *list;
                appLog(QStringLiteral("[QuickLinks] ✅ 远程配置加载成功: %1 个链接").arg(list->size()));
                co_return;
            }
        } catch (const std::exception& e) {
            if (!self)
                co_return;
            appLog(QStringLiteral("[QuickLinks] ⚠️ 第 %1 次加载失败: %2")
                       .arg(attempt)
                       .arg(errorText(e)));
        }
        if (attempt < 3) {
            co_await m_retryDelay(2000 * attempt);
            if (!self)
                co_return;
        }
    }
    appLog(QStringLiteral("[QuickLinks] ❌ 3 次重试均失败，跳过快捷链接显示"));
}

QCoro::Task<std::optional<QList<QuickLink>>> AppConfigService::fetchQuickLinks(QuickLinksConfig source) {
    QString text;
    if (source.url && !source.url->isEmpty()) {
        appLog(QStringLiteral("[QuickLinks] 从 URL 加载: ") + redactUrlSecrets(*source.url));
        text = co_await loader()->fetchText(*source.url);
    } else if (source.dns && !source.dns->isEmpty()) {
        appLog(QStringLiteral("[QuickLinks] 从 DNS TXT 加载: ") + *source.dns);
        text = co_await loader()->queryDnsTxt(*source.dns);
    }
    if (text.isEmpty()) {
        appLog(QStringLiteral("[QuickLinks] ⚠️ 无法获取远程内容"));
        co_return std::nullopt;
    }
    const auto fromJson = [](const Json& j) -> std::optional<QList<QuickLink>> {
        if (!j.is_array())
            return std::nullopt;
        return QuickLink::parseList(j);
    };
    if (const auto j = json::parse(text))
        co_return fromJson(*j);
    appLog(QStringLiteral("[QuickLinks] 内容非 JSON，尝试解密..."));
    const auto plain = decodeProtectedConfig(text.trimmed());
    if (!plain)
        co_return std::nullopt;
    const auto j = json::parse(*plain);
    if (!j) {
        appLog(QStringLiteral("[QuickLinks] 解密后仍非有效 JSON: not JSON"));
        co_return std::nullopt;
    }
    co_return fromJson(*j);
}

QCoro::Task<> AppConfigService::loadExtraSubscriptions() {
    if (!m_config)
        co_return;
    const auto source = m_config->extraSubscriptionsSource;
    if (!source || !source->isRemote()) {
        appLog(QStringLiteral("[ExtraSubs] 无远程配置源，跳过加载"));
        co_return;
    }
    appLog(QStringLiteral("[ExtraSubs] 检测到远程配置源，开始加载..."));
    QPointer<AppConfigService> self(this);
    try {
        const auto section = co_await fetchRemoteSection<ExtraSubscriptionsConfig>(
            self, QStringLiteral("ExtraSubs"), source->url, source->dns,
            [](const Json& o) { return ExtraSubscriptionsConfig::fromJson(o); });
        if (!self || !section)
            co_return;
        replaceSections([&](AppConfig::Changes& ch) { ch.extraSubscriptions = *section; });
        appLog(QStringLiteral("[ExtraSubs] ✅ 远程配置加载成功: enabled=%1, sources=%2 个")
                   .arg(b(section->enabled))
                   .arg(section->sources.size()));
    } catch (const std::exception& e) {
        if (self)
            appLog(QStringLiteral("[ExtraSubs] ❌ 远程配置加载失败: ") + errorText(e));
    }
}
