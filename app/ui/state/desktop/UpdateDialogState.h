#pragma once

#include "config/VersionService.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class UpdateManager;

enum class UpdateState { info, downloading, downloaded, readyToInstall, installing, error };

// The update dialog's state: the offered update, the download with its progress and the outcome.
// A mandatory update can be closed only once its download has failed, and the failed state always
// offers the retry beside the close button.
class UpdateDialogState : public QObject {
    Q_OBJECT
    Q_PROPERTY(int state READ stateValue NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(bool dismissible READ isDismissible NOTIFY changed)
public:
    using Download =
        std::function<QCoro::Task<std::optional<QString>>(AvailableUpdate, std::function<void(double)>)>;
    using Reveal = std::function<QCoro::Task<bool>(QString)>;

    // An empty download fails; an empty reveal shows nothing.
    explicit UpdateDialogState(AvailableUpdate update, Download download = {}, Reveal reveal = {},
                               QObject* parent = nullptr);
    // Downloads and reveals through `manager` (none: as with empty ports).
    UpdateDialogState(AvailableUpdate update, UpdateManager* manager, QObject* parent = nullptr);

    const AvailableUpdate& update() const { return m_update; }
    UpdateState state() const { return m_state; }
    int stateValue() const { return int(m_state); }
    double progress() const { return m_progress; }
    // Integer part of 100 x progress.
    int percent() const { return int(m_progress * 100); }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    std::optional<QString> downloadedPath() const { return m_downloadedPath; }
    // The part of the path after its last "/"; empty without a path.
    QString downloadedFileName() const;
    bool isClosed() const { return m_closed; }

    // Barrier, escape and the later/close buttons may close the dialog.
    bool isDismissible() const;
    bool showsDismissButton() const {
        return isDismissible() && (m_state == UpdateState::info || m_state == UpdateState::error);
    }
    // The download (info) or retry (error) button.
    bool showsDownloadButton() const { return m_state == UpdateState::info || m_state == UpdateState::error; }

public slots:
    // Info or error: runs the download.
    void startDownload();
    QCoro::Task<> download();
    // The barrier or escape; false (and nothing happens) while the dialog may not be closed.
    bool requestDismiss();
    // The later / close buttons: close with false.
    void close(bool result = false);
    void revealDownloadedFile();

signals:
    void changed();
    void closed(bool result);

private:
    void setState(UpdateState state);

    AvailableUpdate m_update;
    Download m_download;
    Reveal m_reveal;
    UpdateState m_state = UpdateState::info;
    double m_progress = 0;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_downloadedPath;
    bool m_closed = false;
};

// The notice shown when the remote configuration has fields this version cannot read.
class ConfigIncompatibilityState : public QObject {
    Q_OBJECT
public:
    // More than this many failed fields shows the notice.
    static constexpr int kFailedFieldLimit = 2;
    static bool shouldShow(int failedFieldCount) { return failedFieldCount > kFailedFieldLimit; }

    using QObject::QObject;
    // A tap on the barrier never closes it.
    bool isDismissibleByBarrier() const { return false; }
    std::function<void()> onContactSupport;
    std::function<void()> onUpdateNow;

public slots:
    void contactSupport();
    void updateNow();
    // The not-now button: closes with true.
    void notNow();

signals:
    void closed(bool result);
};
