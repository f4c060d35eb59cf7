// Fakes of the settings and rule screens: the connection, the toast overlay and the clipboard.
#pragma once

#include "ui/state/ConnectionControl.h"
#include "ui/state/Ports.h"

#include <QCoroSignal>
#include <QStringList>

#include <functional>

// The connection as the settings and rule screens see it: a running flag, and reconnects counted.
// A reconnect can be held open until the test releases it, to see what shows meanwhile.
class FakeConnection : public ConnectionControl {
    Q_OBJECT
public:
    bool running = false;
    bool ipv6 = false;
    bool reconnectResult = true;
    bool holdReconnect = false;
    QString ipv6Failure;
    int reconnects = 0;
    std::function<void()> onReconnect;

    bool isRunning() const override { return running; }
    bool isIpv6Enabled() const override { return ipv6; }
    QCoro::Task<bool> reconnect() override {
        ++reconnects;
        if (onReconnect)
            onReconnect();
        if (holdReconnect)
            co_await qCoro(this, &FakeConnection::released);
        co_return bool(reconnectResult);
    }
    QCoro::Task<> setIpv6Enabled(bool enable) override {
        if (!ipv6Failure.isEmpty()) {
            emit changed(); // the service rolled back and notified
            throw std::runtime_error(ipv6Failure.toStdString());
        }
        ipv6 = enable;
        emit changed();
        co_return;
    }
    void release() { emit released(); }

signals:
    void released();
};

// Toasts in order; "hide" stands for a hidden toast.
struct ToastLog : ToastSink {
    QList<std::pair<ToastKind, QString>> shown;
    QStringList events;
    void showToast(ToastKind kind, const QString& text) override {
        shown.append({kind, text});
        events.append(text);
    }
    void hideToast() override { events.append(QStringLiteral("hide")); }
    QString last() const { return shown.isEmpty() ? QString() : shown.last().second; }
};

struct ClipboardLog : ClipboardPort {
    QStringList texts;
    void setText(const QString& text) override { texts.append(text); }
};
