#pragma once

#include "config/NetworkSections.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

// Adapts a finished core configuration text to this run and turns it into the core's hand-off
// bytes. The text is patched as text (regular expressions and line scans over top-level blocks),
// never parsed and re-written, so the comments and key order of a subscription's own YAML survive.
// It stays the UTF-8 bytes the generation gives and the core reads: the megabytes are searched as
// bytes, and only the small blocks a patch rewrites are read as text.
//
// The usual sequence before a core start:
//     QByteArray text = manager.applyTunAndDns(config, interfaceName, tunOn, serverAddresses);
//     QByteArray bytes = co_await manager.prepareHandoff(text);   // key frame + cipher frame
//     ... write bytes to the core's standard input, then zero-fill them ...
// The patches of a configuration of several megabytes take milliseconds, so the app runs them with
// applyTunAndDnsOnWorker; every other operation but the file work of the hand-off is synchronous.
class ProxyConfigManager {
public:
    // The values of this run the patches read: the mixed port, the controller port and the remote
    // DNS and pre-proxy sections. A manager made with them reads nothing else, so it may patch on
    // a worker; one made with a source asks it at each call. Whoever builds the manager names
    // them (the proxy service's standard part: appRunValues); there is no default.
    struct RunValues {
        int mixedPort = 0;
        int controllerPort = 0;
        DnsConfig dns;
        PreProxyConfig preProxy;
    };
    using RunSource = std::function<RunValues()>;
    explicit ProxyConfigManager(RunValues run) : m_run(std::move(run)) {}
    explicit ProxyConfigManager(RunSource source);
    // The application's: its port service, controller endpoint and configuration in force.
    static RunValues appRunValues();

    // ---- TUN and DNS patches ----
    // Forces the controller address and mixed port of this run, rewrites the tun block for the
    // switch, the interface (empty: automatic) and the route exclusions (only when TUN is on),
    // and completes or sanitises the dns block.
    QByteArray applyTunAndDns(const QByteArray& text, const QString& interfaceName, bool tunEnabled,
                              const std::optional<QStringList>& serverAddresses = std::nullopt) const;
    // Addresses as CIDR texts: single addresses get /32 or /128, unparsable entries and
    // duplicates are skipped, order kept.
    static QStringList routeExcludeCidrs(const QStringList& addresses);
    // The same on a worker, with this run's values taken now.
    QCoro::Task<QByteArray>
    applyTunAndDnsOnWorker(QByteArray text, QString interfaceName, bool tunEnabled,
                           std::optional<QStringList> serverAddresses = std::nullopt) const;

    // The steps of applyTunAndDns. Texts are taken by value and patched in place, so a chain of
    // steps on a moved text copies a large configuration only once.
    QByteArray normalizeController(const QByteArray& text) const;
    QByteArray normalizeMixedPort(QByteArray text) const;
    QByteArray patchTunBlock(QByteArray text, bool tunEnabled, const QString& interfaceName,
                             const std::optional<QStringList>& serverAddresses) const;
    // The top-level "interface-name" the core binds outgoing traffic to: the chosen interface
    // while TUN is on, none otherwise.
    QByteArray patchOutboundInterface(QByteArray text, bool tunEnabled, const QString& interfaceName) const;
    QByteArray patchDns(QByteArray text, bool tunEnabled) const;
    QByteArray sanitizeDnsFallback(QByteArray text) const;
    static bool isBlockedResolver(const QString& entry);
    // Removes every line of `key` (at any indentation) together with its more indented lines (a
    // block's text).
    static QString removeYamlKey(const QString& text, const QString& key);
    // The span of a top-level block, in bytes: from the line "key:" to the next line that starts at
    // column 0 with anything but whitespace (a comment included), or to the end of the text.
    static std::optional<std::pair<qsizetype, qsizetype>> findTopLevelBlock(QByteArrayView text,
                                                                            QByteArrayView key);
    // The start of the first line at or after byte `from` that begins with `prefix`, or -1.
    static qsizetype findLineStartingWith(QByteArrayView text, QByteArrayView prefix, qsizetype from = 0);

    // ---- hand-off preparation ----
    // Entry point of a core start: makes the core home (raises when it cannot be created),
    // removes the core's stale cache files, forbids the core to persist its selections, writes the
    // decoy "config.yaml" and returns the key frame followed by the cipher frame of the text.
    // The real configuration never touches the disk; intermediate buffers are zero-filled. The
    // text work and the encryption run on a worker.
    static QCoro::Task<QByteArray> prepareHandoff(QByteArray text);
    // The profile settings applied, the decoy written (when a path is given) and the text sealed
    // into the two frames.
    static QByteArray sealHandoff(QByteArray text, const QString& decoyPath = {},
                                  const QByteArray& decoyBytes = {});
    // "<application support>/clash", not created here.
    static QString coreHomeDir();
    // Deletes the core's "providers" directory; never raises.
    static QCoro::Task<> clearProviderCache();
    static QCoro::Task<> cleanStaleCoreFiles(QString home);
    static QByteArray applyProfileSettings(const QByteArray& text);
    static QString decoyStateText();
    static const QRegularExpression& staleCacheFilePattern();

    // ---- minimal pre-proxy configuration ----
    // The configuration of a silent core start that holds only the first pre-proxy node and
    // listens on the mixed port + 1; none when the pre-proxy is off or the text failed.
    QCoro::Task<std::optional<QString>> buildMinimalPreProxyConfig() const;

private:
    QString patchRouteExcludes(const QString& block, const QStringList& cidrs) const;
    // Interface lines of a tun block text (the block alone: the caller knows where it sits).
    QString patchTunInterface(const QString& block, const QString& interfaceName) const;
    // Logs the final tun block (it holds no secret); an empty block logs that there is none.
    void dumpTunBlock(const QString& block, const QString& label) const;
    // The sanitised dns block, or none when nothing was removed.
    std::optional<QString> sanitizeDnsBlock(const QString& block) const;
    RunValues runValues() const { return m_source ? m_source() : m_run; }
    DnsConfig currentDnsConfig() const { return runValues().dns; }
    PreProxyConfig currentPreProxyConfig() const { return runValues().preProxy; }
    int mixedPort() const { return runValues().mixedPort; }
    int controllerPort() const { return runValues().controllerPort; }

    RunValues m_run;
    RunSource m_source;
};
