#pragma once

#include "base/AppWide.h"

#include "base/Json.h"

#include <QFuture>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

class NetworkService;
class TokenService;

// The PPanel site settings the client needs outside the panel calls: where subscription links
// point, the site host, the referral percentage and the currency symbol. Loaded once per signed-in
// panel (one load shared by concurrent callers), forgotten at sign-out and on a panel change; a
// reply that arrives after a clear is dropped.
class PpanelSiteConfig : public AppWide<PpanelSiteConfig> {
public:
    // Both are required; start-up installs the app's one over the app-wide network and token services.
    PpanelSiteConfig(NetworkService* network, TokenService* tokens);
    static constexpr const char* kInstalledByStartup = "PpanelSiteConfig";
    ~PpanelSiteConfig();

    // Completes (never with an error) once loaded or once a load attempt ended.
    QFuture<void> ensureLoaded();
    void clear();

    // The subscription link of a token; none for an empty token or one that cannot be placed
    // safely. Uses the fields as they are; never loads.
    std::optional<QString> subscribeUrl(const QString& token) const;

    // Applies the sections of a site configuration's "data" (each only when it is an object).
    void apply(const Json& data);

    QString subscribeDomain;
    QString subscribePath;
    QString siteHost;
    bool singleModel = false;
    bool panDomain = false;
    qint64 referralPercentage = 0;
    QString currencySymbol = QStringLiteral("¥");

    bool loaded() const { return m_loaded; }
    bool isLoadPending() const { return m_pending.has_value(); }
    quint64 generation() const { return m_generation; }

private:
    QCoro::Task<> load();
    void resetFields();

    NetworkService* m_network;
    TokenService* m_tokens;
    bool m_loaded = false;
    std::optional<QFuture<void>> m_pending;
    quint64 m_pendingSerial = 0;
    quint64 m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
