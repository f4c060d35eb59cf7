/*
 * Sets up the client's storage, tokens, network and sign-in around a fake panel on loopback, so
 * that a test can make real requests and then look at what arrived. The members build on one
 * another in the order they are declared, and the constructor adds those that need the panel's
 * address. Session events from the bus are collected in a list, and cleanups are counted, for the
 * tests to inspect. The panel type has to be the same in the configuration and the network
 * settings, so it is set through one method.
 */
#pragma once

#include "support/AsyncTest.h"
#include "support/FakeNetworkEnvironment.h"
#include "support/FakeTokenPanel.h"
#include "support/ScopedAppConfig.h"
#include "support/ScopedInstance.h"

#include "auth/AuthService.h"
#include "net/NetworkService.h"
#include "panel/UserApi.h"
#include "session/SubscriptionEventBus.h"
#include "session/TokenService.h"
#include "shell/TokenSessionHooks.h"
#include "storage/PreferenceStore.h"
#include "storage/SecureStorage.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Gives the client's type for a server family. The documented family has no type of its own and
// runs as v2board through the default branch.
inline PanelType panelTypeFor(FakePanelFamily family) {
    switch (family) {
    case FakePanelFamily::v2boardXiao:
        return PanelType::v2boardXiao;
    case FakePanelFamily::v3board:
        return PanelType::v3board;
    case FakePanelFamily::xboard:
        return PanelType::xboard;
    default:
        return PanelType::v2board;
    }
}

// A fake token-style panel on loopback and a client stack pointed at it: fresh secure store,
// preference store, token service, network service and configuration for each test.
struct PanelFixture {
    // Declared first and so destroyed last: the stores below keep their files in this directory.
    QTemporaryDir dir;
    SecureStorage store{dir.filePath("secure.dat")};
    ScopedInstance<SecureStorage> storeScope{&store};
    PreferenceStore prefs{dir.filePath("prefs.ini")};
    ScopedInstance<PreferenceStore> prefsScope{&prefs};
    TokenService tokens;
    ScopedInstance<TokenService> tokensScope{&tokens};
    FakeCoreRouteState core;
    FakeNetworkConfig netConfig;
    TokenSessionHooks session;
    ScopedInstance<SessionHooks> sessionScope{&session};
    ScopedAppConfig appConfig;
    FakeTokenPanel panel;
    std::unique_ptr<NetworkService> network;
    std::unique_ptr<UserApi> api;
    int proxyCleanups = 0;
    // Only the first step counts its runs; the rest do nothing, so a test sees that a cleanup took
    // place without side effects.
    SessionCleanup cleanup{[this]() -> QCoro::Task<> {
                               ++proxyCleanups;
                               co_return;
                           },
                           [] {}, []() -> QCoro::Task<> { co_return; }, [] {}};
    std::unique_ptr<AuthService> auth;
    // Optional because the service it registers does not exist until the constructor body has run.
    std::optional<ScopedInstance<AuthService>> authScope;
    QList<SubscriptionEvent> events;
    SubscriptionEventBus::Subscription listening;
    QObject context;

    // The panel must be listening before its addresses are read, and the services are built from
    // the network up. With two ports the client gets two endpoints of the same panel.
    explicit PanelFixture(FakePanelFamily family = FakePanelFamily::documented, int ports = 1)
        : panel(family) {
        setPanelType(panelTypeFor(family));
        if (!panel.start(ports))
            throw std::runtime_error("fake panel did not start");
        for (int i = 0; i < ports; ++i)
            netConfig.urls.append(panel.baseUrl(i));
        network = std::make_unique<NetworkService>();
        // Three seconds per step keeps a failing test short. The limits are set before init.
        network->connectTimeoutMs = 3000;
        network->receiveTimeoutMs = 3000;
        network->fallbackExecutor().stepTimeoutMs = 3000;
        network->fallbackExecutor().directTimeoutMs = 3000;
        network->init();
        api = std::make_unique<UserApi>(network.get(), &tokens, appConfig.service());
        auth = std::make_unique<AuthService>(&tokens, api.get(), &cleanup);
        authScope.emplace(auth.get());
        listening = SubscriptionEventBus::instance()->listen(
            &context, [this](const SubscriptionEvent& e) { events.append(e); });
    }
    // Ends the subscription while the event list still exists, as the callback writes into it.
    ~PanelFixture() { listening.cancel(); }

    void setPanelType(PanelType type) {
        appConfig.set(ScopedAppConfig::withPanel(type));
        netConfig.type = panelTypeName(type);
    }
    // Signs the account in on the client side without a request.
    void signIn(const QString& email) { runTask(tokens.saveToken(panel.issueSession(email))); }
    // Lets queued bus deliveries run.
    void flushEvents() { QCoreApplication::processEvents(); }
    // Deliveries are queued, so counting without running the event loop first could miss an event
    // already sent.
    int tokenExpiredCount() {
        flushEvents();
        int n = 0;
        for (const auto& e : events)
            n += e.type == SubscriptionEventType::tokenExpired ? 1 : 0;
        return n;
    }
    // Gives a null Json both when no request reached the path and when the last body was not JSON;
    // a test that must tell these apart has to look at the requests.
    Json lastBody(const QString& path) const {
        const auto requests = panel.requestsTo(path);
        if (requests.isEmpty())
            return Json();
        return json::parse(requests.last().body).value_or(Json());
    }
};

// QTest columns of these types need a metatype; the declarations have to come before their use in
// addColumn.
Q_DECLARE_METATYPE(TestResponse)
Q_DECLARE_METATYPE(Json)
Q_DECLARE_METATYPE(FakePanelFamily)

// A "family" column with one row per server family.
inline void addServerFamilies() {
    QTest::addColumn<FakePanelFamily>("family");
    // The documented family is left out, so tests that want it name it themselves.
    for (auto family : {FakePanelFamily::v2board, FakePanelFamily::v2boardXiao, FakePanelFamily::v3board,
                        FakePanelFamily::xboard})
        QTest::newRow(qPrintable(fakePanelFamilyName(family))) << family;
}
