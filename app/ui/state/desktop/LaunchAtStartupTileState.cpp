/*
 * Ties a switch to the launch-at-startup service. The shown value comes from the service's cache,
 * which the constructor asks to have filled; toggle requests the opposite, waits, and answers with
 * the cache again. m_toggling covers that wait and drops further flips.
 */
#include "ui/state/desktop/LaunchAtStartupTileState.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "l10n/Localizations.h"
#include "platform/LaunchAtStartupService.h"

#include <QPointer>

LaunchAtStartupTileState::LaunchAtStartupTileState(LaunchAtStartupService* service,
                                                   std::function<void(QString, int)> snackBar,
                                                   QObject* parent)
    : QObject(parent), m_service(service), m_snackBar(std::move(snackBar)) {
    // Without the service (a screen built without it) the switch stays off and does nothing.
    if (!m_service)
        return;
    connect(m_service, &LaunchAtStartupService::changed, this, &LaunchAtStartupTileState::changed);
    // The first query fills the cache that the switch shows.
    QPointer<LaunchAtStartupService> target(m_service);
    // Guards the service and not the tile, because the query runs detached and uses nothing of the
    // tile.
    startDetached(QStringLiteral("[LaunchAtStartupService] 查询失败: "), [target]() -> QCoro::Task<> {
        if (target)
            co_await target->isEnabled();
    });
}

bool LaunchAtStartupTileState::enabled() const {
    return m_service && m_service->enabledCache().value_or(false);
}

QCoro::Task<bool> LaunchAtStartupTileState::toggle() {
    const bool shown = enabled();
    if (m_toggling || !m_service)
        co_return shown;
    m_toggling = true;
    emit changed();
    QPointer<LaunchAtStartupTileState> self(this);
    QString failure;
    try {
        co_await m_service->setEnabled(!shown);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!self)
        co_return shown;
    // The error is reported before the flag drops and changed is emitted.
    if (!failure.isEmpty() && m_snackBar)
        m_snackBar(currentMessages().launchAtStartupToggleFailed(failure), 4000);
    m_toggling = false;
    emit changed();
    // With the cache still unset, the value from before the flip is returned.
    co_return m_service->enabledCache().value_or(shown);
}
