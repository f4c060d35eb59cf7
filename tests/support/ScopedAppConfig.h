#pragma once

#include "config/AppConfigService.h"
#include "support/OwnConfigService.h"
#include "support/ScopedInstance.h"

#include <functional>

// Installs a fresh configuration service holding the given configuration for its lifetime.
class ScopedAppConfig {
public:
    explicit ScopedAppConfig(AppConfig config = AppConfig::defaults()) {
        m_service.setConfig(std::move(config));
    }
    static AppConfig withPanel(PanelType type, std::function<void(AppConfig&)> edit = {}) {
        AppConfig config = AppConfig::defaults();
        config.panelType = type;
        if (edit)
            edit(config);
        return config;
    }
    AppConfigService& service() { return m_service; }
    void set(AppConfig config) { m_service.setConfig(std::move(config)); }
    // The list the quick-links loader would have produced.
    void setQuickLinks(QList<QuickLink> links) { m_service.setQuickLinks(std::move(links)); }

private:
    struct Service : OwnConfigService {
        using AppConfigService::setQuickLinks;
    };
    Service m_service;
    ScopedInstance<AppConfigService> m_scope{&m_service};
};
