/*
 * Wires the client services to fakes so that a test can call a client API and then inspect what
 * the panel received. Members depend on one another in declaration order: a store or service comes
 * first and the scope that installs it later, so destruction, which runs in reverse, ends the
 * scope before its target. Whatever needs the panel's address is finished in the constructor body.
 * A test signs in, runs a task, then looks at the result, the last body sent or the events
 * collected.
 */
#pragma once

#include "support/AsyncTest.h"
#include "support/FakeClock.h"
#include "support/FakeNetworkEnvironment.h"
#include "support/FakePpanelServer.h"
#include "support/ScopedAppConfig.h"
#include "support/ScopedInstance.h"

#include "auth/AuthService.h"
#include "net/NetworkService.h"
#include "panel/UserApi.h"
#include "panel/ppanel/PpanelSiteConfig.h"
#include "panel/ppanel/PpanelSubscriptionState.h"
#include "panel/ppanel/PpanelUserApi.h"
#include "session/SubscriptionEventBus.h"
#include "session/TokenService.h"
#include "shell/TokenSessionHooks.h"
#include "storage/PreferenceStore.h"
#include "storage/SecureStorage.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

// A fake PPanel server on loopback and a client stack pointed at it, installed as the
// application-wide services (the facades build their PPanel clients on those).
struct PpanelFixture {
    QTemporaryDir dir;
    SecureStorage store{dir.filePath("secure.dat")};
    ScopedInstance<SecureStorage> storeScope{&store};
    PreferenceStore prefs{dir.filePath("prefs.ini")};
    ScopedInstance<PreferenceStore> prefsScope{&prefs};
    FakeClock clock;
    TokenService tokens;
    ScopedInstance<TokenService> tokensScope{&tokens};
    FakeCoreRouteState core;
    FakeNetworkConfig netConfig;
    TokenSessionHooks session;
    ScopedInstance<SessionHooks> sessionScope{&session};
    ScopedAppConfig appConfig;
    FakePpanelServer panel;
    // Created in the initialiser, not in the constructor body, because site below takes the raw
    // pointer while it is being built.
    std::unique_ptr<NetworkService> network = std::make_unique<NetworkService>();
    std::optional<ScopedInstance<NetworkService>> networkScope;
    PpanelSiteConfig site{network.get(), &tokens};
    PpanelSubscriptionState subscriptions;
    std::unique_ptr<UserApi> userApi;
    SessionCleanup cleanup{[]() -> QCoro::Task<> { co_return; }, [] {},
                           [this]() -> QCoro::Task<> { co_await subscriptions.clear(); },
                           [this] { site.clear(); }};
    std::unique_ptr<AuthService> auth;
    std::optional<ScopedInstance<AuthService>> authScope;
    ScopedInstance<PpanelSiteConfig> siteScope{&site};
    ScopedInstance<PpanelSubscriptionState> subscriptionsScope{&subscriptions};
    QList<SubscriptionEvent> events;
    SubscriptionEventBus::Subscription listening;
    QObject context;

    // The fake clock and the panel start at the same millisecond, so times from one side can be
    // compared with the other.
    PpanelFixture() : clock(1'800'000'000'000), panel(1'800'000'000'000) {
        // The panel has to be running before its base URL goes into the two configurations below;
        // a failed start throws and ends construction.
        if (!panel.start())
            throw std::runtime_error("fake PPanel server did not start");
        netConfig.urls.append(panel.baseUrl());
        netConfig.type = QStringLiteral("ppanel");
        appConfig.set(ScopedAppConfig::withPanel(
            PanelType::ppanel, [this](AppConfig& c) { c.apiSettings.urls = {panel.baseUrl()}; }));
        // The limits are lowered to 3 seconds before init(), so an unanswered request does not
        // hold up a test for long.
        network->connectTimeoutMs = 3000;
        network->receiveTimeoutMs = 3000;
        network->fallbackExecutor().stepTimeoutMs = 3000;
        network->fallbackExecutor().directTimeoutMs = 3000;
        network->init();
        networkScope.emplace(network.get());
        userApi = std::make_unique<UserApi>(network.get(), &tokens, appConfig.service(), &site);
        auth = std::make_unique<AuthService>(&tokens, userApi.get(), &cleanup);
        authScope.emplace(auth.get());
        listening = SubscriptionEventBus::instance()->listen(
            &context, [this](const SubscriptionEvent& e) { events.append(e); });
    }
    // Cancelled before any member is destroyed, since the callback appends to events through this.
    ~PpanelFixture() { listening.cancel(); }

    PpanelUserApi api() { return PpanelUserApi(network.get(), &tokens, site); }
    void signIn(const QString& email) { runTask(tokens.saveToken(panel.issueSession(email))); }
    // Pending Qt events are processed first, so notices that are still queued get counted too.
    int tokenExpiredCount() {
        QCoreApplication::processEvents();
        int n = 0;
        for (const auto& e : events)
            n += e.type == SubscriptionEventType::tokenExpired ? 1 : 0;
        return n;
    }
    // Gives a null Json both when the path was never requested and when the last body does not
    // parse.
    Json lastBody(const QString& path) const {
        const auto requests = panel.requestsTo(path);
        if (requests.isEmpty())
            return Json();
        return json::parse(requests.last().body).value_or(Json());
    }
};
