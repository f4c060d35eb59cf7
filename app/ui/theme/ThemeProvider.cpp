/*
 * Turns the provider's theme section and the user's stored choices into one effective
 * configuration, read through OrvaneTheme::current(). init() loads the choices into members,
 * applyThemeConfig() combines them with the provider's section, and the select and reset slots do
 * so again on each pick. These publish through OrvaneTheme::update() before emitting changed(), so
 * a listener already reads the new colours. init() has to finish before applyThemeConfig(): it
 * neither publishes nor emits, and would overwrite a default preset adopted earlier. Writes to the
 * store run detached and the slots don't wait for them.
 */
#include "ui/theme/ThemeProvider.h"

#include "ui/theme/OrvaneTheme.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "storage/SecureStorage.h"

#include <QPointer>

namespace {
ThemeConfig g_current;

QString orNull(const std::optional<QString>& v) {
    return v ? *v : QStringLiteral("null");
}

ThemePreset builtIn(const char* id, const char* name, const char* primary, const char* dark,
                    const char* light) {
    ThemePreset p;
    p.id = QString::fromUtf8(id);
    p.name = QString::fromUtf8(name);
    p.primary = QString::fromUtf8(primary);
    p.darkBackground = QString::fromUtf8(dark);
    p.lightBackground = QString::fromUtf8(light);
    return p;
}
} // namespace

const ThemeConfig& OrvaneTheme::current() {
    return g_current;
}

void OrvaneTheme::update(const ThemeConfig& config) {
    g_current = config;
    appLog(QStringLiteral("[OrvaneTheme] 配置已更新: primary=%1, darkBg=%2, lightBg=%3, csIcon=%4")
               .arg(orNull(config.primary), orNull(config.darkBackground), orNull(config.lightBackground),
                    orNull(config.brandCustomerServiceIcon)));
}

QCoro::Task<std::optional<QString>> SecureThemeStore::read(QString key) {
    return m_storage.get(std::move(key));
}
QCoro::Task<bool> SecureThemeStore::write(QString key, QString value) {
    return m_storage.set(std::move(key), std::move(value));
}
QCoro::Task<bool> SecureThemeStore::remove(QString key) {
    return m_storage.erase(std::move(key));
}

ThemeProvider::ThemeProvider(ThemeStore& store, QObject* parent) : QObject(parent), m_store(store) {}

const QList<ThemePreset>& ThemeProvider::builtInPresets() {
    static const QList<ThemePreset> presets{
        builtIn("green", "翡翠绿", "#4ADE80", "#0F0F1A", "#F8FAFC"),
        builtIn("blue", "天际蓝", "#3B82F6", "#0A1628", "#F0F7FF"),
        builtIn("purple", "星空紫", "#8B5CF6", "#1A0F28", "#F5F3FF"),
        builtIn("orange", "落日橙", "#F59E0B", "#1A1408", "#FFFBEB"),
        builtIn("pink", "樱花粉", "#EC4899", "#1A0F14", "#FDF2F8"),
    };
    return presets;
}

// Doubles as the storage format: setThemeMode() writes this text and init() matches against it, so
// changing a string makes modes saved earlier unreadable. The "null" of an unset mode is for the
// log and matches no mode.
QString ThemeProvider::modeText(std::optional<ThemeMode> mode) {
    if (!mode)
        return QStringLiteral("null");
    switch (*mode) {
    case ThemeMode::dark:
        return QStringLiteral("ThemeMode.dark");
    case ThemeMode::light:
        return QStringLiteral("ThemeMode.light");
    case ThemeMode::system:
        break;
    }
    return QStringLiteral("ThemeMode.system");
}

QCoro::Task<> ThemeProvider::init() {
    if (m_initialized)
        co_return;
    // Start-up builds a new provider over a new store when the secure store is replaced: this one
    // and its store may go while a read runs.
    const QPointer<ThemeProvider> self(this);
    ThemeStore& store = m_store;
    const std::optional<QString> mode = co_await store.read(QString::fromLatin1(keyMode));
    if (!self)
        co_return;
    // A missing or unknown text leaves m_mode alone; while unset, it counts as system in isDark()
    // and cycleThemeMode().
    for (ThemeMode m : {ThemeMode::dark, ThemeMode::light, ThemeMode::system})
        if (mode && *mode == modeText(m))
            m_mode = m;
    const std::optional<QString> preset = co_await store.read(QString::fromLatin1(keyPreset));
    if (!self)
        co_return;
    m_presetId = preset;
    const std::optional<QString> color = co_await store.read(QString::fromLatin1(keyCustomColor));
    if (!self)
        co_return;
    if (color) {
        bool ok = false;
        // The colour is stored in decimal, as selectCustomColor() writes it: 4282090230 is
        // 0xFF3B82F6. Text that isn't a number is dropped, and so are values past 32 bits, such as
        // 4294967296, which the cast to QRgb would cut to another colour.
        const qulonglong value = color->toULongLong(&ok);
        if (ok && value <= 0xFFFFFFFFull)
            m_customColor = QRgb(value);
    }
    m_initialized = true;
    appLog(QStringLiteral("[ThemeProvider] 初始化完成: mode=%1, preset=%2, hasCustomColor=%3")
               .arg(modeText(m_mode), orNull(m_presetId),
                    m_customColor ? QStringLiteral("true") : QStringLiteral("false")));
}

void ThemeProvider::applyThemeConfig(const ThemeConfig& config) {
    m_config = config;
    if (config.isAdvanced() && !config.allowUserCustomTheme) {
        appLog(QStringLiteral("[ThemeProvider] 高级模式 + 禁用自定义：忽略缓存，使用配置文件颜色"));
        // The stored keys stay: a later run that allows customisation applies them again.
        m_presetId.reset();
        m_customColor.reset();
        OrvaneTheme::update(m_config);
    } else {
        if (config.isAdvanced() && !m_presetId) {
            appLog(QStringLiteral("[ThemeProvider] 高级模式：使用 colors 配置作为默认"));
        } else if (!config.isAdvanced() && !m_presetId && config.defaultPresetId) {
            // The default is held in memory and not stored, so the next run doesn't take it for a
            // user's choice and can follow a changed default.
            m_presetId = config.defaultPresetId;
            appLog(QStringLiteral("[ThemeProvider] 简单模式：应用默认预设: %1").arg(*m_presetId));
        }
        applyTheme();
        appLog(QStringLiteral(
                   "[ThemeProvider] 主题配置已更新: allowUserCustom=%1, presets=%2, selectedPreset=%3")
                   .arg(config.allowUserCustomTheme ? QStringLiteral("true") : QStringLiteral("false"))
                   .arg(config.presets.size())
                   .arg(orNull(m_presetId)));
    }
    emit changed();
}

QList<ThemePreset> ThemeProvider::presets() const {
    return m_config.presets.isEmpty() ? builtInPresets() : m_config.presets;
}

// Gives nothing for the custom id, and also for a stored id that the current list lacks, for
// example once the provider's presets replace the built-in ones; applyTheme() then publishes the
// plain configuration.
std::optional<ThemePreset> ThemeProvider::currentPreset() const {
    if (!m_presetId || *m_presetId == QLatin1String(customId))
        return std::nullopt;
    for (const ThemePreset& p : presets())
        if (p.id == *m_presetId)
            return p;
    return std::nullopt;
}

bool ThemeProvider::isCustomColorSelected() const {
    // Both are needed: id and colour are stored under separate keys, so the id can be loaded
    // without a usable colour.
    return m_presetId && *m_presetId == QLatin1String(customId) && m_customColor.has_value();
}

bool ThemeProvider::isDark(bool systemDark) const {
    const ThemeMode mode = m_mode.value_or(ThemeMode::system);
    return mode == ThemeMode::dark || (mode == ThemeMode::system && systemDark);
}

void ThemeProvider::applyTheme() {
    if (isCustomColorSelected()) {
        // Eight digits with leading zeros keep the alpha byte in place, in the #AARRGGBB form that
        // QColor parses: 0x0A3B82F6 becomes #0A3B82F6, not a seven-digit text. Only the primary is
        // replaced; the backgrounds stay the provider's.
        const QString text = QStringLiteral("#%1").arg(*m_customColor, 8, 16, QLatin1Char('0')).toUpper();
        appLog(QStringLiteral("[ThemeProvider] 应用自定义颜色: %1").arg(text));
        ThemeConfig effective = m_config;
        effective.primary = text;
        OrvaneTheme::update(effective);
        return;
    }
    const std::optional<ThemePreset> preset = currentPreset();
    if (!preset) {
        appLog(
            QStringLiteral("[ThemeProvider] 无预设，使用原始配置: primary=%1").arg(orNull(m_config.primary)));
        OrvaneTheme::update(m_config);
        return;
    }
    // Works on a copy, so m_config stays as the provider sent it and the next choice or reset
    // doesn't start from this preset's colours.
    ThemeConfig effective = m_config;
    effective.primary = preset->primary;
    // An optional field the preset leaves empty keeps the provider's value.
    if (preset->darkBackground)
        effective.darkBackground = preset->darkBackground;
    if (preset->darkBackgroundGradient)
        effective.darkBackgroundGradient = preset->darkBackgroundGradient;
    if (preset->lightBackground)
        effective.lightBackground = preset->lightBackground;
    if (preset->lightBackgroundGradient)
        effective.lightBackgroundGradient = preset->lightBackgroundGradient;
    if (preset->customerServiceIcon)
        effective.brandCustomerServiceIcon = preset->customerServiceIcon;
    OrvaneTheme::update(effective);
    appLog(QStringLiteral("[ThemeProvider] 应用预设: %1, primary=%2").arg(preset->id, preset->primary));
}

void ThemeProvider::store(const char* key, std::optional<QString> value) {
    // The task captures the store and its own copy of the key, not this provider, so a write can
    // finish after the provider is gone; the store must outlive it.
    ThemeStore* store = &m_store;
    const QString k = QString::fromLatin1(key);
    startDetached(QStringLiteral("[ThemeProvider] 保存失败: "), [store, k, value]() -> QCoro::Task<> {
        if (value)
            co_await store->write(k, *value);
        else
            co_await store->remove(k);
    });
}

void ThemeProvider::selectPreset(const ThemePreset& preset) {
    m_presetId = preset.id;
    m_customColor.reset();
    applyTheme();
    store(keyPreset, preset.id);
    store(keyCustomColor, std::nullopt);
    appLog(QStringLiteral("[ThemeProvider] 用户选择预设: %1 (%2)").arg(preset.name, preset.id));
    emit changed();
}

void ThemeProvider::selectCustomColor(const QColor& color) {
    const QRgb value = color.rgba();
    m_presetId = QString::fromLatin1(customId);
    m_customColor = value;
    applyTheme();
    store(keyPreset, QString::fromLatin1(customId));
    store(keyCustomColor, QString::number(value));
    appLog(QStringLiteral("[ThemeProvider] 用户选择自定义颜色: %1").arg(value, 0, 16));
    emit changed();
}

void ThemeProvider::resetToConfigColors() {
    m_presetId.reset();
    m_customColor.reset();
    store(keyPreset, std::nullopt);
    store(keyCustomColor, std::nullopt);
    // With both choices cleared the plain configuration is the result. A simple-mode default
    // preset isn't taken up here, but by the next applyThemeConfig().
    OrvaneTheme::update(m_config);
    appLog(QStringLiteral("[ThemeProvider] 重置为系统配色 (colors 配置)"));
    emit changed();
}

// The mode isn't part of the published configuration, so OrvaneTheme isn't updated; isDark() gives
// the new answer from here on.
void ThemeProvider::setThemeMode(ThemeMode mode) {
    m_mode = mode;
    emit changed();
    store(keyMode, modeText(mode));
}

void ThemeProvider::cycleThemeMode() {
    // An unset mode counts as system, so the first step from it is dark, then light, then system
    // again.
    const ThemeMode mode = m_mode.value_or(ThemeMode::system);
    setThemeMode(mode == ThemeMode::dark    ? ThemeMode::light
                 : mode == ThemeMode::light ? ThemeMode::system
                                            : ThemeMode::dark);
}
