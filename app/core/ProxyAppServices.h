#pragma once

class AppConfigService;
class Clock;
class CoreController;
class CoreInstaller;
class NetworkService;
class PreProxyService;
class ProxyPortService;
class SubscriptionEventBus;
class TokenService;

// The app-wide services the proxy service's standard parts run over. Start-up builds them first
// and hands them in; the parts keep the references for the whole run.
struct ProxyAppServices {
    CoreController& controller;
    AppConfigService& config;
    const Clock& clock;
    TokenService& tokens;
    SubscriptionEventBus& events;
    NetworkService& network;
    PreProxyService& preProxy;
    ProxyPortService& ports;
    CoreInstaller& installer;
};
