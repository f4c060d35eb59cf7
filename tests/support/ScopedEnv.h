#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <utility>

// Environment variables set for a test's lifetime (children started meanwhile inherit them, the
// stand-in core's fault switches among them); the earlier values come back afterwards.
class ScopedEnv {
public:
    explicit ScopedEnv(const QMap<QString, QString>& vars) {
        for (auto it = vars.cbegin(); it != vars.cend(); ++it) {
            const QByteArray name = it.key().toUtf8();
            m_saved.append({name, qEnvironmentVariableIsSet(name.constData())
                                      ? std::optional(qgetenv(name.constData()))
                                      : std::nullopt});
            qputenv(name.constData(), it.value().toUtf8());
        }
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : m_saved) {
            if (value)
                qputenv(name.constData(), *value);
            else
                qunsetenv(name.constData());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    QList<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};
