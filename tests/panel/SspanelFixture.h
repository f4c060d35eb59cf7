/*
 * Sets up a running fake panel and the client objects that talk to it, and offers helpers to sign
 * in and to look at what was sent or broadcast. The constructor starts the panel, copies its URLs
 * into the configuration, builds the network service and then subscribes to the event bus. Bus
 * events gather in a list that the helpers count.
 */
#pragma once

#include "support/AsyncTest.h"
#include "support/FakeNetworkEnvironment.h"
#include "support/FakeSspanelServer.h"
#include "support/ScopedAppConfig.h"
#include "support/ScopedInstance.h"

#include "net/NetworkService.h"
#include "panel/UserApi.h"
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
    // Members are destroyed in reverse order, so each scope ends before the object it installs,
    // and the directory goes after the stores whose files it holds.
    QTemporaryDir dir;
    SecureStorage store{dir.filePath("secure.dat")};
    ScopedInstance<SecureStorage> storeScope{&store};
    PreferenceStore prefs{dir.filePath("prefs.ini")};
    ScopedInstance<PreferenceStore> prefsScope{&prefs};
    TokenService tokens;
    ScopedInstance<TokenService> tokensScope{&tokens};
    FakeCoreRouteState core;
    FakeNetworkConfig netConfig;
    FakeSessionHooks session;
    ScopedAppConfig appConfig{ScopedAppConfig::withPanel(PanelType::sspanelMetron)};
    FakeSspanelServer panel;
    std::unique_ptr<NetworkService> network;
    std::optional<ScopedInstance<NetworkService>> networkScope;
    std::unique_ptr<UserApi> userApi; // the user API an AuthService of the test is built over
    QList<SubscriptionEvent> events;
    SubscriptionEventBus::Subscription listening;
    QObject context;

    explicit SspanelFixture(int ports = 1) {
        netConfig.type = QStringLiteral("sspanelMetron");
        // A constructor cannot return a failure, so it throws; a test must not run without its
        // panel.
        if (!panel.start(ports))
            throw std::runtime_error("fake panel did not start");
        for (int i = 0; i < ports; ++i)
            netConfig.urls.append(panel.baseUrl(i));
        network = std::make_unique<NetworkService>();
        // Three seconds keep a silent server from stalling the test run.
        network->connectTimeoutMs = 3000;
        network->receiveTimeoutMs = 3000;
        network->init();
        networkScope.emplace(network.get());
        userApi = std::make_unique<UserApi>(network.get(), &tokens, appConfig.service());
        // The callback captures this, so the fixture must stay where it was built, and the
        // destructor cancels the subscription before the list goes away.
        listening = SubscriptionEventBus::instance()->listen(
            &context, [this](const SubscriptionEvent& e) { events.append(e); });
    }
    ~SspanelFixture() { listening.cancel(); }

    template <typename Api> Api api() { return Api(network.get(), &tokens); }
    // Signs the account in on the client side without a request.
    void signIn(const QString& email) { runTask(tokens.saveSessionCookie(panel.issueSession(email))); }
    // Delivers pending events first, then counts since the fixture was built, not since the last
    // call.
    int tokenExpiredCount() {
        QCoreApplication::processEvents();
        int n = 0;
        for (const auto& e : events)
            n += e.type == SubscriptionEventType::tokenExpired ? 1 : 0;
        return n;
    }
    // The marker tells a missing field from an empty one. With a repeated key the first value
    // wins.
    QString formValue(const QString& path, const QString& key) const {
        for (const auto& [k, v] : panel.lastForm(path)) {
            if (k == key)
                return v;
        }
        return QStringLiteral("<absent>");
    }
    // Keeps the order and any repeats of the form as sent.
    QStringList formKeys(const QString& path) const {
        QStringList keys;
        for (const auto& pair : panel.lastForm(path))
            keys.append(pair.first);
        return keys;
    }
};

inline const QString kSsEmail = QStringLiteral("alice@example.com");
inline const QString kSsPassword = QStringLiteral("alice-password-1");
