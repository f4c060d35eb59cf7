/*
 * Builds the fixed-size window around a single child widget, brings it back on request and passes
 * sleep and wake on to a method channel. The two system handlers queue their work on the window's
 * event loop, where sendPowerEvent does the sending. Until setPowerEventsChannel has been called,
 * power events are dropped silently.
 */
#include "MainWindow.h"

#include <HostChannels.h>
#include <HostLog.h>

#include <QApplication>
#include <QScreen>
#include <QVBoxLayout>

MainWindow::MainWindow(QWidget* parent) : QWidget(parent), m_rootView(new QWidget(this)) {
    setWindowTitle(QString());
    setMinimumSize(400, 480);
    setFixedSize(400, 700);
    m_rootView->setObjectName(QStringLiteral("rootView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_rootView);
    // There may be no screen at all, hence the test. On a free area of 1920 x 1080 at the origin
    // the centres are (959, 539) and (199, 349), which puts the top left corner at (760, 190).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void MainWindow::setPowerEventsChannel(BinaryMessenger* messenger) {
    m_powerEventsChannel = std::make_unique<MethodChannel>(messenger, HostChannels::kPowerEvents);
}

// Static, so a caller needs no pointer to the window: it is found among the top-level widgets by
// its class name, which also matches subclasses.
void MainWindow::reopen() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isWindow() && window->inherits("MainWindow")) {
            // A minimised window stays minimised through show(): un-minimise it first.
            window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
            window->show();
            window->raise();
            window->activateWindow();
        }
    }
}

void MainWindow::sendPowerEvent(const QString& event) {
    // The empty ReplyFn means that no answer is looked at.
    if (m_powerEventsChannel)
        m_powerEventsChannel->invokeMethod(QStringLiteral("powerEvent"), event, MethodChannel::ReplyFn{});
}

// Both send from the event loop; a window gone by then sends nothing.
void MainWindow::handleSystemWillSleep() {
    // Passing this as the context object makes Qt drop the queued call if the window is destroyed
    // first.
    QMetaObject::invokeMethod(
        this, [this] { sendPowerEvent(QStringLiteral("willSleep")); }, Qt::QueuedConnection);
    hostLog(QStringLiteral("[MainWindow] system will sleep"));
}

void MainWindow::handleSystemDidWake() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Only schedules a repaint, so the event below does not wait for the drawing.
            m_rootView->update();
            sendPowerEvent(QStringLiteral("didWake"));
        },
        Qt::QueuedConnection);
    hostLog(QStringLiteral("[MainWindow] system did wake, forced redraw"));
}
