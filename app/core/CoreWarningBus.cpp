#include "core/CoreWarningBus.h"

#include "base/AppLog.h"
#include "base/Clock.h"

#include <QMetaMethod>
#include <QRegularExpression>
#include <QSysInfo>

void CoreWarningBus::send(const CoreWarning& warning) {
    if (!isSignalConnected(QMetaMethod::fromSignal(&CoreWarningBus::warningRaised)))
        return;
    QMetaObject::invokeMethod(
        this, [this, warning]() { emit warningRaised(warning); }, Qt::QueuedConnection);
}

void CoreWarningBus::emitTunStartFailed(const QString& corePath, const QString& reason) {
    send({CoreWarningType::tunStartFailedNeedsAuth,
          Json{{"corePath", corePath.toStdString()}, {"reason", reason.toStdString()}}});
}

void CoreWarningBus::emitMacSystemProxyNeedsRoot() {
    send({CoreWarningType::macSystemProxyNeedsRoot, Json::object()});
}
void CoreWarningBus::emitMacSystemProxyNoAdmin() {
    send({CoreWarningType::macSystemProxyNoAdmin, Json::object()});
}

std::optional<int> CoreWarningBus::majorVersionFromText(const QString& versionText) {
    static const QRegularExpression pattern(QStringLiteral("Version\\s+(\\d+)"));
    const auto match = pattern.match(versionText);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const int major = match.captured(1).toInt(&ok);
    return ok ? std::optional<int>(major) : std::nullopt;
}

std::optional<int> CoreWarningBus::macOsMajorVersion() {
#ifdef Q_OS_MACOS
    return majorVersionFromText(QStringLiteral("Version ") + QSysInfo::productVersion());
#else
    return std::nullopt;
#endif
}

bool CoreCrashTracker::isCrashLoop() {
    if (m_lastCrashAt && m_clock->nowMs() - *m_lastCrashAt >= resetWindowMs)
        reset();
    return m_consecutiveCrashes >= crashLimit;
}

void CoreCrashTracker::recordCrash() {
    ++m_consecutiveCrashes;
    m_lastCrashAt = m_clock->nowMs();
}

void CoreCrashTracker::reset() {
    m_consecutiveCrashes = 0;
    m_lastCrashAt.reset();
}
