#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

// The connection settings, custom rules and DNS overrides are kept in the encrypted secure store.
// This is the one place that reaches it from the connection code.
namespace SecureSettings {
QCoro::Task<std::optional<QString>> read(const QString& key);
// False when the value could not be persisted.
QCoro::Task<bool> write(const QString& key, const QString& value);
QCoro::Task<bool> remove(const QString& key);

// Until the encrypted store is linked in, values live in memory for the run; tests clear them.
void clearForTests();
} // namespace SecureSettings
