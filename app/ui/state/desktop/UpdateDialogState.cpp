/*
 * Drives an update dialog through download, failure and retry, and forwards the buttons of a
 * configuration notice. The download and the reveal are functions handed in, or built around an
 * UpdateManager, so the state machine itself knows neither network nor file system.
 * startDownload() runs download() detached; download() moves the state from info or error to
 * downloading, and then to readyToInstall or back to error. isDismissible() and close() read the
 * same state to decide whether the dialog may go, and m_closed makes closing final.
 */
#include "ui/state/desktop/UpdateDialogState.h"

#include "base/Async.h"
#include "base/OwnerGuard.h"
#include "config/UpdateManager.h"
#include "l10n/Localizations.h"

UpdateDialogState::UpdateDialogState(AvailableUpdate update, Download download, Reveal reveal,
                                     QObject* parent)
    : QObject(parent), m_update(std::move(update)), m_download(std::move(download)),
      m_reveal(std::move(reveal)) {
    // Filling in empty functions here lets the other methods call them without a check. A download
    // without a path counts as failed and leads to the error state.
    if (!m_download)
        m_download = [](AvailableUpdate, std::function<void(double)>) -> QCoro::Task<std::optional<QString>> {
            co_return std::nullopt;
        };
    if (!m_reveal)
        m_reveal = [](QString) -> QCoro::Task<bool> { co_return false; };
}

namespace {
UpdateDialogState::Download downloadThrough(UpdateManager* manager) {
    // An empty function makes the main constructor put in its default. Otherwise the raw pointer
    // is captured, so the manager must outlive the calls.
    if (!manager)
        return {};
    return [manager](AvailableUpdate u, std::function<void(double)> progress) {
        return manager->download(std::move(u), std::move(progress));
    };
}
UpdateDialogState::Reveal revealThrough(UpdateManager* manager) {
    if (!manager)
        return {};
    return [manager](QString path) { return manager->revealInFinder(std::move(path)); };
}
} // namespace

UpdateDialogState::UpdateDialogState(AvailableUpdate update, UpdateManager* manager, QObject* parent)
    : UpdateDialogState(std::move(update), downloadThrough(manager), revealThrough(manager), parent) {}

QString UpdateDialogState::downloadedFileName() const {
    // "/tmp/app.dmg" gives "app.dmg"; a path without a slash comes back whole.
    return m_downloadedPath ? m_downloadedPath->section(QLatin1Char('/'), -1) : QString();
}

bool UpdateDialogState::isDismissible() const {
    if (m_update.isMandatory)
        return m_state == UpdateState::error;
    return m_state == UpdateState::info || m_state == UpdateState::error;
}

void UpdateDialogState::setState(UpdateState state) {
    m_state = state;
    emit changed();
}

void UpdateDialogState::startDownload() {
    QPointer<UpdateDialogState> self(this);
    startDetached(QStringLiteral("[UpdateDialog] 下载失败: "), [self]() -> QCoro::Task<> {
        if (self)
            co_await self->download();
    });
}

QCoro::Task<> UpdateDialogState::download() {
    // A second start during a running download ends here, as the button shows only in info and
    // error.
    if (m_closed || !showsDownloadButton())
        co_return;
    m_progress = 0;
    m_errorMessage.reset();
    setState(UpdateState::downloading);
    std::function<QCoro::Task<>(OwnerGuard&)> body = [this](OwnerGuard& guard) -> QCoro::Task<> {
        QPointer<UpdateDialogState> self(this);
        const std::function<void(double)> onProgress = [self](double progress) {
            // Progress can arrive after the dialog was closed or destroyed, hence both tests. A
            // value such as 1.2 is stored as 1.0.
            if (self && !self->m_closed) {
                self->m_progress = std::clamp(progress, 0.0, 1.0);
                emit self->changed();
            }
        };
        QCoro::Task<std::optional<QString>> running = m_download(m_update, onProgress);
        QCoro::Task<std::optional<QString>> guarded = guard(std::move(running));
        const std::optional<QString> path = co_await std::move(guarded);
        if (m_closed)
            co_return;
        if (!path) {
            m_errorMessage = currentMessages().downloadFailedRetry();
            setState(UpdateState::error);
            co_return;
        }
        m_downloadedPath = path;
        // Both steps run without a suspension between them, so downloaded is seen only by slots
        // called directly from this first signal.
        setState(UpdateState::downloaded);
        setState(UpdateState::readyToInstall);
    };
    const QString errorPrefix = QStringLiteral("[UpdateDialog] 下载失败: ");
    QPointer<UpdateDialogState> alive(this);
    QCoro::Task<bool> guardedRun = runForOwner(this, errorPrefix, std::move(body));
    co_await std::move(guardedRun);
    // The dialog may have gone with its view while the download ran.
    if (!alive)
        co_return;
    // A download that failed without an answer must not leave a mandatory dialog stuck.
    if (!m_closed && m_state == UpdateState::downloading) {
        m_errorMessage = currentMessages().downloadFailedRetry();
        setState(UpdateState::error);
    }
}

bool UpdateDialogState::requestDismiss() {
    if (!isDismissible())
        return false;
    close(false);
    return true;
}

// readyToInstall passes both state tests below, for a mandatory update too. In info, only an
// optional update can be closed.
void UpdateDialogState::close(bool result) {
    if (m_closed)
        return;
    // The ready state's close button is the only way out there; nothing closes a running download.
    if (m_state == UpdateState::downloading || m_state == UpdateState::downloaded ||
        m_state == UpdateState::installing)
        return;
    if (m_update.isMandatory && m_state == UpdateState::info)
        return;
    // Set before the signal, so a slot that calls close() again returns early and closed() is
    // emitted once.
    m_closed = true;
    emit closed(result);
}

void UpdateDialogState::revealDownloadedFile() {
    if (!m_downloadedPath)
        return;
    // The path and the function are copied so that the detached task does not depend on the
    // dialog's lifetime.
    const QString path = *m_downloadedPath;
    Reveal reveal = m_reveal;
    startDetached(QStringLiteral("[UpdateManager] Reveal failed: "),
                  [reveal, path]() -> QCoro::Task<> { co_await reveal(path); });
}

void ConfigIncompatibilityState::contactSupport() {
    if (onContactSupport)
        onContactSupport();
}

void ConfigIncompatibilityState::updateNow() {
    if (onUpdateNow)
        onUpdateNow();
}

void ConfigIncompatibilityState::notNow() {
    emit closed(true);
}
