#pragma once

#include <QString>

#include <optional>

// The controller's bearer secret of this run: drawn with the first configuration, never replaced,
// and sent by every controller request.
class ControllerSecret {
public:
    static std::optional<QString> current();
    // Draws a new 16-character secret and keeps it for the run.
    static QString draw();
    // The secret, drawing it first when this run has none yet.
    static QString ensure();
};
