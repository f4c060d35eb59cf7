#pragma once

#include <QString>

class HostToolRunner;

struct AdminRunOutcome {
    enum class Kind { success, cancelled, failed };
    Kind kind = Kind::failed;
    QString message; // for `failed`

    static AdminRunOutcome success() { return {Kind::success, {}}; }
    static AdminRunOutcome cancelled() { return {Kind::cancelled, {}}; }
    static AdminRunOutcome failed(QString message) { return {Kind::failed, std::move(message)}; }
};

// Runs a script as administrator, asking the user through the system's own prompt. Blocks its
// thread until the script has ended or the prompt was dismissed; safe on any thread.
class Elevation {
public:
    virtual ~Elevation() = default;
    virtual AdminRunOutcome runAsAdministrator(const QString& script) = 0;
};

// macOS: an AppleScript "do shell script ... with administrator privileges" through osascript. The
// script travels in Base64, so it never appears in the AppleScript text in plain form.
class AppleScriptElevation : public Elevation {
public:
    explicit AppleScriptElevation(HostToolRunner& runner, int timeoutMs = kTimeoutMs)
        : m_runner(runner), m_timeoutMs(timeoutMs) {}
    AdminRunOutcome runAsAdministrator(const QString& script) override;

    static QString appleScriptSource(const QString& script);
    // osascript reports a failed run as "...: execution error: <message> (<number>)".
    static AdminRunOutcome outcomeOfError(const QString& errorOutput);

    static constexpr int kTimeoutMs = 10 * 60 * 1000;

private:
    HostToolRunner& m_runner;
    int m_timeoutMs;
};

// Linux: pkexec running bash on the script. Without pkexec the run fails; a dismissed or refused
// prompt (exit 126) is the user's choice.
class PkexecElevation : public Elevation {
public:
    explicit PkexecElevation(HostToolRunner& runner, int timeoutMs = AppleScriptElevation::kTimeoutMs)
        : m_runner(runner), m_timeoutMs(timeoutMs) {}
    AdminRunOutcome runAsAdministrator(const QString& script) override;

    static constexpr const char* kPkexec = "/usr/bin/pkexec";

private:
    HostToolRunner& m_runner;
    int m_timeoutMs;
};
