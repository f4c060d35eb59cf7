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

    // What the body awaited fails after the owner went: the body's own error handling, which
    // touches the owner, does not run, and nothing is logged as a failure.
    void failureAfterTheOwnerWentEndsTheBody() {
        auto owner = std::make_unique<Holder>();
        LogCapture log;
        bool handled = false;
        QCoro::Task<bool> task =
            runForOwner(owner.get(), "[Test] 失败: ", [&handled](OwnerGuard& guard) -> QCoro::Task<> {
                const auto failing = []() -> QCoro::Task<int> {
                    co_await delayMs(20);
                    throw std::runtime_error("late");
                };
                try {
                    co_await guard(failing());
                } catch (const std::runtime_error&) {
                    handled = true; // the owner's error handling: must not run once the owner is gone
                }
            });
        owner.reset();
        QVERIFY(!runTask(std::move(task)));
        QVERIFY(!handled);
        QVERIFY(!log.contains("late"));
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
