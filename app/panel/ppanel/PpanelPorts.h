#pragma once

#include "panel/SupportPorts.h"

// The PPanel clients behind the dialect ports, on the given network and token services.
class PpanelSiteConfig;
std::unique_ptr<PpanelUserPort> makePpanelUserClient(NetworkService* network, TokenService* tokens,
                                                     PpanelSiteConfig& site);
std::unique_ptr<PpanelTicketPort> makePpanelTicketClient(NetworkService* network, TokenService* tokens);
std::unique_ptr<PpanelInvitePort> makePpanelInviteClient(NetworkService* network, TokenService* tokens,
                                                         PpanelSiteConfig& site);

// The localised text of a facade operation that PPanel has no route for.
QString ppanelUnsupportedText();

class NoticeCache;
class PanelStatePort;
class PpanelSubscriptionState;
// Hands the configuration layer the PPanel state to clear on a panel change (the site settings,
// the subscription choice and the notice cache), and the money formatting its currency symbol,
// all over the objects given (which outlive the run). Called once by start-up.
void installPpanelBackend(PpanelSiteConfig& site, PpanelSubscriptionState& subscriptions,
                          NoticeCache& notices);
// The PPanel state start-up installs, over the given objects (for a test to put in place on its
// own).
std::unique_ptr<PanelStatePort>
makePpanelPanelState(PpanelSiteConfig& site, PpanelSubscriptionState& subscriptions, NoticeCache& notices);
