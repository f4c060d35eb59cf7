/*
 * Turns an error into a text report, strips credentials from it and saves it as one file in the
 * crash directory. `init` has to succeed first: until it sets the directory, errors are only
 * logged. `writeFatalReport` then builds and redacts the text, asks `shouldWrite` whether the run
 * limit and the duplicate window allow a file, and picks a free name. File names carry a
 * fixed-width time, which `pruneDirectory` relies on to tell new reports from old ones. Failures
 * while saving or pruning are logged and go no further, since the callers are already handling an
 * error.
 */
#include "diagnostics/CrashReporter.h"

#include "base/AppIdentity.h"
#include "base/AppLog.h"
#include "base/AppPaths.h"
#include "base/Clock.h"
#include "diagnostics/Heartbeat.h"

#include "base/Redaction.h"
#include "platform/MachineInfo.h"

#include <BuildSettings.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

namespace {

using RO = QRegularExpression;
// One search-and-replace step of `redact`. The replacement may refer to the pattern's group, as
// "\1" does to keep a key's name while its value goes.
struct Rule {
    QRegularExpression pattern;
    QString replacement;
};

// A value that already reads "[REDACTED]" or "[JWT_REDACTED]" is taken whole, so a later rule
// does not leave a stray "]" behind.
const QString kRedactedToken = QStringLiteral("\\[(?:JWT_)?REDACTED\\]");

// The list is built on the first call and shared afterwards. Order matters, because each rule
// works on what the earlier ones left. "Authorization: Bearer eyJa.b.c" first becomes
// "Authorization: Bearer [JWT_REDACTED]", and the next rule then takes the whole value, giving
// "Authorization: [REDACTED]".
const QList<Rule>& rules() {
    static const QList<Rule> list = {
        {RO(QStringLiteral("eyJ[A-Za-z0-9_\\-]+\\.[A-Za-z0-9_\\-]+\\.[A-Za-z0-9_\\-]+")),
         QStringLiteral("[JWT_REDACTED]")},
        {RO(QStringLiteral("(Authorization|authorization)\\s*[:=]\\s*(?:%1|[^\\r\\n,}\\]])+")
                .arg(kRedactedToken),
            RO::CaseInsensitiveOption),
         QStringLiteral("Authorization: [REDACTED]")},
        {RO(QStringLiteral("(Cookie|cookie|Set-Cookie)\\s*[:=]\\s*[^\\r\\n]+"), RO::CaseInsensitiveOption),
         QStringLiteral("Cookie: [REDACTED]")},
        {RO(QStringLiteral("([?&](?:token|key|secret|password|api_key|apikey|access_token|refresh_token|auth|"
                           "auth_data|subscribe|sign|signature))=[^&\\s\"\\]]+"),
            RO::CaseInsensitiveOption),
         QStringLiteral("\\1=[REDACTED]")},
        {RO(QStringLiteral(
                "\"(password|passwd|token|secret|auth_data|access_token|refresh_token|api_key|apikey|"
                "subscribe_url|cookie|authorization|x-auth-token)\"\\s*:\\s*\"[^\"]*\""),
            RO::CaseInsensitiveOption),
         QStringLiteral("\"\\1\": \"[REDACTED]\"")},
        {RO(QStringLiteral(
                "\\b(password|passwd|token|secret|auth_data|access_token|refresh_token|api_key|apikey|"
                "subscribe_url|cookie|authorization)\\s*:\\s*(?:%1|[^,}\\s\\]])+")
                .arg(kRedactedToken),
            RO::CaseInsensitiveOption),
         QStringLiteral("\\1: [REDACTED]")},
        {RO(QStringLiteral("\\b(Bearer|Basic)\\s+[A-Za-z0-9+/=_\\-\\.]{8,}")),
         QStringLiteral("\\1 [REDACTED]")},
    };
    return list;
}

// The text built here is still unredacted; the caller must pass it through `redact` before it is
// stored.
QString buildReport(const QString& time, const QString& appVersion, const CrashError& error,
                    const std::optional<QString>& stack, const QString& source,
                    const std::optional<CrashReporter::Extras>& extras) {
    QString r;
    r += QStringLiteral("=== Fatal Crash Report ===\n");
    r += QStringLiteral("Time:     ") + time + QLatin1Char('\n');
    r += QStringLiteral("App:      Telvo v%1 (%2)\n")
             .arg(appVersion, QString::fromUtf8(BuildSettings::bundleId));
    r += QStringLiteral("Platform: %1 %2\n").arg(MachineInfo::platformName(), MachineInfo::osVersionText());
    r += QStringLiteral("Locale:   ") + QLocale::system().name() + QLatin1Char('\n');
    r += QStringLiteral("Source:   ") + source + QLatin1Char('\n');
    // Absent and empty extras are treated alike: the heading is left out too.
    if (extras && !extras->isEmpty()) {
        r += QStringLiteral("Extras:\n");
        // Key and value go in through one `arg` call, so a "%2" inside a key stays as it is
        // instead of being filled with the value.
        for (const auto& [key, value] : *extras)
            r += QStringLiteral("  %1 = %2\n").arg(key, value);
    }
    r += QStringLiteral("\nError:\n  ") + error.message + QStringLiteral("\n\nStack:\n");
    r += (stack && !stack->isEmpty()) ? *stack : QStringLiteral("  (no stack captured)");
    // 26 signs make the closing rule as wide as the report's title line.
    r += QStringLiteral("\n") + QString(26, QLatin1Char('=')) + QLatin1Char('\n');
    return r;
}
} // namespace

CrashReporter::CrashReporter(QString supportDir) : m_supportDir(std::move(supportDir)) {}

// Colons are replaced because some file systems refuse them in names. Every field is zero-padded,
// so for four-digit years the texts sort by name in the order of time.
QString CrashReporter::timeText(const QDateTime& localTime) {
    QString iso = localTime.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    iso.replace(QLatin1Char(':'), QLatin1Char('-'));
    iso.replace(QLatin1Char('.'), QLatin1Char('-'));
    return iso;
}

// After a success further calls do nothing. A failure to create the directory leaves
// `m_initialised` false, so a later call tries again.
QCoro::Task<> CrashReporter::init() {
    if (m_initialised)
        co_return;
    try {
        const QString dir =
            (m_supportDir.isEmpty() ? AppPaths::supportDir() : m_supportDir) + QStringLiteral("/crashes");
        if (!QDir().mkpath(dir))
            throw std::runtime_error("cannot create " + dir.toStdString());
        // Has to be set before `pruneDirectory` runs, which returns at once without a directory.
        m_crashDir = dir;
        m_appVersion = appVersion() + QLatin1Char('+') + QString::fromUtf8(BuildSettings::buildNumber);
        m_initialised = true;
        pruneDirectory();
        appLog(QStringLiteral("[CrashReporter] 初始化完成，目录: ") + dir);
    } catch (const std::exception& e) {
        // With no directory, `writeFatalReport` still logs errors but writes no file.
        m_crashDir.reset();
        appLog(QStringLiteral("[CrashReporter] 初始化失败（将跳过落盘）: ") + errorText(e));
    }
}

QString CrashReporter::redact(const QString& text) {
    QString out = text;
    for (const Rule& rule : rules())
        out.replace(rule.pattern, rule.replacement);
    // Credentials inside URLs (user info, token-like path segments), line by line so a query value
    // never swallows the rest of the report.
    QStringList lines = out.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = redactUrlSecrets(line);
    return lines.join(QLatin1Char('\n'));
}

// Builds the key by which repeated errors are recognised. Only the first 120 characters of the
// message and the first two non-blank stack lines count, so errors that differ further on share
// one key. Type "E", source "S", message "boom" and stack "#0 a", "#1 b", "#2 c" give "E|S|boom|#0
// a|#1 b".
QString CrashReporter::signature(const CrashError& error, const std::optional<QString>& stack,
                                 const QString& source) {
    QStringList top;
    if (stack) {
        for (const QString& line : stack->split(QLatin1Char('\n'))) {
            if (line.trimmed().isEmpty())
                continue;
            top.append(line);
            if (top.size() == 2)
                break;
        }
    }
    return error.typeName + QLatin1Char('|') + source + QLatin1Char('|') + error.message.left(120) +
           QLatin1Char('|') + top.join(QLatin1Char('|'));
}

// Not a plain query: each call records its answer in the counters and, when it allows a report, in
// the signature table. Call it once per error.
bool CrashReporter::shouldWrite(const CrashError& error, const std::optional<QString>& stack,
                                const QString& source, qint64 nowMs) {
    if (m_written >= maxReportsPerRun) {
        if (m_suppressed == 0)
            appLog(QStringLiteral("[CrashReporter] 已达单次运行上限 %1，后续仅计数").arg(maxReportsPerRun));
        ++m_suppressed;
        return false;
    }
    const QString sig = signature(error, stack, source);
    const auto it = m_signatures.constFind(sig);
    // The stored time is that of the last allowed report, and a refused duplicate does not move
    // it. An error that repeats without pause is therefore filed again every 5 minutes: after a
    // report at 0 ms, one at 299999 ms is refused and one at 300000 ms allowed.
    if (it == m_signatures.constEnd() || nowMs - it.value() >= dedupWindowMs) {
        if (m_signatures.size() > maxSignatures)
            m_signatures.clear();
        m_signatures.insert(sig, nowMs);
        // Counted before the file is opened, so a write that fails still uses up one of the run's
        // reports.
        ++m_written;
        return true;
    }
    ++m_suppressed;
    return false;
}

void CrashReporter::writeFatalReport(const CrashError& error, const std::optional<QString>& stack,
                                     const QString& source, const std::optional<Extras>& extras) {
    try {
        // One clock reading serves the report's time, the file name and the duplicate window, so
        // the three agree.
        const qint64 nowMs = Clock::instance()->nowMs();
        const QString time = timeText(QDateTime::fromMSecsSinceEpoch(nowMs));
        // Redaction runs over the finished text, so the message, the stack and the extras are all
        // covered.
        const QString report = redact(buildReport(time, m_appVersion, error, stack, source, extras));
        // Logged ahead of the checks below, so an error that gets no file still leaves a line in
        // the log.
        appLog(QStringLiteral("[CrashReporter] ⛔ Fatal (%1): %2").arg(source, redact(error.message)));
        // Returning before `shouldWrite` keeps errors that arrive before `init` from using up the
        // limit or marking their signature as filed.
        if (!m_crashDir) {
            appLog(QStringLiteral("[CrashReporter] ⚠️ 尚未初始化，跳过落盘"));
            return;
        }
        if (!shouldWrite(error, stack, source, nowMs))
            return;
        // Two different errors in one millisecond must not share (and overwrite) a file.
        QString path = *m_crashDir + QStringLiteral("/crash_") + time + QStringLiteral(".log");
        // If "crash_T.log" exists, "crash_T-1.log" is tried, then "crash_T-2.log", until a name is
        // free.
        for (int n = 1; QFile::exists(path); ++n)
            path = *m_crashDir + QStringLiteral("/crash_%1-%2.log").arg(time).arg(n);
        QFile file(path);
        const QByteArray bytes = report.toUtf8();
        // QFile buffers its writes, so a full disk may show only at the flush. A short write
        // counts as a failure as well.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
            !file.flush())
            throw std::runtime_error(file.errorString().toStdString());
        file.close();
        appLog(QStringLiteral("[CrashReporter] 💾 已保存: ") + path);
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[CrashReporter] 落盘异常（已忽略）: ") + errorText(e));
    } catch (...) {
        appLog(QStringLiteral("[CrashReporter] 落盘异常（已忽略）: unknown error"));
    }
}

// The exception count rises for each call, even when the report itself is held back as a duplicate
// or by the limit.
bool CrashReporter::onPlatformError(const CrashError& error, const std::optional<QString>& stack) {
    ++Heartbeat::exceptionCount;
    writeFatalReport(error, stack, platformSource);
    return true;
}

void CrashReporter::pruneDirectory() {
    if (!m_crashDir)
        return;
    try {
        QDir dir(*m_crashDir);
        // Hidden and system entries and subdirectories count towards the directory limit too,
        // though only plain ".log" files are candidates for the clean-up by age.
        const QStringList entries =
            dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // Above the limit the whole directory goes, recent reports included, and is created again
        // empty. At exactly 200 entries the clean-up by age still applies.
        if (entries.size() > maxDirectoryEntries) {
            appLog(QStringLiteral("[CrashReporter] 目录条目过多（历史无轮转），整体重建"));
            dir.removeRecursively();
            QDir().mkpath(*m_crashDir);
            return;
        }
        QStringList reports;
        for (const QString& name : entries) {
            const QString path = *m_crashDir + QLatin1Char('/') + name;
            if (path.endsWith(QStringLiteral(".log")) && QFileInfo(path).isFile())
                reports.append(path);
        }
        if (reports.size() <= keptReports)
            return;
        // All paths share the directory, and report names share the "crash_" prefix, so descending
        // text order puts the newest report first. With 23 reports, indexes 20 to 22 are removed.
        std::sort(reports.begin(), reports.end(), std::greater<QString>());
        for (qsizetype i = keptReports; i < reports.size(); ++i)
            QFile::remove(reports[i]);
        appLog(QStringLiteral("[CrashReporter] 已清理 %1 个历史崩溃日志").arg(reports.size() - keptReports));
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[CrashReporter] 清理异常（已忽略）: ") + errorText(e));
    }
}
