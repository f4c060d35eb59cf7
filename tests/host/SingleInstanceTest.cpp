#include "support/TestMain.h"

#include <SingleInstance.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// One window per user and profile: a later launch hands over to the running one.
class SingleInstanceTest : public QObject {
    Q_OBJECT

private slots:
    void laterLaunchBringsTheFirstForward() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("telvo.sock"));
        auto first = std::make_unique<SingleInstance>(path);
        QVERIFY(first->claim());
        QSignalSpy asked(first.get(), &SingleInstance::activationRequested);

        SingleInstance second(path);
        QVERIFY(!second.claim());
        QVERIFY(asked.wait(5000));
        QCOMPARE(asked.count(), 1);

        // Once the first has gone, the next launch runs.
        first.reset();
        SingleInstance third(path);
        QVERIFY(third.claim());
    }

    // A socket file left by a run that crashed does not keep the app from starting.
    void staleSocketIsTakenOver() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("telvo.sock"));
        QFile stale(path);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        SingleInstance instance(path);
        QVERIFY(instance.claim());
        SingleInstance later(path);
        QVERIFY(!later.claim());
    }
};

TELVO_TEST(SingleInstanceTest)
#include "SingleInstanceTest.moc"
