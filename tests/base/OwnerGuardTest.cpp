#include "support/AsyncTest.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

#include "base/Async.h"
#include "base/OwnerGuard.h"

#include <QTest>

#include <memory>

namespace {
struct Holder : QObject {
    QString text = QStringLiteral("kept");
    int steps = 0;
};
} // namespace

// The coroutine guard ends a coroutine whose owner went away during an await, logs what failed,
// and hands out copies that leave the owner's members as they were.
class OwnerGuardTest : public QObject {
    Q_OBJECT

private slots:
    void ownerGoneDuringAwaitEndsTheBody() {
        auto owner = std::make_unique<Holder>();
        Holder* raw = owner.get();
        QCoro::Task<std::optional<int>> task =
            runForOwner<int>(raw, "[Test] ", [raw](OwnerGuard& guard) -> QCoro::Task<int> {
                co_await guard(delayMs(20));
                ++raw->steps; // must not run once the owner is gone
                co_return 1;
            });
        owner.reset();
        QCOMPARE(runTask(std::move(task)), std::optional<int>());
    }

    void resultIsACopyAndFailuresAreLogged() {
        Holder owner;
        const auto text = runTask(
            runForOwner<QString>(&owner, "[Test] ", [&owner](OwnerGuard& guard) -> QCoro::Task<QString> {
                co_await guard(delayMs(0));
                co_return QString(owner.text); // a copy: co_return moves from a member it is given
            }));
        QCOMPARE(text, std::optional<QString>(QStringLiteral("kept")));
        QCOMPARE(owner.text, QStringLiteral("kept"));

        LogCapture log;
        const bool done = runTask(runForOwner(&owner, "[Test] 失败: ", [](OwnerGuard&) -> QCoro::Task<> {
            throw std::runtime_error("boom");
            co_return;
        }));
        QVERIFY(!done);
        QVERIFY(log.contains("[Test] 失败: boom"));
    }
};

TELVO_TEST(OwnerGuardTest)
#include "OwnerGuardTest.moc"
