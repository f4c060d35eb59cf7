#include "TestMain.h"

#include "shell/ServiceWiring.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <memory>

namespace testsupport {
std::vector<Registration>& registry() {
    static std::vector<Registration> r;
    return r;
}
} // namespace testsupport

int main(int argc, char** argv) {
    // A fresh home per run: nothing a test writes survives it, nothing of the user's is read.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/.cache").toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TelvoTests"));
    // The same ports the app's start-up puts in place first.
    installServicePorts();

    // Optional filter: first argument "-class Name" runs a single class; the rest goes to QTest.
    QStringList args = app.arguments();
    QString only;
    const int at = int(args.indexOf(QStringLiteral("-class")));
    if (at >= 0 && at + 1 < args.size()) {
        only = args.at(at + 1);
        args.remove(at, 2);
    }
    int failures = 0;
    for (const auto& reg : testsupport::registry()) {
        if (!only.isEmpty() && only != QLatin1String(reg.name))
            continue;
        std::unique_ptr<QObject> test(reg.factory());
        failures += QTest::qExec(test.get(), args);
    }
    return failures == 0 ? 0 : 1;
}
