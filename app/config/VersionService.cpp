#include "config/VersionService.h"

#include "base/AppLog.h"
#include "base/Clock.h"
#include "config/AppConfigService.h"

#include <BuildSettings.h>

#include <QCoroSignal>
#include <QObject>
#include <QRegularExpression>

#include <memory>

namespace {
class CompletionSignal : public QObject {
    Q_OBJECT
public:
    bool completed = false;
    void complete() {
        completed = true;
        emit done();
    }
signals:
    void done();
};

std::shared_ptr<CompletionSignal>& completion() {
    static std::shared_ptr<CompletionSignal> signal;
    return signal;
}

QString listText(const QList<int>& numbers) {
    QStringList parts;
    for (int n : numbers)
        parts << QString::number(n);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}
} // namespace

AvailableUpdate AvailableUpdate::fromConfig(const UpdateInfo& info) {
    return {info.latestVersion, info.releaseNotes, info.isMandatory,
            info.downloadFor(VersionService::downloadKey())};
}

QStringList AvailableUpdate::noteLines() const {
    QStringList lines;
    for (const QString& line : releaseNotes.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines << trimmed;
        if (lines.size() == 5)
            break;
    }
    return lines;
}

QList<int> parseVersionNumbers(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("\\d+(?:\\.\\d+)*"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return {};
    QList<int> numbers;
    for (const QString& piece : match.captured(0).split(QLatin1Char('.'))) {
        bool ok = false;
        const int n = piece.toInt(&ok);
        numbers << (ok ? n : 0);
    }
    return numbers;
}

int compareVersions(const QString& a, const QString& b) {
    const QList<int> left = parseVersionNumbers(a);
    const QList<int> right = parseVersionNumbers(b);
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const int x = i < left.size() ? left[i] : 0;
        const int y = i < right.size() ? right[i] : 0;
        if (x != y)
            return y > x ? 1 : -1;
    }
    return 0;
}

namespace VersionService {

QString downloadKey() {
#ifdef Q_OS_MACOS
    return QStringLiteral("macos");
#else
    return QStringLiteral("linux");
#endif
}

std::function<QString()>& runningVersion() {
    static std::function<QString()> version = [] { return QString::fromLatin1(BuildSettings::appVersion); };
    return version;
}

void beginUpdateCheck() {
    completion() = std::make_shared<CompletionSignal>();
}

void completeUpdateCheck() {
    const std::shared_ptr<CompletionSignal> signal = completion();
    if (!signal || signal->completed)
        return;
    signal->complete();
    appLog(QStringLiteral("[VersionService] 更新检查流程完成"));
}

QCoro::Task<> waitForUpdateCheck(Clock& clock, int limitMs) {
    const std::shared_ptr<CompletionSignal> signal = completion();
    if (!signal || signal->completed)
        co_return;
    try {
        auto limitReached = std::make_shared<bool>(false);
        const std::unique_ptr<ClockTimer> limit = clock.startTimer(limitMs, [signal, limitReached] {
            *limitReached = true;
            emit signal->done();
        });
        co_await qCoro(signal.get(), &CompletionSignal::done);
        if (*limitReached && !signal->completed)
            appLog(QStringLiteral("[VersionService] 等待更新检查超时，继续执行"));
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[VersionService] Error: ") + errorText(e));
    }
}

QCoro::Task<std::optional<AvailableUpdate>> checkForUpdate(AppConfigService& service, bool atStartup,
                                                           int configWaitMs) {
    AppConfigService* config = &service;
    try {
        const bool arrived = co_await config->waitForUpdateInfo(configWaitMs);
        if (!arrived)
            appLog(QStringLiteral("[AppConfigService] 等待 updateInfo 超时，继续执行"));
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[AppConfigService] Failed to wait for updateInfo: ") + errorText(e));
    }
    try {
        const UpdateInfo info = config->updateInfo();
        if (info.latestVersion.isEmpty()) {
            appLog(QStringLiteral("[VersionService] No update info in config"));
            co_return std::nullopt;
        }
        if (atStartup && !info.autoPopup) {
            appLog(QStringLiteral(
                "[VersionService] autoPopup=false，跳过启动期自动检查（用户仍可在「关于」手动检查）"));
            co_return std::nullopt;
        }
        const QString running = runningVersion()();
        const QList<int> latest = parseVersionNumbers(info.latestVersion);
        if (std::all_of(latest.begin(), latest.end(), [](int n) { return n == 0; }))
            appLog(QStringLiteral("[VersionService] ⚠️ OSS latestVersion=\"%1\" 解析后全为 0 → "
                                  "%2，请检查管理员后台版本号格式")
                       .arg(info.latestVersion, listText(latest)));
        if (compareVersions(running, info.latestVersion) < 1) {
            appLog(QStringLiteral("[VersionService] Already on latest version: ") + running);
            co_return std::nullopt;
        }
        if (!info.downloadFor(downloadKey()).isEmpty()) {
            appLog(QStringLiteral("[VersionService] New version available: ") + info.latestVersion);
            co_return AvailableUpdate::fromConfig(info);
        }
        appLog(QStringLiteral("[VersionService] New version available but no download for ") + downloadKey());
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[VersionService] Error checking for update: ") + errorText(e));
    }
    co_return std::nullopt;
}

} // namespace VersionService

#include "VersionService.moc"
