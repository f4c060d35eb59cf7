#include "TestMain.h"

#include "support/AsyncTest.h"

#include "base/AllocatorArenas.h"
#include "shell/ServiceWiring.h"

#include <QApplication>
#include <QFileInfo>
#include <QMetaMethod>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace testsupport {
std::vector<Registration>& registry() {
    static std::vector<Registration> r;
    return r;
}
} // namespace testsupport

namespace {
// The test functions of a class in the order QTest runs them.
QStringList testFunctions(const QObject& test) {
    static const QList<QByteArray> kFixture = {"initTestCase", "cleanupTestCase", "init", "cleanup"};
    QStringList names;
    const QMetaObject* meta = test.metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod m = meta->method(i);
        if (m.methodType() != QMetaMethod::Slot || m.access() != QMetaMethod::Private ||
            m.parameterCount() != 0)
            continue;
        const QByteArray name = m.name();
        if (!kFixture.contains(name) && !name.endsWith("_data"))
            names << QString::fromLatin1(name);
    }
    return names;
}

// Runs a class; an exception out of a test function (a task that overran its guard) ends that
// function as failed and the run goes on with the functions after it, instead of taking the
// whole executable down. Returns the number of failed functions.
int runClass(QObject& test, const QStringList& options, QStringList functions) {
    int failures = 0;
    for (;;) {
        testsupport::hungFunction().clear();
        try {
            return failures + QTest::qExec(&test, options + functions);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "FAIL!  : %s::%s ended by an exception: %s\n",
                         test.metaObject()->className(), testsupport::hungFunction().constData(), e.what());
        } catch (...) {
            std::fprintf(stderr, "FAIL!  : %s ended by an exception\n", test.metaObject()->className());
        }
        ++failures;
        // Without the name of the function that threw, the rest of the class cannot be found.
        const QString hung = QString::fromLatin1(testsupport::hungFunction());
        const QStringList all = functions.isEmpty() ? testFunctions(test) : functions;
        qsizetype at = -1;
        for (qsizetype i = 0; i < all.size(); ++i)
            if (all.at(i).section(':', 0, 0) == hung)
                at = i;
        if (hung.isEmpty() || at < 0 || at + 1 >= all.size())
            return failures;
        functions = all.mid(at + 1);
    }
}
} // namespace

int main(int argc, char** argv) {
    // The allocator as the application sets it up.
    limitAllocatorArenas();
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
    // Test function names (with an optional ":tag") go to the classes that have them, so one
    // function runs by name alone; options (and the values of those that take one) go to every class.
    static const QStringList kValued = {
        "-o",        "-maxwarnings",  "-eventdelay",   "-keydelay",     "-mousedelay",
        "-platform", "-eventcounter", "-minimumvalue", "-minimumtotal", "-iterations",
        "-median",   "-seed"};
    QStringList options{args.value(0)};
    QStringList functions;
    for (int i = 1; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (arg.startsWith('-')) {
            options << arg;
            if (kValued.contains(arg) && i + 1 < args.size())
                options << args.at(++i);
        } else {
            functions << arg;
        }
    }
    int failures = 0;
    int classes = 0;
    for (const auto& reg : testsupport::registry()) {
        if (!only.isEmpty() && only != QLatin1String(reg.name))
            continue;
        std::unique_ptr<QObject> test(reg.factory());
        QStringList mine;
        for (const QString& function : functions) {
            const QByteArray name = function.section(':', 0, 0).toLatin1();
            if (test->metaObject()->indexOfMethod(name + "()") >= 0)
                mine << function;
        }
        if (!functions.isEmpty() && mine.isEmpty())
            continue;
        ++classes;
        failures += runClass(*test, options, mine);
    }
    if (!functions.isEmpty() && classes == 0) {
        std::fprintf(stderr, "No test class has the function(s): %s\n", qPrintable(functions.join(' ')));
        return 1;
    }
    std::printf("Totals for %s: %d test classes, %d failed test functions\n",
                qPrintable(QFileInfo(args.value(0)).fileName()), classes, failures);
    return failures == 0 ? 0 : 1;
}
