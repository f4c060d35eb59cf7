// The stand-in proxy core. Contract (the one the client relies on):
//   OrvaneCore_<arch> -v                    prints the version line
//   OrvaneCore_<arch> -d <home> -f -        reads the hand-off frames from stdin to EOF, then serves
// the mixed port and the controller until SIGTERM. A bad hand-off or configuration prints the
// core's fatal line and exits 1.
#include "Controller.h"
#include "CoreLog.h"
#include "CoreState.h"
#include "Faults.h"
#include "Handoff.h"

#include <BuildSettings.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <openssl/crypto.h>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#ifndef TELVO_CORE_ARCH
#define TELVO_CORE_ARCH "amd64"
#endif

// The client refuses a core file below 1 MiB (the real core is far larger); this keeps the
// stand-in above that size however it is built.
extern "C" __attribute__((used)) const unsigned char standinCoreImagePadding[1 << 20] = {1};

namespace {
int signalPipe[2] = {-1, -1};

void onSignal(int sig) {
    const char byte = char(sig);
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
}

QByteArray readStdin() {
    QByteArray data;
    char chunk[65536];
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, stdin);
        if (n > 0)
            data.append(chunk, qsizetype(n));
        if (n < sizeof chunk)
            break;
    }
    return data;
}

void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

int fatal(const QString& message) {
    CoreLog::fatal(message);
    return 1;
}

[[noreturn]] void crash(const Faults& faults) {
    if (!faults.crashFatal.isEmpty())
        CoreLog::fatal(faults.crashFatal);
    std::fflush(stdout);
    std::fflush(stderr);
    if (faults.crashSignal > 0) {
        std::signal(faults.crashSignal, SIG_DFL);
        std::raise(faults.crashSignal);
    }
    std::_Exit(faults.crashCode);
}

const char* osName() {
#ifdef Q_OS_MACOS
    return "darwin";
#else
    return "linux";
#endif
}
} // namespace

int main(int argc, char** argv) {
    QString home;
    QString file;
    bool version = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "-v") {
            version = true;
        } else if ((arg == "-d" || arg == "-f") && i + 1 < argc) {
            (arg == "-d" ? home : file) = QString::fromLocal8Bit(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [-v] [-d home] [-f -]\n", argv[0]);
            return 2;
        }
    }
    if (version) {
        std::printf("OrvaneCore stand-in %s %s %s\n", STANDIN_CORE_VERSION, osName(), TELVO_CORE_ARCH);
        return 0;
    }

    QElapsedTimer startup;
    startup.start();
    const Faults faults = Faults::fromEnvironment();
    if (!faults.stderrText.isEmpty()) {
        const QByteArray text = faults.stderrText.toUtf8() + '\n';
        std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
        std::fflush(stderr);
    }
    if (file != QLatin1String("-"))
        return fatal(QStringLiteral("parse config error: the configuration is read from stdin only (-f -)"));
    if (home.isEmpty())
        home = QDir::currentPath();
    if (!QDir().mkpath(home))
        return fatal(QStringLiteral("parse config error: cannot create home directory %1").arg(home));

    QByteArray handoff = readStdin();
    Handoff::Opened opened = Handoff::open(handoff, QByteArray::fromHex(BuildSettings::handoffAuthKeyHex));
    wipe(handoff);
    if (!opened.ok)
        return fatal(QStringLiteral("parse config error: %1").arg(opened.error));
    ParsedConfig parsed = parseCoreConfig(opened.plaintext, home);
    wipe(opened.plaintext);
    if (!parsed.config)
        return fatal(QStringLiteral("parse config error: %1").arg(parsed.error));

    // A crash at 0 ms comes before anything is served, so no client ever sees the core ready.
    if (faults.crashAfterMs == 0)
        crash(faults);

    QCoreApplication app(argc, argv);
    CoreLog::setLevel(parsed.config->logLevel);
    CoreLog::info(QStringLiteral("Start initial configuration in progress"));
    for (int i = 0; i < faults.noiseLines; ++i)
        CoreLog::info(QStringLiteral("stand-in noise line %1").arg(i + 1));

    CoreState state(*parsed.config, faults, home);
    parsed.config.reset();
    Controller controller(&state);

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&]() {
            char sig = 0;
            [[maybe_unused]] const auto n = ::read(signalPipe[0], &sig, 1);
            controller.close();
            state.closeListeners();
            app.exit(0);
        });
        std::signal(SIGTERM, faults.ignoreSigterm ? SIG_IGN : onSignal);
        std::signal(SIGINT, onSignal);
    }
    std::signal(SIGPIPE, SIG_IGN);

    state.startListeners();
    const int controllerPort = state.config().controllerPort;
    auto openController = [&]() {
        if (controllerPort <= 0)
            return;
        QString error = QStringLiteral("bind: address already in use");
        if (!faults.controllerBindError && controller.listen(controllerPort, &error)) {
            CoreLog::info(QStringLiteral("RESTful API listening at: 127.0.0.1:%1").arg(controllerPort));
            return;
        }
        CoreLog::error(QStringLiteral("External controller listen error: listen tcp 127.0.0.1:%1: %2")
                           .arg(controllerPort)
                           .arg(error));
    };
    if (faults.readyDelayMs > 0)
        QTimer::singleShot(faults.readyDelayMs, &app, openController);
    else
        openController();
    CoreLog::info(QStringLiteral("Initial configuration complete, total time: %1ms").arg(startup.elapsed()));

    if (faults.crashAfterMs > 0)
        QTimer::singleShot(faults.crashAfterMs, &app, [&faults]() { crash(faults); });
    return app.exec();
}
