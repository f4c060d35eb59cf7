#pragma once

#include "base/AppWide.h"

#include "config/ServiceSections.h"

#include <QCoroTask>
#include <QHash>
#include <QSet>

#include <functional>
#include <optional>

class Clock;
class RemoteConfigLoader;

// Whether a TCP connection to host:port succeeds within the time. The native ping of the host
// program is tried first; without a handler for its channel a plain socket connect is the answer.
class TcpReachability : public AppWide<TcpReachability> {
public:
    // The host's TCP ping (connect time in ms, -1 unreachable, -2 no handler); start-up installs
    // the host channel's, which lives above this layer.
    using NativePing = std::function<QCoro::Task<int>(QString host, int port, int timeoutMs)>;
    static void setNativePing(NativePing ping);

    virtual ~TcpReachability() = default;
    // Connect time in ms, -1 when unreachable, -2 when the host has no handler for the channel.
    virtual QCoro::Task<int> nativeTcpPing(QString host, int port, int timeoutMs);
    // Plain socket connect: the connect time in ms, or -1.
    virtual QCoro::Task<int> osSocketPing(QString host, int port, int timeoutMs);
    QCoro::Task<bool> isReachable(QString host, int port, int timeoutMs = 1500);
};

struct CampusProbeCacheEntry {
    QString target;
    qint64 expiresAtMs = 0;
};

// Finds the first reachable campus target of a host; a found target is kept for 300 s.
class CampusProbe : public AppWide<CampusProbe> {
public:
    using Reachable = std::function<QCoro::Task<bool>(QString host, int port)>;
    // A found target's lifetime runs on `clock`; `reachable` tests one candidate.
    CampusProbe(const Clock& clock, Reachable reachable);
    // Start-up builds and installs the app-wide one; reaching it before that stops the run.
    static constexpr const char* kInstalledByStartup = "CampusProbe";
    // A candidate test over `tcp` within 1.5 s.
    static Reachable over(TcpReachability& tcp);

    QCoro::Task<std::optional<QString>> probe(QStringList targets, QString host, int port);
    QHash<QString, CampusProbeCacheEntry> cache;
    Reachable reachable;
    static constexpr qint64 cacheLifetimeMs = 300'000;

private:
    const Clock& m_clock;
};

namespace CampusNetwork {
void logMappings(const CampusNetworkConfig& config);
using FetchText = std::function<QCoro::Task<QString>(QString url)>;
using QueryTxt = std::function<QCoro::Task<QString>(QString name)>;
using Decoder = std::function<std::optional<QString>(const QString& text)>;
// Fetch errors reach the caller; unusable content gives none.
QCoro::Task<std::optional<CampusNetworkConfig>> loadRemote(FetchText fetch, QueryTxt queryTxt, Decoder decode,
                                                           CampusNetworkSource source);
// Over a configuration service's own loader.
QCoro::Task<std::optional<CampusNetworkConfig>> loadRemoteFromService(RemoteConfigLoader* loader,
                                                                      CampusNetworkSource source);
// The usable configuration for one core configuration build; loads a remote source on demand.
QCoro::Task<CampusNetworkConfig> loadConfig();
// Adds host -> first reachable target to `result` when the host has a mapping.
QCoro::Task<> resolveServer(CampusNetworkConfig config, QString host, QList<int> ports,
                            std::shared_ptr<QHash<QString, QString>> result);
} // namespace CampusNetwork
