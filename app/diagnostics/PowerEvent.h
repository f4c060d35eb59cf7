#pragma once

#include <StandardMethodCodec.h>

class BinaryMessenger;

// Logs the sleep and wake notices the host sends on "io.orvane.app/power_events".
class PowerEvent {
public:
    static inline const QString channelName = QStringLiteral("io.orvane.app/power_events");
    // First call only.
    static void registerListener(BinaryMessenger* messenger);
    static MethodResponse handle(const MethodCall& call);
};
