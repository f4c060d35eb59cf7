#pragma once

#include <MethodChannel.h>

#include <QWidget>

#include <memory>

class BinaryMessenger;

// The application window: content of 400 x 700, not resizable, no title text, centred. Closing it
// only hides it; App lives on in its tray.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    QWidget* rootView() const { return m_rootView; }

    // The one channel the host sends on.
    void setPowerEventsChannel(BinaryMessenger* messenger);
    // Shows every hidden window again, in front and active.
    static void reopen();

public slots:
    void handleSystemWillSleep();
    void handleSystemDidWake();

private:
    void sendPowerEvent(const QString& event);

    QWidget* m_rootView;
    std::unique_ptr<MethodChannel> m_powerEventsChannel;
};
