/*
 * Keeps the settings as strings in one process-wide hash that read, write, remove and
 * clearForTests share; an absent key reads as nullopt, which stays distinct from a stored empty
 * string.
 */
#include "SecureSettings.h"

#include <QHash>

namespace {
QHash<QString, QString>& values() {
    static QHash<QString, QString> map;
    return map;
}
} // namespace

namespace SecureSettings {

QCoro::Task<std::optional<QString>> read(const QString& key) {
    const auto it = values().constFind(key);
    if (it == values().constEnd())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<bool> write(const QString& key, const QString& value) {
    values().insert(key, value);
    co_return true;
}

QCoro::Task<bool> remove(const QString& key) {
    values().remove(key);
    co_return true;
}

void clearForTests() {
    values().clear();
}

} // namespace SecureSettings
