#pragma once

#include "panel/SupportPorts.h"

// The PPanel clients behind the dialect ports, on the given network and token services.
std::unique_ptr<PpanelUserPort> makePpanelUserClient(NetworkService* network, TokenService* tokens);
std::unique_ptr<PpanelTicketPort> makePpanelTicketClient(NetworkService* network, TokenService* tokens);
std::unique_ptr<PpanelInvitePort> makePpanelInviteClient(NetworkService* network, TokenService* tokens);

// The localised text of a facade operation that PPanel has no route for.
QString ppanelUnsupportedText();

// Hands the configuration layer the PPanel state to clear on a panel change, and the money
// formatting its currency symbol. Called once by start-up.
void installPpanelBackend();
class PanelStatePort;
// The PPanel state start-up installs (for a test to put in place on its own).
PanelStatePort& ppanelPanelState();
