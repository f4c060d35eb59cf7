/*
 * Replaces the host tool runner in tests: run() records the call with its thread, then returns
 * whatever the answer function gives. The mutex guards the list of calls but not answer, so a test
 * should set answer before workers start.
 */
#pragma once

#include <HostToolRunner.h>

#include <QList>
#include <QMutex>
#include <QThread>

#include <functional>

// Answers from a function and records every call; safe from workers.
class FakeHostToolRunner : public HostToolRunner {
public:
    struct Call {
        QString program;
        QStringList arguments;
        int timeoutMs = 0;
        QThread* thread = nullptr;
    };
    std::function<HostToolResult(const QString&, const QStringList&)> answer =
        [](const QString&, const QStringList&) { return exited(0); };

    HostToolResult run(const QString& program, const QStringList& arguments, int timeoutMs,
                       const QByteArray& = {}) override {
        {
            QMutexLocker lock(&m_mutex);
            m_calls.append({program, arguments, timeoutMs, QThread::currentThread()});
        }
        // Called after the lock is released, so an answer may block or read calls() without a
        // deadlock. The call is already recorded by then, so a test can see it while the answer is
        // still pending.
        return answer(program, arguments);
    }
    QList<Call> calls() const {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }
    QList<QStringList> argumentLists() const {
        QList<QStringList> out;
        for (const Call& c : calls())
            out.append(c.arguments);
        return out;
    }

    static HostToolResult exited(int code, const QByteArray& out = {}, const QByteArray& err = {}) {
        HostToolResult r;
        r.started = true;
        r.exitCode = code;
        r.stdoutData = out;
        r.stderrData = err;
        return r;
    }
    static HostToolResult notStarted() { return {}; }

private:
    mutable QMutex m_mutex;
    QList<Call> m_calls;
};
