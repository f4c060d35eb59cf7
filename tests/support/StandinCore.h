#pragma once

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// The built stand-in core, run as a real process with hand-off frames made by the app's own code.
namespace standin {
QString corePath();
// A port nothing listens on right now, outside the range the system gives outgoing connections
// (so no connection made beside the test takes it before the test binds it).
int freePort();

struct Ports {
    int mixed = 0;
    int controller = 0;
};
Ports freePorts();

// A small configuration: two nodes (one at `nodePort` on 127.0.0.1, one at a closed port), a
// selector group "telvo" and a rule, plus `extra` lines at the end.
QString config(const Ports& ports, const QString& secret, int nodePort, const QString& extra = {});

// One stand-in core process. `start` writes the frames, then waits until the core is up (its
// "Initial configuration complete" line) or has exited.
class Process {
public:
    explicit Process(QMap<QString, QString> environment = {});
    ~Process();
    bool start(const QByteArray& handoff, const QString& home = {});
    bool startConfig(const QString& configText, const QString& home = {});
    // Waits until a stdout line contains `fragment`; false after the guard time.
    bool waitForLine(const QString& fragment, int guardMs = 10000);
    bool waitForExit(int guardMs = 10000);
    QStringList lines() const { return m_lines; }
    QByteArray stderrData() const { return m_stderr; }
    int exitCode() const;
    bool running() const;
    QProcess& process() { return *m_process; }
    QString home() const { return m_home; }

private:
    void read();
    std::unique_ptr<QProcess> m_process;
    QStringList m_lines;
    QByteArray m_partial;
    QByteArray m_stderr;
    QString m_home;
    QString m_tempHome;
    QMap<QString, QString> m_environment;
};
} // namespace standin
