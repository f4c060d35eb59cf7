#pragma once

#include "base/Json.h"

#include <QString>
#include <QStringList>

#include <optional>

// The panel's public registration and sign-in settings, from the token-style guest configuration
// or from the PPanel site configuration.
struct PanelConfig {
    bool isEmailVerify = false;
    bool isInviteForce = false;
    std::optional<QString> tosUrl;
    std::optional<QString> appName;
    std::optional<QString> appDescription;
    std::optional<QString> appUrl;
    bool isRegister = true;
    QStringList emailWhitelist;
    std::optional<QString> telegramBotName;
    qint64 verifyCodeInterval = 60; // seconds
    // Captchas the client cannot show (PPanel's three; on token-style panels registration's).
    bool loginVerify = false;
    bool registerVerify = false;
    bool resetPasswordVerify = false;

    // Both raise JsonFormatError on a member of the wrong kind.
    static PanelConfig fromJson(const Json& obj);
    static PanelConfig fromPpanelSiteConfig(const Json& obj);
    Json toJson() const;
    QString toString() const;
    bool operator==(const PanelConfig&) const = default;
};
