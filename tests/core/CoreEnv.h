#pragma once

#include <QMap>
#include <QString>

// Fault switches of the stand-in core, set in the environment the cores started meanwhile inherit.
struct CoreEnv {
    explicit CoreEnv(QMap<QString, QString> vars) : m_vars(std::move(vars)) {
        for (auto it = m_vars.cbegin(); it != m_vars.cend(); ++it)
            qputenv(it.key().toUtf8().constData(), it.value().toUtf8());
    }
    ~CoreEnv() {
        for (auto it = m_vars.cbegin(); it != m_vars.cend(); ++it)
            qunsetenv(it.key().toUtf8().constData());
    }
    QMap<QString, QString> m_vars;
};
