/*
 * Runs a core binary as a child process for tests and prepares what it needs: free loopback ports,
 * a YAML configuration and the frames sent to it. A caller usually picks ports with freePorts,
 * builds the text with config and passes it to startConfig, which seals it and hands it to start.
 * From then on read gathers stdout into m_lines, and the wait methods search that list while they
 * pump the child's pipes themselves, so no event loop has to run.
 */
#include "StandinCore.h"

#include "base/ConfigHandoff.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUuid>

#include <sys/utsname.h>

namespace standin {

// The suffix follows the machine name the running kernel reports: aarch64 and arm64 give arm64,
// and any other name gives amd64.
QString corePath() {
    utsname info{};
    ::uname(&info);
    const QString machine = QString::fromLatin1(info.machine);
    const QString arch = (machine == QLatin1String("aarch64") || machine == QLatin1String("arm64"))
                             ? QStringLiteral("arm64")
                             : QStringLiteral("amd64");
    return QStringLiteral(TELVO_BIN_DIR "/OrvaneCore_") + arch;
}

namespace {
// The ports the kernel hands out to outgoing connections. Any connection made by a test running
// beside this one may take such a port between our check and the core's bind, so ports for a
// core are picked outside that range.
std::pair<int, int> outgoingPortRange() {
    QFile file(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (file.open(QIODevice::ReadOnly)) {
        // simplified turns the tab and the newline into plain separators, so "32768\t60999\n"
        // splits into two numbers. value returns an empty array for a missing part, toInt then
        // fails, and the fallback below applies.
        const QList<QByteArray> parts = file.readAll().simplified().split(' ');
        bool lowOk = false;
        bool highOk = false;
        const int low = parts.value(0).toInt(&lowOk);
        const int high = parts.value(1).toInt(&highOk);
        if (lowOk && highOk && low <= high)
            return {low, high};
    }
    return {32768, 60999};
}

// The widest stretch of ports outside the outgoing range, above the privileged ones; leaves one
// spare at the top for the port after a mixed one.
std::pair<int, int> pickingRange() {
    // With the outgoing range 32768 to 60999, below is 1024 to 32767 and above is 61000 to 65534,
    // so below wins. A range that covers nearly everything leaves a tiny or negative span, which
    // holdFree checks for.
    const auto [low, high] = outgoingPortRange();
    const std::pair<int, int> below{1024, low - 1};
    const std::pair<int, int> above{high + 1, 65534};
    return below.second - below.first >= above.second - above.first ? below : above;
}

// Holds `port` on the loopback address, or fails.
bool hold(QTcpServer& server, int port) {
    return server.listen(QHostAddress::LocalHost, quint16(port));
}

// A port held by `server`: picked at random (so test processes running side by side differ)
// outside the outgoing range; the system's choice when that stretch is too small or full.
int holdFree(QTcpServer& server) {
    const auto [from, to] = pickingRange();
    if (to - from >= 1000) {
        for (int attempt = 0; attempt < 256; ++attempt) {
            // The upper bound of bounded is exclusive, hence to + 1. Binding is itself the test: a
            // port in use makes listen fail and the loop draws again.
            if (hold(server, QRandomGenerator::global()->bounded(from, to + 1)))
                return server.serverPort();
        }
    }
    // Port 0 lets the kernel choose. A result of 0 means that nothing could be bound.
    return hold(server, 0) ? server.serverPort() : 0;
}
} // namespace

// The listener closes on return, so the caller can bind the port but no longer has it reserved.
int freePort() {
    QTcpServer server;
    return holdFree(server);
}

Ports freePorts() {
    // All held at once so they differ. The app puts the pre-proxy listener on the port after the
    // mixed one, so that one must be free too.
    for (int attempt = 0; attempt < 64; ++attempt) {
        QTcpServer mixed;
        QTcpServer next;
        QTcpServer controller;
        const int port = holdFree(mixed);
        // The kernel's choice in holdFree may be 65535, which has no following port: 65536 would
        // wrap to 0 in quint16 and bind an arbitrary port instead. On continue the three servers
        // are destroyed, so each attempt starts with nothing held.
        if (port == 0 || port >= 65535 || !hold(next, port + 1))
            continue;
        if (holdFree(controller) == 0)
            continue;
        return {port, controller.serverPort()};
    }
    return {freePort(), freePort()};
}

// The secret is inserted as it stands between double quotes, so it must not contain a quote, a
// backslash or a marker such as %4. The text ends inside the rules list, so extra may add further
// rules or open a new top-level key, and must bring its own line breaks.
QString config(const Ports& ports, const QString& secret, int nodePort, const QString& extra) {
    QString text = QStringLiteral("mixed-port: %1\n"
                                  "allow-lan: false\n"
                                  "mode: rule\n"
                                  "log-level: info\n"
                                  "external-controller: 127.0.0.1:%2\n"
                                  "secret: \"%3\"\n"
                                  "proxies:\n"
                                  "  - name: \"节点 A\"\n"
                                  "    type: ss\n"
                                  "    server: 127.0.0.1\n"
                                  "    port: %4\n"
                                  "    cipher: aes-128-gcm\n"
                                  "    password: pw-secret\n"
                                  "  - name: closed\n"
                                  "    type: vmess\n"
                                  "    server: 127.0.0.1\n"
                                  "    port: %5\n"
                                  "    uuid: 00000000-0000-0000-0000-000000000000\n"
                                  "    alterId: 0\n"
                                  "    cipher: auto\n"
                                  "proxy-groups:\n"
                                  "  - name: telvo\n"
                                  "    type: select\n"
                                  "    proxies:\n"
                                  "      - \"节点 A\"\n"
                                  "      - closed\n"
                                  "      - DIRECT\n"
                                  "  - name: auto\n"
                                  "    type: url-test\n"
                                  "    url: http://127.0.0.1/\n"
                                  "    interval: 300\n"
                                  "    proxies:\n"
                                  "      - closed\n"
                                  "rules:\n"
                                  "  - DOMAIN-SUFFIX,example.com,DIRECT\n"
                                  "  - MATCH,telvo\n")
                       .arg(ports.mixed)
                       .arg(ports.controller)
                       .arg(secret)
                       .arg(nodePort)
                       .arg(1);
    return text + extra;
}

Process::Process(QMap<QString, QString> environment) : m_environment(std::move(environment)) {}

// The child is killed and waited for before its directory is removed, so that it does not write
// there during the removal. A home passed in by the caller is left alone.
Process::~Process() {
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(3000);
    }
    if (!m_tempHome.isEmpty())
        QDir(m_tempHome).removeRecursively();
}

// Call this once per object: m_lines is not cleared, so a ready line from an earlier run would
// count for the next one. An empty home gets a random name under the temporary directory; the
// directory itself is not created here.
bool Process::start(const QByteArray& handoff, const QString& home) {
    m_home = home;
    if (m_home.isEmpty()) {
        m_tempHome =
            QDir::tempPath() + QStringLiteral("/standin-") + QUuid::createUuid().toString(QUuid::Id128);
        m_home = m_tempHome;
    }
    m_process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // These entries go in after the system environment, so they override variables of the same
    // name.
    for (auto it = m_environment.cbegin(); it != m_environment.cend(); ++it)
        env.insert(it.key(), it.value());
    m_process->setProcessEnvironment(env);
    QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, [this]() { read(); });
    QObject::connect(m_process.get(), &QProcess::readyReadStandardError,
                     [this]() { m_stderr += m_process->readAllStandardError(); });
    m_process->start(corePath(), {QStringLiteral("-d"), m_home, QStringLiteral("-f"), QStringLiteral("-")});
    if (!m_process->waitForStarted(10000))
        return false;
    m_process->write(handoff);
    // The channel closes once the written bytes are flushed, which gives the child end of file
    // after the last frame.
    m_process->closeWriteChannel();
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        // The lines are checked before the process state, so a core that printed the ready line
        // and then quit still counts as started.
        if (!m_lines.filter(QStringLiteral("Initial configuration complete")).isEmpty())
            return true;
        if (m_process->state() == QProcess::NotRunning)
            return false;
        m_process->waitForReadyRead(50);
        read();
    }
    return false;
}

bool Process::startConfig(const QString& configText, const QString& home) {
    return start(ConfigHandoff::seal(configText).bytes, home);
}

// Only complete lines move to m_lines: "ab\ncd" adds "ab" and keeps "cd" until its newline
// arrives. Decoding whole lines also keeps a UTF-8 character intact when it is split between two
// reads.
void Process::read() {
    if (!m_process)
        return;
    m_partial += m_process->readAllStandardOutput();
    int at = 0;
    while ((at = int(m_partial.indexOf('\n'))) >= 0) {
        m_lines.append(QString::fromUtf8(m_partial.left(at)));
        m_partial.remove(0, at + 1);
    }
}

// Lines gathered earlier count too, so a fragment that was already printed matches at once. A
// guard of 0 returns false without looking.
bool Process::waitForLine(const QString& fragment, int guardMs) {
    QDeadlineTimer deadline(guardMs);
    while (!deadline.hasExpired()) {
        read();
        if (!m_lines.filter(fragment).isEmpty())
            return true;
        if (m_process->state() == QProcess::NotRunning && m_process->bytesAvailable() == 0)
            return !m_lines.filter(fragment).isEmpty();
        m_process->waitForReadyRead(20);
    }
    return false;
}

bool Process::waitForExit(int guardMs) {
    // waitForFinished returns false for a process that has already ended, so the state is asked
    // first. Whatever is left in both pipes is collected afterwards, even on a timeout.
    const bool done = m_process->state() == QProcess::NotRunning || m_process->waitForFinished(guardMs);
    read();
    m_stderr += m_process->readAllStandardError();
    return done;
}

int Process::exitCode() const {
    // A crash gives the negated code, so a crash with 9 reads as -9 and differs from a normal exit
    // with 9.
    return m_process->exitStatus() == QProcess::CrashExit ? -m_process->exitCode() : m_process->exitCode();
}

bool Process::running() const {
    return m_process && m_process->state() != QProcess::NotRunning;
}

} // namespace standin
