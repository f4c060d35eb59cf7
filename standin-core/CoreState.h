#pragma once

#include "CoreConfig.h"
#include "Faults.h"
#include "MixedProxy.h"

#include <QHash>
#include <QObject>

#include <nlohmann/json.hpp>

// What the running stand-in holds: the configuration in memory (never on disk), the mixed port,
// the TUN switch and the delay history.
class CoreState : public QObject {
    Q_OBJECT
public:
    CoreState(CoreConfig config, Faults faults, QString homeDir);

    // Opens the mixed port and applies TUN as the configuration asks; failures only log, as the
    // real core keeps running without the listener.
    void startListeners();
    void closeListeners();

    CoreConfig& config() { return m_config; }
    const Faults& faults() const { return m_faults; }
    MixedProxy& mixed() { return m_mixed; }
    const QString& homeDir() const { return m_homeDir; }

    // Switches the TUN listener. No device is made: the listener line is what the client reads.
    void setTun(bool enable, const QString& device);
    bool tunRunning() const { return m_tunRunning; }
    QString tunDeviceName() const;

    // Replaces proxies, groups, mode and TUN from a new configuration (PUT /configs).
    void replaceConfig(const CoreConfig& next);

    // Switches a selector group (GLOBAL included); the HTTP status of the outcome and its message.
    int select(const QString& group, const QString& proxy, QString* message);
    void recordDelay(const QString& name, int delayMs);
    nlohmann::ordered_json proxyJson(const QString& name) const;
    nlohmann::ordered_json proxiesJson() const;
    nlohmann::ordered_json configsJson() const;
    bool knows(const QString& name) const;
    // Follows groups to the proxy a connection would use; empty for an unknown name.
    QString resolveLeaf(const QString& name) const;

private:
    QStringList globalMembers() const;

    CoreConfig m_config;
    Faults m_faults;
    QString m_homeDir;
    MixedProxy m_mixed;
    bool m_tunRunning = false;
    QString m_globalSelected = QStringLiteral("DIRECT");
    QHash<QString, nlohmann::ordered_json> m_history;
};
