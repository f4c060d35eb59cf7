/*
 * Reads the remembered sign-in pair, checking the plain preference flag first so that
 * SecureStorage is not touched while the flag is off.
 */
#include "storage/SavedCredentials.h"

#include "base/AppLog.h"
#include "storage/PreferenceStore.h"
#include "storage/SecureStorage.h"

QCoro::Task<std::optional<SavedCredentials>> SavedCredentials::load() {
    try {
        if (!PreferenceStore::instance()->getBool(QStringLiteral("remember_password")))
            co_return std::nullopt;
        const QString email =
            (co_await SecureStorage::read(QStringLiteral("secure_saved_email"))).value_or(QString());
        const QString password =
            (co_await SecureStorage::read(QStringLiteral("secure_saved_password"))).value_or(QString());
        // A half-stored pair counts as none, so a caller never gets an e-mail without its
        // password.
        if (email.isEmpty() || password.isEmpty())
            co_return std::nullopt;
        co_return SavedCredentials{email, password};
    } catch (const std::exception& e) {
        // Falls through to nullopt, so a failed read looks to the caller like nothing saved.
        appLog(QStringLiteral("[SavedCredentials] 读取凭据失败: %1").arg(errorText(e)));
    }
    co_return std::nullopt;
}
