#include "ui/state/root/CoreWarningContent.h"

#include "l10n/Localizations.h"
#include "net/TimeCheckService.h"

#include <QRegularExpression>

CoreWarningContent coreWarningContent(const CoreWarning& warning, const S& t,
                                      const std::optional<QString>& macOsVersion) {
    CoreWarningContent c;
    c.color = kWarningOrange;
    c.dismiss = t.gotIt();
    const QString generalTip = t.issuePersistsContact();
    switch (warning.type) {
    case CoreWarningType::antivirusBlocked: {
        const QString corePath = json::string(warning.payload, "corePath").value_or(QString());
        c.name = QStringLiteral("coreWarning.antivirusBlocked");
        c.icon = 0xF379;
        c.title = t.coreStartupFailed();
        c.explanation = t.coreBlockedByAntivirus();
        c.heading = t.suggestedSolutions();
        c.steps = {t.antivirusWhitelistStep(corePath.section(QLatin1Char('/'), -1)), t.disableAntivirusStep(),
                   t.runAsAdministratorStep()};
        c.tip = generalTip;
        break;
    }
    case CoreWarningType::configParseError:
        c.name = QStringLiteral("coreWarning.configParseError");
        c.icon = 0xEFAE;
        c.title = t.configParseError();
        c.explanation = t.configParseErrorDetail();
        c.fatal = json::string(warning.payload, "fatal").value_or(QString());
        c.tip = generalTip;
        break;
    case CoreWarningType::osVersionUnsupported:
        c.name = QStringLiteral("coreWarning.osVersionUnsupported");
        c.icon = 0xF41A;
        c.color = kErrorRed;
        c.title = t.osVersionIncompatible();
        c.explanation = t.macosTooOld(macOsVersion.value_or(t.unknown()));
        c.heading = t.solution();
        c.steps = {t.upgradeMacosStep(), t.softwareUpdateStep()};
        c.tip = t.coreRequiresBigSur();
        break;
    case CoreWarningType::unknownCrash: {
        c.name = QStringLiteral("coreWarning.unknownCrash");
        c.icon = 0xE238;
        c.title = t.coreStartupFailed();
        c.explanation = t.coreStartFailedTryThese();
        c.steps = {t.restartAppStep(), t.checkSecuritySoftwareStep(), t.allowInPrivacyStep()};
        const auto exitCode = json::integer(warning.payload, "exitCode");
        c.tip = exitCode ? t.contactSupportErrorCode(QString::number(*exitCode)) : generalTip;
        break;
    }
    case CoreWarningType::macSystemProxyNoAdmin:
        c.name = QStringLiteral("coreWarning.macSystemProxyNoAdmin");
        c.icon = 0xE3B1;
        c.title = t.adminPrivilegesRequired();
        c.explanation = t.standardUserCannotSetProxy();
        c.heading = t.howToFix();
        c.steps = {t.openUsersGroupsStep(), t.upgradeToAdministratorStep(), t.restartAndConnectStep()};
        c.tip = t.askAdminForHelp();
        c.action = CoreWarningContent::Action::openSystemSettings;
        c.actionLabel = t.openSystemSettings();
        c.actionFirst = true;
        break;
    case CoreWarningType::macSystemProxyNeedsRoot:
        c.name = QStringLiteral("coreWarning.macSystemProxyNeedsRoot");
        c.icon = 0xEE53;
        c.title = t.systemProxyNeedsRoot();
        c.explanation = t.adminButNoRoot();
        c.heading = t.suggestedSolutions();
        c.steps = {t.switchToTunStep(), t.launchWithSudoStep()};
        c.tip = t.tunModeExplanation();
        break;
    case CoreWarningType::tunStartFailedNeedsAuth:
        c.name = QStringLiteral("coreWarning.tunStartFailedNeedsAuth");
        c.icon = 0xF4AB;
        c.title = t.tunNeedsReauthorization();
        c.explanation = t.tunCreationRejected();
        c.note = t.reauthorizeHint();
        c.action = CoreWarningContent::Action::reauthorize;
        c.actionLabel = t.reauthorize();
        break;
    }
    return c;
}

std::optional<QString> macOsVersionFrom(const QString& versionText) {
    static const QRegularExpression pattern(QStringLiteral(R"(Version\s+([\d.]+))"));
    const QRegularExpressionMatch match = pattern.match(versionText);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

CoreWarningContent clockSkewContent(const ClockSkew& skew, const S& t) {
    CoreWarningContent c;
    c.name = QStringLiteral("clockSkew");
    c.icon = 0xE192; // a clock face
    c.color = kWarningOrange;
    c.title = t.systemTimeAbnormal();
    c.explanation = skew.message(t);
    c.explanationWeight = 700;
    c.heading = t.thisMayCause();
    c.headingWeight = 500;
    const QString bullet = QStringLiteral("• ");
    c.steps = {bullet + t.someNodesMayFail(), bullet + t.networkAuthFailures()};
    c.footnote = t.calibrateTimeHint();
    c.dismiss = t.gotIt();
    return c;
}
