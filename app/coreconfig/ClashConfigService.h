#pragma once

#include <QString>

#include <optional>

// Builds the text of the core's configuration. Holds the process-wide values every configuration
// of one run shares: the controller secret and the IPv6 switches.
class ClashConfigService {
public:
    static ClashConfigService* instance();

    // The short app word: the default name of the main proxy group and "$app_name".
    static QString appShortName();
    static QString appShortNameOf(const QString& bundleId);

    // The controller secret of this run: made with the first configuration, never replaced.
    static std::optional<QString> controllerSecret();
    // Draws a new 16-character secret and keeps it for the run.
    static QString randomSecret();
    // The secret, drawing it first when this run has none yet.
    static QString ensureControllerSecret();

    static bool userIpv6();
    static void setUserIpv6(bool on);
    static bool tunAutoIpv6();
    static void setTunAutoIpv6(bool on);
};
