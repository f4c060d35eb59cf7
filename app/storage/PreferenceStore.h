#pragma once

#include "base/AppWide.h"

#include <QString>

#include <memory>
#include <optional>

class QSettings;

// The platform's plain preference store. It keeps only a few flags and timestamps and the legacy
// keys that their owners move into SecureStorage; everything else lives in SecureStorage.
class PreferenceStore : public AppWide<PreferenceStore> {
public:
    // Backed by "preferences.ini" in the application-support directory unless a path is given.
    explicit PreferenceStore(const QString& filePath = {});
    // Start-up installs the app's store before anything reads a preference.
    static constexpr const char* kInstalledByStartup = "PreferenceStore";
    virtual ~PreferenceStore();

    virtual std::optional<QString> getString(const QString& key) const;
    virtual void setString(const QString& key, const QString& value);
    virtual bool contains(const QString& key) const;
    virtual void remove(const QString& key);

    std::optional<qint64> getInt(const QString& key) const;
    void setInt(const QString& key, qint64 value) { setString(key, QString::number(value)); }
    bool getBool(const QString& key) const { return getString(key) == QStringLiteral("true"); }
    void setBool(const QString& key, bool value) {
        setString(key, value ? QStringLiteral("true") : QStringLiteral("false"));
    }

private:
    std::unique_ptr<QSettings> m_settings;
};
