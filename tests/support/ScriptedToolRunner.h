#pragma once

#include "platform/ToolRunner.h"

#include <QList>

#include <functional>

// A ToolRunner that answers from a script and records every call; installs itself for its lifetime.
class ScriptedToolRunner : public ToolRunner {
public:
    struct Call {
        QString program;
        QStringList arguments;
        QByteArray stdinData;
    };
    using Matcher = std::function<bool(const QString& program, const QStringList& arguments)>;

    ScriptedToolRunner() { ToolRunner::setInstance(this); }
    ~ScriptedToolRunner() override { ToolRunner::setInstance(nullptr); }

    // First matching rule wins; unmatched calls answer `fallback` (by default: not started).
    void on(Matcher matcher, ToolResult result) { m_rules.append({std::move(matcher), std::move(result)}); }
    void onProgram(const QString& program, ToolResult result) {
        on([program](const QString& p, const QStringList&) { return p == program; }, std::move(result));
    }
    void onExact(const QString& program, const QStringList& args, ToolResult result) {
        on([program, args](const QString& p, const QStringList& a) { return p == program && a == args; },
           std::move(result));
    }
    // Calls that run the real program instead (the stand-in core's version check, say).
    void passThrough(Matcher matcher) { m_passThrough.append(std::move(matcher)); }
    ToolResult fallback;
    QList<Call> calls;
    // Long-running children are real processes; the call is recorded all the same.
    QList<Call> spawnCalls;

    QCoro::Task<SpawnResult> spawn(QString program, QStringList arguments,
                                   QMap<QString, QString> environment) override {
        spawnCalls.append({program, arguments, {}});
        return spawnProcess(std::move(program), std::move(arguments), std::move(environment));
    }

    static ToolResult success(const QByteArray& out = {}) {
        ToolResult r;
        r.started = true;
        r.exitCode = 0;
        r.stdoutData = out;
        return r;
    }
    static ToolResult failure(int code, const QByteArray& err = {}) {
        ToolResult r;
        r.started = true;
        r.exitCode = code;
        r.stderrData = err;
        return r;
    }

    QCoro::Task<ToolResult> run(QString program, QStringList arguments, int timeoutMs,
                                QByteArray stdinData) override {
        calls.append({program, arguments, stdinData});
        for (const auto& real : m_passThrough) {
            if (real(program, arguments)) {
                ToolResult r = co_await m_real.run(program, arguments, timeoutMs, stdinData);
                co_return r;
            }
        }
        // Copies: co_return moves from an lvalue, which would empty the script for the next call.
        ToolResult answer = fallback;
        for (const auto& rule : m_rules) {
            if (rule.matcher(program, arguments)) {
                answer = rule.result;
                break;
            }
        }
        co_return answer;
    }

    // gsettings reads showing the desktop proxy switched on and pointing at 127.0.0.1:`port`.
    void desktopProxyReadsAt(int port) {
        const auto get = [](const char* key) {
            return [key](const QString&, const QStringList& a) {
                return a.value(0) == "get" && a.value(2) == QLatin1String(key);
            };
        };
        on(get("mode"), success("'manual'\n"));
        on(get("host"), success("'127.0.0.1'\n"));
        on(get("port"), success(QByteArray::number(port) + "\n"));
    }

private:
    struct Rule {
        Matcher matcher;
        ToolResult result;
    };
    QList<Rule> m_rules;
    QList<Matcher> m_passThrough;
    ProcessToolRunner m_real;
};
