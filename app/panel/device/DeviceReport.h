#pragma once

#include "base/AppWide.h"
#include "base/Async.h"
#include "base/Json.h"
#include "config/ServiceSections.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class ClockTimer;

enum class DeviceRestrictionKind { none, adminBlocked, limitExceeded };

// What the provider's last usable answer said about this device.
struct DeviceReportState {
    DeviceRestrictionKind kind = DeviceRestrictionKind::none;
    QString message;
    long long currentCount = 0;
    long long limit = 0;

    bool restricted() const { return kind != DeviceRestrictionKind::none; }
    bool operator==(const DeviceReportState&) const = default;
};

// What the report reads of the layers above it; start-up installs the real ones.
struct DeviceReportPorts {
    // The selected node's name ("" when none) and its displayed delay (0 when unknown).
    std::function<QString()> currentNode;
    std::function<int(const QString& node)> nodeDelay;
    // The hardware model identifier; raises when it cannot be read. None: an empty model.
    std::function<QCoro::Task<QString>()> deviceModel;
};

// The periodic report of this device to the provider's report servers, steered by the
// configuration's "deviceLimit" section. The answer may restrict the account on this device;
// `state` carries that restriction and stateChanged() announces every change of it.
class DeviceReport : public QObject, public AppWide<DeviceReport> {
    Q_OBJECT
public:
    static constexpr int kRequestTimeoutMs = 15000;
    static constexpr int kPublicIpTimeoutMs = 5000;
    static constexpr qint64 kPublicIpCacheMs = 300 * 1000;
    static inline const QString kDeviceIdKey = QStringLiteral("orvane.device_report.device_id");

    explicit DeviceReport(DeviceReportPorts ports = {}, QObject* parent = nullptr);
    ~DeviceReport() override;
    void setPorts(DeviceReportPorts ports);

    // Starts the timer and a first round when the section is active; nothing when already started.
    void start();
    // Stops the timer, drops a round in flight (its answer is ignored) and lifts any restriction.
    void stop();
    // One round unless one is running; never raises.
    QCoro::Task<> tick();
    // The block page's refresh: starts the report when needed, then runs a round and waits for
    // it, unless one is already running.
    QCoro::Task<> probe();

    bool started() const { return m_started; }
    bool running() const { return m_running; }
    int lastGoodIndex() const { return m_lastGoodIndex; }
    const DeviceReportState& state() const { return m_state; }

    QCoro::Task<QString> deviceId();
    static QString newDeviceId();
    // The device's public address from the echo services, cached for five minutes; one lookup at a time.
    QCoro::Task<std::optional<QString>> publicIp();
    QCoro::Task<Json> buildPayload(DeviceLimitConfig config, QString deviceId, QString email);
    // Base URL trimmed and without one trailing "/", joined to the path (given a leading "/").
    static QString joinUrl(const QString& base, const QString& path);
    // The payload as the log shows it: who and where left out.
    static QString payloadForLog(const Json& payload);

    // The echo services, asked in order; default from the build settings.
    QStringList publicIpUrls;
    int requestTimeoutMs = kRequestTimeoutMs;
    int publicIpTimeoutMs = kPublicIpTimeoutMs;

signals:
    void stateChanged(const DeviceReportState& state);

private:
    struct Sent {
        bool accepted = false;
    };
    void setState(const DeviceReportState& state);
    void scheduleNext();
    QCoro::Task<> runGuarded(QString errorPrefix);
    QCoro::Task<> runRound(quint64 generation);
    QCoro::Task<bool> tryUrls(DeviceLimitConfig config, Json payload, QString token, quint64 generation);
    QCoro::Task<bool> post(QString baseUrl, DeviceLimitConfig config, Json payload, QString token,
                           quint64 generation);
    QCoro::Task<std::optional<QString>> lookupPublicIp();
    void applyBlockState(const QString& replyText);
    bool current(quint64 generation) const { return generation == m_generation; }

    DeviceReportPorts m_ports;
    std::unique_ptr<ClockTimer> m_timer;
    qint64 m_intervalMs = 60000;
    bool m_started = false;
    bool m_running = false;
    quint64 m_generation = 0; // moved on by stop(): a round of an older generation changes nothing
    int m_lastGoodIndex = 0;
    std::optional<QString> m_cachedDeviceId;
    DeviceReportState m_state;
    std::optional<QString> m_cachedPublicIp;
    qint64 m_cachedPublicIpAt = 0;
    SharedPending<std::optional<QString>> m_pendingPublicIp;
};

// The reply text as the round reads it: with path encryption, a {"data": "<cipher>"} object is
// replaced by its decrypted text; anything else, and a failure, stays as received.
QString decodeDeviceReply(const QString& reply, bool pathEncrypted, const QString& iv, const QString& key);
// The state an answer carries, or none when the answer is not a usable {"code": 0, "data": {...}}.
std::optional<DeviceReportState> parseDeviceReportReply(const QString& replyText);
// "zh-CN", "en": the app locale as the report sends it.
QString deviceReportLocaleTag();
