#pragma once

#include "base/Json.h"
#include "config/VersionService.h"
#include "ui/state/Ports.h"

#include <QObject>

#include <functional>
#include <optional>

namespace aboutroutes {
inline constexpr auto about = "/about";
} // namespace aboutroutes

// The controller's "version" text, or "" when no core answers within `timeoutMs` (or answers
// something else). The bearer secret of the run goes along when there is one.
QCoro::Task<QString> fetchCoreVersion(int timeoutMs = 3000);

// The About page: versions with the update check, the log export, the GeoIP database and the
// feature list.
class AboutState : public QObject {
    Q_OBJECT
public:
    static constexpr int kCoreVersionTimeoutMs = 3000;

    struct Ports {
        std::function<QString()> appVersion;
        // "" when no core answered.
        std::function<QCoro::Task<QString>()> coreVersion;
        // Raises when the check could not run.
        std::function<QCoro::Task<std::optional<AvailableUpdate>>()> checkForUpdate;
        std::function<QCoro::Task<>(AvailableUpdate)> showUpdateDialog;
        std::function<bool()> fileLogging;
        // Whether the log service knows where its files are (none: it does).
        std::function<bool()> logsDirectoryKnown;
        // Reports its outcome with its own toasts.
        std::function<QCoro::Task<>()> exportLogs;
        std::function<QCoro::Task<Json>()> geodataInfo;
        std::function<QCoro::Task<bool>(std::function<void(double)>)> downloadGeodata;
        std::function<int()> year;
    };
    AboutState(Ports ports, ToastSink& toasts, QObject* parent = nullptr);

    QString appVersion() const { return m_ports.appVersion ? m_ports.appVersion() : QString(); }
    // Empty while it is fetched; "Unknown" when no core answered.
    QString coreVersion() const { return m_coreVersion; }
    bool checking() const { return m_checking; }
    bool checkDone() const { return m_checkDone; }
    std::optional<AvailableUpdate> availableUpdate() const { return m_update; }
    bool showsLogSection() const { return m_ports.fileLogging && m_ports.fileLogging(); }
    bool exporting() const { return m_exporting; }
    bool exportEnabled() const {
        return showsLogSection() && !m_exporting &&
               (!m_ports.logsDirectoryKnown || m_ports.logsDirectoryKnown());
    }
    bool updatingGeodata() const { return m_updatingGeodata; }
    // None: the box shows its placeholder.
    std::optional<QString> geodataInfoText() const { return m_geodataText; }
    // "© <year> Telvo"
    QString copyrightLine() const;

    // What opening the page starts: the core version and the GeoIP information.
    QCoro::Task<> load();
    QCoro::Task<> loadCoreVersion();
    QCoro::Task<> loadGeodataInfo();
    QCoro::Task<> checkForUpdate();
    QCoro::Task<> exportLogs();
    QCoro::Task<> updateGeodata();

signals:
    void changed();

private:
    Ports m_ports;
    ToastSink& m_toasts;
    QString m_coreVersion;
    bool m_checking = false;
    bool m_checkDone = false;
    std::optional<AvailableUpdate> m_update;
    bool m_exporting = false;
    bool m_updatingGeodata = false;
    std::optional<QString> m_geodataText;
};
