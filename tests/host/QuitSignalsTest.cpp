#include "support/TestMain.h"

#include <QuitSignals.h>

#include <QApplication>
#include <QCloseEvent>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <csignal>

namespace {
// The main window's way: asked to close, it refuses and goes to the tray instead.
class HidesOnClose : public QWidget {
protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        QTimer::singleShot(0, this, &QWidget::hide);
    }
};
} // namespace

class QuitSignalsTest : public QObject {
    Q_OBJECT

private slots:
    void terminationEndsTheLoop_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM (a service manager, the session ending)") << SIGTERM;
        QTest::newRow("SIGINT (Ctrl+C in the terminal)") << SIGINT;
        QTest::newRow("SIGHUP (the terminal closed)") << SIGHUP;
    }
    // Each of these ends the event loop with status 0 even while the window only hides when asked
    // to close, instead of ending the process on the spot.
    void terminationEndsTheLoop() {
        QFETCH(int, signalNumber);
        quitOnSignals(*QCoreApplication::instance());
        HidesOnClose window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTimer::singleShot(0, [signalNumber] { ::raise(signalNumber); });
        // Should the signal not end it, the loop ends with 1 after a while.
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        guard.start(5000);
        QCOMPARE(QCoreApplication::exec(), 0);
    }
};

TELVO_TEST(QuitSignalsTest)
#include "QuitSignalsTest.moc"
