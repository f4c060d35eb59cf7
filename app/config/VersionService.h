#pragma once

#include "config/GeneralSections.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class AppConfigService;
class Clock;

// A newer version the provider offers for this platform.
struct AvailableUpdate {
    QString latestVersion;
    QString releaseNotes;
    bool isMandatory = false;
    QString downloadUrl; // "" when the platform has no download

    static AvailableUpdate fromConfig(const UpdateInfo& info);
    // The first five release-note lines that are not blank, trimmed.
    QStringList noteLines() const;
};

// The version check against the configuration's update section, and the start-up check's
// completion signal that the notice pop-ups wait for.
namespace VersionService {
// The key of this platform's entry in the update section's downloads.
QString downloadKey();
// The running version; tests put another in place.
std::function<QString()>& runningVersion();

void beginUpdateCheck();
void completeUpdateCheck();
// Completes when the start-up check is over, at most after `limitMs` on `clock`. Never fails.
QCoro::Task<> waitForUpdateCheck(Clock& clock, int limitMs = 5000);
// Against the update section of `config`, once it arrived. Never fails.
QCoro::Task<std::optional<AvailableUpdate>> checkForUpdate(AppConfigService& config, bool atStartup = false,
                                                           int configWaitMs = 10000);
} // namespace VersionService

QList<int> parseVersionNumbers(const QString& text);
// 1 when b is newer, -1 when a is newer, 0 when they are equal.
int compareVersions(const QString& a, const QString& b);
