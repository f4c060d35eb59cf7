#include "support/LogCapture.h"
#include "support/TestMain.h"

#include "ui/common/ScreenTasks.h"

#include <QTest>

#include <stdexcept>

// A screen's action that fails is logged under its screen's tag with its own name, whatever script
// the name is written in; one that succeeds logs nothing.
class ScreenTasksTest : public QObject {
    Q_OBJECT
private slots:
    void failureIsLoggedWithItsName() {
        const ScreenTasks run{QStringLiteral("[NodeSelection]")};
        LogCapture log;
        run("选择节点", []() -> QCoro::Task<> {
            throw std::runtime_error("no core");
            co_return;
        });
        run(QStringLiteral("刷新订阅"), []() -> QCoro::Task<> { co_return; });
        QTRY_VERIFY(log.contains(QStringLiteral("[NodeSelection] 选择节点 失败: no core")));
        QVERIFY(!log.contains(QStringLiteral("刷新订阅")));
    }
};

TELVO_TEST(ScreenTasksTest)
#include "ScreenTasksTest.moc"
