#include "support/TestMain.h"

#include "MainWindow.h"

#include <QTest>

// A second launch brings the window back however the user put it away.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void reopenBringsTheWindowBack_data() {
        QTest::addColumn<bool>("minimised");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("hidden to the tray") << false << true;
        QTest::newRow("minimised") << true << false;
        QTest::newRow("minimised, then hidden") << true << true;
    }
    void reopenBringsTheWindowBack() {
        QFETCH(bool, minimised);
        QFETCH(bool, hidden);
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (minimised)
            window.showMinimized();
        if (hidden)
            window.hide();
        MainWindow::reopen();
        QVERIFY(window.isVisible());
        QVERIFY(!(window.windowState() & Qt::WindowMinimized));
        QVERIFY(!window.isMinimized());
    }
};

TELVO_TEST(MainWindowTest)
#include "MainWindowTest.moc"
