/*
 * Checks the CPU architecture and brand lookups without depending on the machine that runs them.
 * Scripted answers stand in for uname and sysctl, and a temporary directory holds the cpuinfo
 * text, so the expected strings are fixed.
 */
#include "platform/MachineInfo.h"
#include "support/AsyncTest.h"
#include "support/ScriptedToolRunner.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(ToolResult)

class MachineInfoTest : public QObject {
    Q_OBJECT
private slots:
    void architecture_data() {
        QTest::addColumn<ToolResult>("uname");
        QTest::addColumn<QString>("arch");
        QTest::newRow("arm64") << ScriptedToolRunner::success("arm64\n") << "arm64";
        QTest::newRow("x86_64 is amd64") << ScriptedToolRunner::success("x86_64\n") << "amd64";
        QTest::newRow("other kept trimmed") << ScriptedToolRunner::success("  riscv64 \n") << "riscv64";
        QTest::newRow("empty output") << ScriptedToolRunner::success("  \n") << "unknown";
        QTest::newRow("non-zero exit") << ScriptedToolRunner::failure(1, "err") << "unknown";
        // A default ToolResult is a tool that could not be started; it must end in the same
        // fallback as a bad exit or blank output.
        QTest::newRow("not started") << ToolResult{} << "unknown";
    }
    void architecture() {
        QFETCH(ToolResult, uname);
        QFETCH(QString, arch);
        ScriptedToolRunner tools;
        tools.onExact("uname", {"-m"}, uname);
        QCOMPARE(runTask(MachineInfo::architecture(tools)), arch);
    }

    void cpuBrands() {
        ScriptedToolRunner tools;
        tools.onExact("sysctl", {"-n", "machdep.cpu.brand_string"},
                      ScriptedToolRunner::success("Apple M2\n"));
        QCOMPARE(runTask(MachineInfo::macCpuBrand(tools)), QStringLiteral("Apple M2"));
        QTemporaryDir dir;
        // The brand is what follows the colon on the model name line, with the tab and space
        // around the colon dropped. A file that can't be opened gives unknown, as the missing path
        // below shows.
        QVERIFY(testfiles::write(dir.path() + "/cpuinfo", "processor\t: 0\nmodel name\t: Test CPU @ 3GHz\n"));
        QCOMPARE(MachineInfo::linuxCpuBrand(dir.path() + "/cpuinfo"), QStringLiteral("Test CPU @ 3GHz"));
        QCOMPARE(MachineInfo::linuxCpuBrand(dir.path() + "/missing"), QStringLiteral("unknown"));
    }
};

TELVO_TEST(MachineInfoTest)
#include "MachineInfoTest.moc"
