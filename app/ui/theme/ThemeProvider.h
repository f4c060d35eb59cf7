#pragma once

#include "config/ThemeConfig.h"

#include <QColor>
#include <QCoroTask>
#include <QObject>

#include <optional>

class SecureStorage;

enum class ThemeMode { system, light, dark };

// Where the theme choices persist (the secure store in the app, a map in tests).
class ThemeStore {
public:
    virtual ~ThemeStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<bool> write(QString key, QString value) = 0;
    virtual QCoro::Task<bool> remove(QString key) = 0;
};

class SecureThemeStore : public ThemeStore {
public:
    explicit SecureThemeStore(SecureStorage& storage) : m_storage(storage) {}
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<bool> write(QString key, QString value) override;
    QCoro::Task<bool> remove(QString key) override;

private:
    SecureStorage& m_storage;
};

// The user's appearance choices (mode, preset, custom colour) over the provider's theme section;
// derives the effective theme configuration into OrvaneTheme and emits changed() after each change.
// Choices apply at once; their storage runs in the background.
class ThemeProvider : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool initialized READ initialized NOTIFY changed)
    Q_PROPERTY(bool customColorSelected READ isCustomColorSelected NOTIFY changed)
    Q_PROPERTY(bool allowUserCustomTheme READ allowUserCustomTheme NOTIFY changed)

public:
    static constexpr auto keyMode = "theme_mode";
    static constexpr auto keyPreset = "selected_theme_preset";
    static constexpr auto keyCustomColor = "custom_theme_color";
    static constexpr auto customId = "custom";

    explicit ThemeProvider(ThemeStore& store, QObject* parent = nullptr);

    static const QList<ThemePreset>& builtInPresets();
    static QString modeText(std::optional<ThemeMode> mode);

    // Loads the stored choices once; applies nothing.
    QCoro::Task<> init();
    void applyThemeConfig(const ThemeConfig& config);

    bool initialized() const { return m_initialized; }
    std::optional<ThemeMode> themeMode() const { return m_mode; }
    const ThemeConfig& themeConfig() const { return m_config; }
    const std::optional<QString>& selectedPresetId() const { return m_presetId; }
    std::optional<QRgb> customColor() const { return m_customColor; }
    QList<ThemePreset> presets() const;
    std::optional<ThemePreset> currentPreset() const;
    bool isCustomColorSelected() const;
    bool allowUserCustomTheme() const { return m_config.allowUserCustomTheme; }
    // Dark for a stored dark mode, or for system (or unset) when the system looks dark.
    bool isDark(bool systemDark) const;

public slots:
    void selectPreset(const ThemePreset& preset);
    void selectCustomColor(const QColor& color);
    void resetToConfigColors();
    void setThemeMode(ThemeMode mode);
    void cycleThemeMode();

signals:
    void changed();

private:
    void applyTheme();
    void store(const char* key, std::optional<QString> value);

    ThemeStore& m_store;
    bool m_initialized = false;
    std::optional<ThemeMode> m_mode;
    ThemeConfig m_config;
    std::optional<QString> m_presetId;
    std::optional<QRgb> m_customColor;
};
