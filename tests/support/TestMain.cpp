#include "TestMain.h"

#include "support/AsyncTest.h"
#include "support/HungRun.h"

#include "base/AllocatorArenas.h"
#include "shell/ServiceWiring.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaMethod>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

namespace testsupport {
std::vector<Registration>& registry() {
    static std::vector<Registration> r;
    return r;
}
} // namespace testsupport

namespace {
// What a run that goes on in a fresh process after a hung function needs of this one.
struct RunSoFar {
    QStringList arguments; // as this process was started, without an earlier "-after"
    QString home;          // the temporary home, which the last process of the run removes
    QString className;     // the class running now
    int classes = 0;       // counted so far, the running one included
    int failures = 0;      // of the classes that have finished
};
RunSoFar& runSoFar() {
    static RunSoFar run;
    return run;
}
const char* const kCarryVariable = "TELVO_TEST_CARRY"; // "<classes>,<failures>"
const char* const kHomeVariable = "TELVO_TEST_HOME";

// Reports the hung function and goes on after it in a fresh process (see endHungFunction).
void continueAfterHungFunction() {
    RunSoFar& run = runSoFar();
    const QByteArray function = testsupport::hungFunction();
    std::fprintf(stderr, "FAIL!  : %s::%s ended: a task did not finish in time\n", qPrintable(run.className),
                 function.constData());
    std::fflush(stdout);
    std::fflush(stderr);
    qputenv(kCarryVariable, QByteArray::number(run.classes) + ',' + QByteArray::number(run.failures + 1));
    qputenv(kHomeVariable, run.home.toUtf8());
    QStringList arguments = run.arguments;
    arguments << QStringLiteral("-after")
              << run.className + QStringLiteral("::") + QString::fromLatin1(function);
    std::vector<QByteArray> bytes;
    for (const QString& a : arguments)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    std::fprintf(stderr, "the run could not go on after %s::%s\n", qPrintable(run.className),
                 function.constData());
    std::_Exit(1);
}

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
    // A fresh home per run: nothing a test writes survives it, nothing of the user's is read. A run
    // that goes on after a hung function keeps the home it had.
    const QString carriedHome = qEnvironmentVariable(kHomeVariable);
    const QStringList carried = qEnvironmentVariable(kCarryVariable).split(',');
    qunsetenv(kHomeVariable);
    qunsetenv(kCarryVariable);
    std::optional<QTemporaryDir> ownHome;
    if (carriedHome.isEmpty())
        ownHome.emplace();
    const QString home = carriedHome.isEmpty() ? ownHome->path() : carriedHome;
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", (home + "/.local/share").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
    qputenv("XDG_CACHE_HOME", (home + "/.cache").toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A crash prints its signal and ends the run; it does not start a debugger for a stack dump.
    if (!qEnvironmentVariableIsSet("QTEST_DISABLE_STACK_DUMP"))
        qputenv("QTEST_DISABLE_STACK_DUMP", "1");
    QStandardPaths::setTestModeEnabled(true);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TelvoTests"));
    // The same objects and ports the app's start-up puts in place first.
    installBaseServices();
    installServicePorts();

    // Optional filter: first argument "-class Name" runs a single class; the rest goes to QTest.
    QStringList args = app.arguments();
    // "-after Class::function": the run goes on after that function (see endHungFunction).
    QString afterClass, afterFunction;
    if (const int after = int(args.indexOf(QStringLiteral("-after")));
        after >= 0 && after + 1 < args.size()) {
        afterClass = args.at(after + 1).section(QStringLiteral("::"), 0, 0);
        afterFunction = args.at(after + 1).section(QStringLiteral("::"), 1);
        args.remove(after, 2);
    }
    runSoFar().arguments = args;
    testsupport::hungHandler() = continueAfterHungFunction;
    runSoFar().home = home;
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
    int failures = carried.size() == 2 ? carried.at(1).toInt() : 0;
    int classes = carried.size() == 2 ? carried.at(0).toInt() : 0;
    bool skipping = !afterClass.isEmpty();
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
        const bool resumed = skipping && afterClass == QLatin1String(reg.name);
        if (skipping && !resumed)
            continue;
        if (resumed) {
            // The hung function's class, already counted: only the functions after it.
            skipping = false;
            const QStringList all = mine.isEmpty() ? testFunctions(*test) : mine;
            qsizetype at = all.size();
            for (qsizetype i = 0; i < all.size(); ++i)
                if (all.at(i).section(':', 0, 0) == afterFunction)
                    at = i;
            mine = all.mid(at + 1);
            if (mine.isEmpty())
                continue;
        } else {
            ++classes;
        }
        runSoFar().className = QString::fromLatin1(reg.name);
        runSoFar().classes = classes;
        runSoFar().failures = failures;
        failures += runClass(*test, options, mine);
    }
    if (!carriedHome.isEmpty())
        QDir(carriedHome).removeRecursively();
    if (!functions.isEmpty() && classes == 0) {
        std::fprintf(stderr, "No test class has the function(s): %s\n", qPrintable(functions.join(' ')));
        return 1;
    }
    std::printf("Totals for %s: %d test classes, %d failed test functions\n",
                qPrintable(QFileInfo(args.value(0)).fileName()), classes, failures);
    return failures == 0 ? 0 : 1;
}
