#pragma once

struct AppServices;
class Navigator;

// Adds the routes of every built screen to the root navigator; a route added here replaces the
// placeholder page of the same name.
void registerAppRoutes(Navigator& navigator, AppServices& services);
