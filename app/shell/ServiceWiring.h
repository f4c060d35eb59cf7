#pragma once

#include "shell/AppServices.h"

#include <QStringList>

// The composition root's wiring: each layer reads the layers above it only through the small
// interfaces it declares; these put the implementations over the application's services in place.

// What a run may set before start-up builds the services; empty values keep the build's own.
struct StartupOptions {
    // Where the configuration document is fetched from, in place of the build's object storage
    // (a run against a local panel).
    QStringList configDocumentUrls;
};
StartupOptions& startupOptions();

// The app-wide objects below the panel, built in order over each other and installed before anything
// reaches them: this system's backends, the host's channels, the secure store, the configuration
// service, the core and its controller, the core configuration builder (tests run with the same).
void installBaseServices();
// The ports every run needs from its first line on (tests run with the same).
void installServicePorts();
// The panel facades, the sign-in service, the account actions, the PPanel site settings and the
// subscription and proxy services over them, built over the app-wide network and token services
// and installed before anything reaches them (a test builds its own instead).
void installAppWideServices();
// The session's view for the network layer: the signed-in token, the sign-out of an expired
// session through the authentication service, the run's User-Agent.
void installSessionHooks();
// The hooks the services above reach through: the panel type the session service asks about, and
// the sign-out steps of the services above the authentication service (the subscription cache).
void wireServiceHooks();
// The app's own requests follow the core: when it comes up or goes down, the network service
// chooses its route again.
void installRouteUpdates();
// Once the configuration service runs, API endpoints move through its endpoint manager.
void installEndpointSelection();
// The record of the services the screens use, over the application's services.
AppServices buildAppServices();
// The services a configuration reload stops, clears and starts again.
void installReloadHooks();
