/*
 * Holds what the About page shows: core version, geodata text, the last update check and the busy
 * flags. The guarded actions set their flag, signal, wait on a port and, if the page still exists,
 * clear the flag and signal again; a call arriving while the flag is set returns at once. Failures
 * part ways: checkForUpdate turns an exception into a toast, while exportLogs and updateGeodata
 * restore their state and rethrow to the caller. The geodata text doubles as the progress display
 * during a download.
 */
#include "ui/state/desktop/AboutState.h"

#include "base/AppLog.h"
#include "core/ControllerHttp.h"
#include "l10n/Localizations.h"

#include <QPointer>

QCoro::Task<QString> fetchCoreVersion(int timeoutMs) {
    ControllerHttp http;
    QCoro::Task<ControllerReply> asking = http.request("GET", QStringLiteral("/version"), {}, timeoutMs);
    const ControllerReply reply = co_await std::move(asking);
    // A timeout, another status, a body that does not parse and a version that is no string all
    // end in the same empty result.
    if (!reply.completed || reply.status != 200)
        co_return QString();
    try {
        const Json doc =
            json::parseOrThrow(std::string_view(reply.body.constData(), size_t(reply.body.size())));
        if (doc.is_object() && doc.contains("version") && doc["version"].is_string())
            co_return QString::fromStdString(doc["version"].get<std::string>());
    } catch (const std::exception&) {
        // a body that is no JSON object: the version stays unknown
    }
    co_return QString();
}

AboutState::AboutState(Ports ports, ToastSink& toasts, QObject* parent)
    : QObject(parent), m_ports(std::move(ports)), m_toasts(toasts) {}

QString AboutState::copyrightLine() const {
    return QStringLiteral("© %1 Telvo").arg(m_ports.year ? m_ports.year() : 0);
}

QCoro::Task<> AboutState::load() {
    // QCoro tasks start running when called, so both requests are under way before the first wait,
    // and neither delays the start of the other.
    QCoro::Task<> core = loadCoreVersion();
    QCoro::Task<> geodata = loadGeodataInfo();
    co_await std::move(core);
    co_await std::move(geodata);
}

QCoro::Task<> AboutState::loadCoreVersion() {
    QPointer<AboutState> self(this);
    QString version;
    if (m_ports.coreVersion) {
        QCoro::Task<QString> asking = m_ports.coreVersion();
        version = co_await std::move(asking);
    }
    if (!self)
        co_return;
    // No core answered: say so rather than name a version that is not running.
    m_coreVersion = version.isEmpty() ? currentMessages().unknown() : version;
    emit changed();
}

QCoro::Task<> AboutState::loadGeodataInfo() {
    if (!m_ports.geodataInfo)
        co_return;
    QPointer<AboutState> self(this);
    QCoro::Task<Json> asking = m_ports.geodataInfo();
    const Json info = co_await std::move(asking);
    if (!self)
        co_return;
    // Cleared first, so a reply without an existing database removes the old text, including a
    // percentage left by updateGeodata.
    m_geodataText.reset();
    if (info.is_object() && info.contains("mmdb")) {
        const Json& mmdb = info["mmdb"];
        if (mmdb.is_object() && mmdb.value("exists", false))
            m_geodataText = QString::fromStdString(mmdb.value("modifiedDisplay", std::string())) +
                            QStringLiteral("  ") +
                            QString::fromStdString(mmdb.value("sizeDisplay", std::string()));
    }
    emit changed();
}

QCoro::Task<> AboutState::checkForUpdate() {
    if (m_checking || !m_ports.checkForUpdate)
        co_return;
    m_checking = true;
    // The earlier result is dropped before the signal, so the page does not offer an old update
    // while a new check runs.
    m_update.reset();
    emit changed();
    QPointer<AboutState> self(this);
    std::optional<AvailableUpdate> found;
    try {
        QCoro::Task<std::optional<AvailableUpdate>> checking = m_ports.checkForUpdate();
        found = co_await std::move(checking);
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[About] 检查更新失败: ") + errorText(e));
        if (!self)
            co_return;
        // m_checkDone is left alone here: a failed check does not count as a completed one.
        m_checking = false;
        emit changed();
        m_toasts.showToast(ToastKind::error, currentMessages().updateCheckFailed());
        co_return;
    }
    if (!self)
        co_return;
    // All three fields are set before the signal, so listeners see a finished check together with
    // its result. The flag is also down before the dialog is awaited, so an open dialog does not
    // look like a running check.
    m_update = found;
    m_checking = false;
    m_checkDone = true;
    emit changed();
    if (!found) {
        m_toasts.showToast(ToastKind::plain, currentMessages().alreadyUpToDate());
        co_return;
    }
    if (m_ports.showUpdateDialog) {
        QCoro::Task<> showing = m_ports.showUpdateDialog(*found);
        co_await std::move(showing);
    }
}

QCoro::Task<> AboutState::exportLogs() {
    // exportEnabled is false while m_exporting is set, which is what stops a second export.
    if (!exportEnabled() || !m_ports.exportLogs)
        co_return;
    m_exporting = true;
    emit changed();
    QPointer<AboutState> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<> exporting = m_ports.exportLogs();
        co_await std::move(exporting);
    } catch (...) {
        // Kept until the flag is cleared; rethrowing right here would leave the page exporting for
        // good.
        failure = std::current_exception();
    }
    if (self) {
        m_exporting = false;
        emit changed();
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> AboutState::updateGeodata() {
    if (m_updatingGeodata || !m_ports.downloadGeodata)
        co_return;
    m_updatingGeodata = true;
    m_geodataText = QStringLiteral("...");
    emit changed();
    QPointer<AboutState> self(this);
    std::exception_ptr failure;
    try {
        // The callback holds the guarded pointer, since progress may be reported after the page is
        // gone. A fraction of 0.256 is shown as "26%".
        QCoro::Task<bool> downloading = m_ports.downloadGeodata([self](double p) {
            if (!self)
                return;
            self->m_geodataText = QString::number(qRound(p * 100)) + QLatin1Char('%');
            emit self->changed();
        });
        const bool ok = co_await std::move(downloading);
        if (self) {
            const S& s = currentMessages();
            m_toasts.showToast(ok ? ToastKind::success : ToastKind::error,
                               ok ? s.geodataUpdated() : s.geodataUpdateFailed());
            // Runs after success and failure alike, so the last percentage gives way to what is
            // really on disk, while m_updatingGeodata still blocks another download.
            QCoro::Task<> reloading = loadGeodataInfo();
            co_await std::move(reloading);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        m_updatingGeodata = false;
        emit changed();
    }
    if (failure)
        std::rethrow_exception(failure);
}
