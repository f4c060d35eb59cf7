/*
 * Keeps preferences as text in an INI file through QSettings. Numbers and flags are converted on
 * top of getString() and setString(), so a subclass overriding those two changes the typed
 * accessors too.
 */
#include "storage/PreferenceStore.h"

#include "base/AppPaths.h"

#include <QSettings>

PreferenceStore::PreferenceStore(const QString& filePath)
    : m_settings(std::make_unique<QSettings>(
          filePath.isEmpty() ? AppPaths::supportDir() + QStringLiteral("/preferences.ini") : filePath,
          QSettings::IniFormat)) {}

// Defined here because destroying the unique_ptr needs the complete QSettings type, which the
// header only declares.
PreferenceStore::~PreferenceStore() = default;

std::optional<QString> PreferenceStore::getString(const QString& key) const {
    const QVariant v = m_settings->value(key);
    if (!v.isValid())
        return std::nullopt;
    return v.toString();
}

void PreferenceStore::setString(const QString& key, const QString& value) {
    m_settings->setValue(key, value);
    m_settings->sync();
}

bool PreferenceStore::contains(const QString& key) const {
    return m_settings->contains(key);
}

void PreferenceStore::remove(const QString& key) {
    m_settings->remove(key);
    m_settings->sync();
}

std::optional<qint64> PreferenceStore::getInt(const QString& key) const {
    const auto s = getString(key);
    if (!s)
        return std::nullopt;
    // Text that is not a whole qint64, such as "12x", gives nullopt like a missing key, not 0.
    bool ok = false;
    const qint64 v = s->toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

namespace {}
