#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

// The e-mail and password the sign-in screen remembers when the user asks for it.
struct SavedCredentials {
    QString email;
    QString password;

    // The pair when "remember_password" is on and both are stored non-empty; never fails.
    static QCoro::Task<std::optional<SavedCredentials>> load();
};
