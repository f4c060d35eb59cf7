#pragma once

#include "support/AsyncTest.h"
#include "support/FakeNetworkEnvironment.h"
#include "support/FakeSspanelServer.h"
#include "support/ScopedAppConfig.h"

#include "net/NetworkService.h"
#include "session/SubscriptionEventBus.h"
#include "session/TokenService.h"
#include "storage/PreferenceStore.h"
#include "storage/SecureStorage.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>

// A fake SSPanel-Metron site on loopback and a client stack pointed at it: fresh stores, token
// service, network service and configuration for each test, installed as the application's own.
struct SspanelFixture {
    QTemporaryDir dir;
    SecureStorage store{dir.filePath("secure.dat")};
    PreferenceStore prefs{dir.filePath("prefs.ini")};
    TokenService tokens;
    FakeCoreRouteState core;
    FakeNetworkConfig netConfig;
    FakeSessionHooks session;
    ScopedAppConfig appConfig{ScopedAppConfig::withPanel(PanelType::sspanelMetron)};
    FakeSspanelServer panel;
    std::unique_ptr<NetworkService> network;
    QList<SubscriptionEvent> events;
    SubscriptionEventBus::Subscription listening;
    QObject context;

    explicit SspanelFixture(int ports = 1) {
        SecureStorage::setInstance(&store);
        PreferenceStore::setInstance(&prefs);
        TokenService::setInstance(&tokens);
        netConfig.type = QStringLiteral("sspanelMetron");
        if (!panel.start(ports))
            throw std::runtime_error("fake panel did not start");
        for (int i = 0; i < ports; ++i)
            netConfig.urls.append(panel.baseUrl(i));
        network = std::make_unique<NetworkService>();
        network->connectTimeoutMs = 3000;
        network->receiveTimeoutMs = 3000;
        network->init();
        NetworkService::setInstance(network.get());
        listening = SubscriptionEventBus::instance()->listen(
            &context, [this](const SubscriptionEvent& e) { events.append(e); });
    }
    ~SspanelFixture() {
        listening.cancel();
        NetworkService::setInstance(nullptr);
        TokenService::setInstance(nullptr);
        PreferenceStore::setInstance(nullptr);
        SecureStorage::setInstance(nullptr);
    }

    template <typename Api> Api api() { return Api(network.get(), &tokens); }
    // Signs the account in on the client side without a request.
    void signIn(const QString& email) { runTask(tokens.saveSessionCookie(panel.issueSession(email))); }
    int tokenExpiredCount() {
        QCoreApplication::processEvents();
        int n = 0;
        for (const auto& e : events)
            n += e.type == SubscriptionEventType::tokenExpired ? 1 : 0;
        return n;
    }
    QString formValue(const QString& path, const QString& key) const {
        for (const auto& [k, v] : panel.lastForm(path)) {
            if (k == key)
                return v;
        }
        return QStringLiteral("<absent>");
    }
    QStringList formKeys(const QString& path) const {
        QStringList keys;
        for (const auto& pair : panel.lastForm(path))
            keys.append(pair.first);
        return keys;
    }
};

inline const QString kSsEmail = QStringLiteral("alice@example.com");
inline const QString kSsPassword = QStringLiteral("alice-password-1");
